// The payload obfuscation map (see obfuscation.h).
//
// Entries are kept in order of addition; a pointer array over them is sorted
// by offset (then length) lazily, once before the first walk after an
// addition.  A walk goes over one span of payload bytes (the payload of a
// packet, or one segment of a rebuilt stream) and remembers the entry and the
// payload position it reached, so the next span of the same stream goes on
// from there.  Positions are kept in 32 bits: an offset plus a length can
// pass 65535, and 16-bit sums would wrap into the payload.
#include "obfuscation.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "messages_alloc.h"
#include "payload_dump.h"
#include "stream_api.h"

namespace {

struct ObfuscationEntry {
    Packet* packet;
    uint16_t offset;
    uint16_t length;  // OBFUSCATE_TO_END: to the end of the payload
    uint8_t fill;
};

struct ObfuscationMap {
    ObfuscationEntry entries[OBF_MAX_ENTRIES];
    ObfuscationEntry* sorted_entries[OBF_MAX_ENTRIES];
    ObfuscationEntry* to_end_entries[OBF_MAX_TO_END_ENTRIES];
    int entry_count;
    int to_end_count;
    int sorted;
};

ObfuscationMap obfuscation_map;

// Where a walk stands: the next sorted entry to look at and the payload
// position reached.
struct WalkState {
    Packet* packet;
    ObfuscationCallback callback;
    void* user_data;
    uint32_t index;
    uint32_t position;
};

// A masked copy being built by getObfuscatedPayload.
struct PayloadCopy {
    uint8_t** buffer;
    uint16_t* length;
    uint32_t capacity;
};

// Stream segments: where the previous segment ended, so that a segment that
// repeats data already walked moves the walk back.
struct SegmentWalk {
    WalkState state;
    uint32_t next_sequence;
    uint32_t saved_index;
    bool started;
};

// Slack added to a copy each time it grows; the copy's length is 16 bits,
// so a copy cannot grow past 0xFFFF - kCopySlack bytes.
constexpr uint32_t kCopySlack = 100;
constexpr uint32_t kMaxCopyCapacity = 0xFFFF;
constexpr int kPrintIndent = 2;

void ObfMapReset() {
    obfuscation_map.entry_count = 0;
    obfuscation_map.to_end_count = 0;
    obfuscation_map.sorted = 0;
}

// A second end-of-payload entry of the same packet only lowers the offset.
int ReplaceToEndEntry(Packet* packet, uint16_t offset, uint8_t fill, bool* replaced) {
    for (int i = 0; i < obfuscation_map.to_end_count; i++) {
        ObfuscationEntry* entry = obfuscation_map.to_end_entries[i];
        if (entry->packet != packet) {
            continue;
        }
        if (offset < entry->offset) {
            entry->offset = offset;
            entry->fill = fill;
            obfuscation_map.sorted = 0;
        }
        *replaced = true;
        return OBF_ADDED;
    }
    *replaced = false;
    return obfuscation_map.to_end_count >= OBF_MAX_TO_END_ENTRIES ? OBF_MAP_FULL : OBF_ADDED;
}

int ObfMapAdd(Packet* packet, uint16_t offset, uint16_t length, uint8_t fill) {
    if (packet == nullptr) {
        return OBF_NO_PACKET;
    }
    packet->flags |= PKT_OBFUSCATED;
    ObfuscationMap& map = obfuscation_map;
    if (length == OBFUSCATE_TO_END) {
        bool replaced = false;
        int result = ReplaceToEndEntry(packet, offset, fill, &replaced);
        if (replaced || result != OBF_ADDED) {
            return result;
        }
    } else if (map.entry_count - map.to_end_count >= OBF_MAX_RANGED_ENTRIES) {
        return OBF_MAP_FULL;
    }
    ObfuscationEntry* entry = &map.entries[map.entry_count];
    *entry = ObfuscationEntry{packet, offset, length, fill};
    map.sorted_entries[map.entry_count++] = entry;
    map.sorted = 0;
    if (length == OBFUSCATE_TO_END) {
        map.to_end_entries[map.to_end_count++] = entry;
    }
    return OBF_ADDED;
}

// Bytes of the frame before the payload; the payload must start inside the
// captured bytes.
bool HeaderLength(const Packet* packet, size_t* length) {
    if (packet == nullptr || packet->capture_header == nullptr || packet->frame == nullptr ||
        packet->payload == nullptr || packet->frame >= packet->payload) {
        return false;
    }
    *length = static_cast<size_t>(packet->payload - packet->frame);
    return *length <= packet->capture_header->caplen;
}

bool Applicable(const Packet* packet) {
    size_t header_length;
    return HeaderLength(packet, &header_length) && (packet->flags & PKT_OBFUSCATED) != 0 &&
           obfuscation_map.entry_count != 0;
}

int ObfMapRequired(Packet* packet) {
    return Applicable(packet) ? 1 : 0;
}

// Equal ranges keep their order of addition: the entries lie in one array
// in that order, so their addresses break the tie (std::sort then orders as
// a stable sort would, without the buffer stable_sort allocates).
bool EntryBefore(const ObfuscationEntry* a, const ObfuscationEntry* b) {
    if (a->offset != b->offset) {
        return a->offset < b->offset;
    }
    if (a->length != b->length) {
        return a->length < b->length;
    }
    return a < b;
}

void SortMap() {
    if (obfuscation_map.sorted) {
        return;
    }
    std::sort(obfuscation_map.sorted_entries,
              obfuscation_map.sorted_entries + obfuscation_map.entry_count, EntryBefore);
    obfuscation_map.sorted = 1;
}

// One span being walked: the bytes not handed to the writer yet.
struct Span {
    const uint8_t* cursor;
    uint32_t left;
};

// Hands the next `length` bytes of the span to the writer, as they are
// (`fill_only` false) or as fill bytes, and moves past them: false when the
// writer stopped the walk.
bool Take(WalkState* state, Span* span, uint32_t length, bool fill_only, uint8_t fill) {
    const uint8_t* bytes = fill_only ? nullptr : span->cursor;
    if (state->callback(nullptr, bytes, static_cast<uint16_t>(length), fill, state->user_data) !=
        0) {
        return false;
    }
    span->cursor += length;
    span->left -= length;
    state->position += length;
    return true;
}

// Bytes the entry masks from the walk's position on, within `left`.
uint32_t FillLength(const ObfuscationEntry* entry, uint32_t position, uint32_t left) {
    if (entry->length == 0 || entry->length == OBFUSCATE_TO_END) {
        return left;
    }
    uint32_t end = uint32_t{entry->offset} + entry->length;
    uint32_t length = entry->offset >= position ? entry->length : end - position;
    return std::min(length, left);
}

// Walks one span of payload bytes (at most 0xFFFF of them, the chunk length
// is 16 bits) from the state's entry and position: 0, or 1 for an empty span
// or when the callback stopped the walk.
int ObfMapWalkRanges(WalkState* state, const uint8_t* bytes, uint32_t length) {
    if (length == 0 || length > kMaxCopyCapacity || bytes == nullptr) {
        return 1;
    }
    Span span{bytes, length};
    for (uint32_t i = state->index; i < static_cast<uint32_t>(obfuscation_map.entry_count); i++) {
        const ObfuscationEntry* entry = obfuscation_map.sorted_entries[i];
        if (entry->packet != state->packet) {
            continue;
        }
        bool bounded = entry->length != 0 && entry->length != OBFUSCATE_TO_END;
        if (bounded && uint32_t{entry->offset} + entry->length <= state->position) {
            continue;
        }
        if (entry->offset > state->position) {
            uint32_t plain = std::min(entry->offset - state->position, span.left);
            if (!Take(state, &span, plain, false, 0)) {
                return 1;
            }
        }
        // A used-up span stops at this entry: its range may go on in the
        // next span.
        if (span.left != 0 &&
            !Take(state, &span, FillLength(entry, state->position, span.left), true, entry->fill)) {
            return 1;
        }
        if (span.left == 0) {
            state->index = i;
            return 0;
        }
    }
    state->index = static_cast<uint32_t>(obfuscation_map.entry_count);
    return span.left != 0 && !Take(state, &span, span.left, false, 0) ? 1 : 0;
}

// The captured payload bytes of a packet that passed Applicable.
uint32_t CapturedPayload(const Packet* packet, size_t header_length) {
    return packet->capture_header->caplen - static_cast<uint32_t>(header_length);
}

int ObfMapApplyToPacket(Packet* packet, ObfuscationCallback callback, void* user_data) {
    size_t header_length;
    if (!Applicable(packet) || callback == nullptr || !HeaderLength(packet, &header_length) ||
        header_length > kMaxCopyCapacity) {
        return 1;
    }
    SortMap();
    if (callback(packet->capture_header, packet->frame, static_cast<uint16_t>(header_length), 0,
                 user_data) != 0) {
        return 1;
    }
    WalkState state{packet, callback, user_data, 0, 0};
    return ObfMapWalkRanges(&state, packet->payload, CapturedPayload(packet, header_length));
}

int ObfMapStreamSegment(const pcap_pkthdr* header, const uint8_t* frame, const uint8_t* payload,
                        uint32_t sequence, void* user_data) {
    auto* walk = static_cast<SegmentWalk*>(user_data);
    if (header == nullptr || frame == nullptr || payload == nullptr || frame >= payload) {
        return -1;
    }
    size_t header_length = static_cast<size_t>(payload - frame);
    if (header_length > header->caplen || header_length > kMaxCopyCapacity) {
        return -1;
    }
    WalkState& state = walk->state;
    if (state.callback(header, frame, static_cast<uint16_t>(header_length), 0, state.user_data) !=
        0) {
        return -1;
    }
    // Sequence numbers compare modulo 2^32: a segment that starts before
    // the end of the last one repeats data the walk has already passed.
    auto behind = static_cast<int32_t>(sequence - walk->next_sequence);
    if (walk->started && behind < 0) {
        uint32_t back = static_cast<uint32_t>(-static_cast<int64_t>(behind));
        state.index = walk->saved_index;
        state.position = back > state.position ? 0 : state.position - back;
    } else {
        walk->saved_index = state.index;
    }
    uint32_t length = header->caplen - static_cast<uint32_t>(header_length);
    if (ObfMapWalkRanges(&state, payload, length) != 0) {
        return -1;
    }
    walk->next_sequence = sequence + length;
    walk->started = true;
    return 0;
}

int ObfMapApplyToStream(Packet* packet, ObfuscationCallback callback, void* user_data) {
    if (!Applicable(packet) || callback == nullptr || stream_interface == nullptr ||
        obfuscation_segment_walk == nullptr) {
        return 1;
    }
    SortMap();
    SegmentWalk walk{{packet, callback, user_data, 0, 0}, 0, 0, false};
    return obfuscation_segment_walk(packet, ObfMapStreamSegment, &walk) == -1 ? 1 : 0;
}

int ObfMapAppendChunk(const pcap_pkthdr*, const uint8_t* bytes, uint16_t length, uint8_t fill,
                      void* user_data) {
    auto* copy = static_cast<PayloadCopy*>(user_data);
    uint32_t have = *copy->length;
    uint32_t need = have + length;
    if (copy->capacity < need) {
        uint32_t capacity = need + kCopySlack;
        if (capacity > kMaxCopyCapacity) {
            return 1;
        }
        auto* grown = static_cast<uint8_t*>(ZeroAlloc(capacity));
        if (*copy->buffer != nullptr) {
            memcpy(grown, *copy->buffer, have);
            free(*copy->buffer);
        }
        *copy->buffer = grown;
        copy->capacity = capacity;
    }
    if (bytes != nullptr) {
        memcpy(*copy->buffer + have, bytes, length);
    } else {
        memset(*copy->buffer + have, fill, length);
    }
    *copy->length = static_cast<uint16_t>(need);
    return 0;
}

int ObfMapGetPayload(Packet* packet, uint8_t** payload, uint16_t* length) {
    size_t header_length;
    if (!Applicable(packet) || payload == nullptr || length == nullptr ||
        !HeaderLength(packet, &header_length)) {
        return 1;
    }
    *payload = nullptr;
    *length = 0;
    SortMap();
    PayloadCopy copy{payload, length, 0};
    WalkState state{packet, ObfMapAppendChunk, &copy, 0, 0};
    uint32_t captured = CapturedPayload(packet, header_length);
    if (captured > kMaxCopyCapacity || ObfMapWalkRanges(&state, packet->payload, captured) != 0) {
        free(*payload);
        *payload = nullptr;
        *length = 0;
        return 1;
    }
    return 0;
}

void ObfMapPrint(int sorted) {
    if (sorted) {
        SortMap();
    }
    for (int i = 0; i < obfuscation_map.entry_count; i++) {
        const ObfuscationEntry* entry =
            sorted ? obfuscation_map.sorted_entries[i] : &obfuscation_map.entries[i];
        ReportInfo("Entry: %d\n", i);
        ReportInfo("%*sPacket: %p\n", kPrintIndent, "", static_cast<void*>(entry->packet));
        ReportInfo("%*sOffset: %u\n", kPrintIndent, "", entry->offset);
        ReportInfo("%*sLength: %u\n", kPrintIndent, "", entry->length);
        if (isgraph(entry->fill)) {
            ReportInfo("%*sOb char: '%c'\n", kPrintIndent, "", entry->fill);
        } else {
            ReportInfo("%*sOb char: 0x%02x\n", kPrintIndent, "", entry->fill);
        }
    }
}

// Packet-dump mode masks through the payload dumps' seam; pointing it at
// the map here, before main, keeps the dumps free of any output code.
[[maybe_unused]] const bool seam_filled = [] {
    payload_obfuscation_required = ObfMapRequired;
    payload_obfuscated_copy = ObfMapGetPayload;
    return true;
}();

}  // namespace

PayloadObfuscationApi obfuscation_table = {
    ObfMapReset,         ObfMapAdd,        ObfMapRequired, ObfMapApplyToPacket,
    ObfMapApplyToStream, ObfMapGetPayload, ObfMapPrint,
};
