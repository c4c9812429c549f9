// RPC record reassembly: joining record-marked fragments into the decode
// buffer, within one packet and across the packets of a session, the
// session buffers under the process-wide budget, and the events.
//
// Within one packet the fragments are copied once into the decode buffer
// behind a new record mark; every copy is checked to lie inside the
// payload first.  Across packets a session keeps at most a cut mark and
// fragment (pending buffer, given up past 256 bytes) and the fragments of
// an unfinished record (record buffer, given back past 256 bytes once
// shown); each completed record is copied to the decode buffer and
// inspected at once.  Checking a packet alone allocates nothing.
#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "detect.h"
#include "event_queue.h"
#include "preprocessors/vpp_rpc_decode.h"
#include "stream_api.h"
#include "wire.h"

uint32_t rpc_decode_memory = 0;

namespace {

constexpr uint32_t kMinimumAlonePayload = 32;  // a shorter packet is not looked into
constexpr uint32_t kBufferGrowth = 28;         // least bytes a buffer grows by
constexpr uint32_t kKeptBufferSize = 256;      // larger buffers are not kept between packets
constexpr uint32_t kRevision = 1;
constexpr uint32_t kClassification = 25;
constexpr uint32_t kEventPriority = 3;

struct RpcEvent {
    uint32_t kind;
    const char* message;
    uint8_t RpcDecodeConfig::*on;  // the switch that lets it be raised
};
// Indexed by kind - 1; the zero-length fragment has no switch of its own.
constexpr RpcEvent kEvents[] = {
    {.kind = RPC_FRAG_TRAFFIC,
     .message = "(vpp_rpc_decode) Fragmented RPC Records",
     .on = &RpcDecodeConfig::alert_fragments},
    {.kind = RPC_MULTIPLE_RECORD,
     .message = "(vpp_rpc_decode) Multiple RPC Records",
     .on = &RpcDecodeConfig::alert_multiple_requests},
    {.kind = RPC_LARGE_FRAGSIZE,
     .message = "(vpp_rpc_decode) Large RPC Record Fragment",
     .on = &RpcDecodeConfig::alert_large_fragments},
    {.kind = RPC_INCOMPLETE_SEGMENT,
     .message = "(vpp_rpc_decode) Incomplete RPC segment",
     .on = &RpcDecodeConfig::alert_incomplete},
    {.kind = RPC_ZERO_LENGTH_FRAGMENT,
     .message = "(vpp_rpc_decode) Zero-length RPC Fragment",
     .on = &RpcDecodeConfig::alert_multiple_requests},
};

uint32_t MarkLength(const uint8_t* mark) {
    return ReadBe32(mark) & RPC_FRAGMENT_LENGTH_MASK;
}

bool MarkIsLast(const uint8_t* mark) {
    return (ReadBe32(mark) & RPC_LAST_FRAGMENT) != 0;
}

void CountFreed(uint32_t bytes) {
    rpc_decode_memory = bytes < rpc_decode_memory ? rpc_decode_memory - bytes : 0;
}

void BufferFree(RpcBuffer* buffer) {
    if (buffer->data != nullptr) {
        free(buffer->data);
        CountFreed(buffer->size);
    }
    *buffer = {};
}

void ShowInDecodeBuffer(Packet* packet, uint32_t size) {
    packet->flags |= PKT_ALT_DECODE;
    packet->alternate_size = static_cast<uint16_t>(size);
}

// The fragments of a packet checked alone, joined behind a new mark in the
// decode buffer: the outcome's kind, 0 when the packet holds exactly one
// record (then shown in the decode buffer).
uint32_t JoinWithinPacket(Packet* packet) {
    const uint8_t* payload = packet->payload;
    uint32_t size = packet->payload_size;
    uint64_t total = RPC_MARK_SIZE;  // the joined record with its new mark
    uint32_t offset = 0;             // of the next mark; everything before it consumed
    while (size - offset >= RPC_MARK_SIZE) {
        const uint8_t* mark = payload + offset;
        uint32_t length = MarkLength(mark);
        if (length == 0) {
            break;
        }
        total += length;
        if (length > size) {
            return RPC_INCOMPLETE_SEGMENT;
        }
        if (total > size || length > size - offset - RPC_MARK_SIZE) {
            return RPC_LARGE_FRAGSIZE;  // the fragment runs past the payload
        }
        if (total > DECODE_BUFFER_SIZE) {
            return 0;
        }
        memcpy(decode_buffer + total - length, mark + RPC_MARK_SIZE, length);
        offset += RPC_MARK_SIZE + length;
        if (MarkIsLast(mark)) {
            break;
        }
    }
    WriteBe32(decode_buffer, static_cast<uint32_t>(total - RPC_MARK_SIZE) | RPC_LAST_FRAGMENT);
    if (offset != size) {
        return RPC_MULTIPLE_RECORD;
    }
    ShowInDecodeBuffer(packet, static_cast<uint32_t>(total));
    return 0;
}

// Gives joining across packets up for the rest of the session.
void GiveUp(RpcDecodeSession* session, void* stream_session) {
    stream_interface->writeFlushPoint(stream_session, SSN_DIR_SERVER, session->saved_flush_point);
    session->reassembling = 0;
    session->fragment_length = 0;
    session->skip = 0;
    BufferFree(&session->pending);
    BufferFree(&session->record);
}

enum class Step { kNext, kEnd, kFail };

// The end of the packet cut a mark or fragment: it waits in the pending
// buffer.
Step KeepCutFragment(const RpcDecodeConfig* config, RpcDecodeSession* session, const uint8_t* data,
                     uint32_t size) {
    RpcDecodeAlert(config, session, RPC_INCOMPLETE_SEGMENT);
    return RpcDecodeBufferAppend(&session->pending, data, size) == 0 ? Step::kEnd : Step::kFail;
}

// Completes the mark and fragment waiting in the pending buffer from the
// packet's next bytes.
Step ContinuePending(const RpcDecodeConfig* config, RpcDecodeSession* session, Packet* packet,
                     const uint8_t** data, uint32_t* size) {
    RpcBuffer* pending = &session->pending;
    uint32_t whole = RPC_MARK_SIZE;
    if (pending->length >= RPC_MARK_SIZE) {
        whole += session->fragment_length;
    }
    for (;;) {
        uint32_t take = whole - pending->length < *size ? whole - pending->length : *size;
        if (RpcDecodeBufferAppend(pending, *data, take) != 0) {
            return Step::kFail;
        }
        *data += take;
        *size -= take;
        if (pending->length < whole) {
            RpcDecodeAlert(config, session, RPC_INCOMPLETE_SEGMENT);
            return Step::kEnd;
        }
        if (whole != RPC_MARK_SIZE || MarkLength(pending->data) == 0) {
            break;
        }
        session->fragment_length = MarkLength(pending->data);
        whole += session->fragment_length;
    }
    int result = RpcDecodeCheckFragment(config, session, pending->data);
    if (result == 1) {
        return Step::kFail;
    }
    if (result == 2) {
        int failed = session->record.length > 0 ? RpcDecodeEmitRecord(session, packet)
                                                : RpcDecodeEmitBuffered(session, packet);
        if (failed != 0) {
            return Step::kFail;
        }
        if (*size > 0) {
            RpcDecodeAlert(config, session, RPC_MULTIPLE_RECORD);
        }
        DetectPacket(packet);
        session->record.length = 0;
    }
    pending->length = 0;
    return Step::kNext;
}

// Takes the next mark and fragment from the packet itself.
Step TakeFromPacket(const RpcDecodeConfig* config, RpcDecodeSession* session, Packet* packet,
                    const uint8_t** data, uint32_t* size) {
    if (*size < RPC_MARK_SIZE) {
        return KeepCutFragment(config, session, *data, *size);
    }
    uint32_t length = MarkLength(*data);
    session->fragment_length = length;
    if (*size - RPC_MARK_SIZE < length) {
        return KeepCutFragment(config, session, *data, *size);
    }
    int result = RpcDecodeCheckFragment(config, session, *data);
    if (result == 1) {
        return Step::kFail;
    }
    uint32_t whole = RPC_MARK_SIZE + length;
    if (result == 2) {
        bool whole_packet = *data == packet->payload && whole == packet->payload_size;
        if (session->record.length > 0) {
            // The last fragment of a record gathered across packets: the
            // whole record is shown, not only this fragment.
            if (RpcDecodeEmitRecord(session, packet) != 0) {
                return Step::kFail;
            }
            session->record.length = 0;
            DetectPacket(packet);
        } else if (!whole_packet) {
            if (whole > DECODE_BUFFER_SIZE) {
                return Step::kFail;
            }
            memcpy(decode_buffer, *data, whole);
            ShowInDecodeBuffer(packet, whole);
            DetectPacket(packet);
        }
        if (*size > whole) {
            RpcDecodeAlert(config, session, RPC_MULTIPLE_RECORD);
        }
    }
    *data += whole;
    *size -= whole;
    return Step::kNext;
}

// Joins the packet's new bytes: false when joining must be given up.
bool JoinAcrossPackets(const RpcDecodeConfig* config, RpcDecodeSession* session, Packet* packet,
                       const uint8_t* data, uint32_t size) {
    while (size > 0) {
        Step step = session->pending.length > 0
                        ? ContinuePending(config, session, packet, &data, &size)
                        : TakeFromPacket(config, session, packet, &data, &size);
        if (step == Step::kFail) {
            return false;
        }
        if (step == Step::kEnd) {
            break;
        }
    }
    // What the record holds so far is what detection sees of the packet.
    if (session->record.length > 0) {
        return RpcDecodeEmitRecord(session, packet) == 0;
    }
    if (session->pending.length > 0) {
        return RpcDecodeEmitBuffered(session, packet) == 0;
    }
    return true;
}

}  // namespace

void RpcDecodeAlert(const RpcDecodeConfig* config, RpcDecodeSession* session, uint32_t kind) {
    if (kind == 0) {
        return;
    }
    if (session != nullptr) {
        uint32_t bit = 1u << kind;
        if ((session->alerted & bit) != 0) {
            return;
        }
        session->alerted |= bit;
    }
    const RpcEvent& event = kEvents[kind - 1];
    if (config->*event.on != 0) {
        EventQueueAdd(GENERATOR_SPP_RPC_DECODE, event.kind, kRevision, kClassification,
                      kEventPriority, event.message, nullptr);
    }
}

// A packet of 32 bytes or more: one last fragment filling it is a plain
// call (also any last fragment first in a rebuilt packet, which may hold
// more); a zero-length one is reported; anything after the first record is
// a second record.  A first fragment that is not the last is joined.
void RpcDecodeCheckAlone(const RpcDecodeConfig* config, RpcDecodeSession* session, Packet* packet) {
    uint32_t size = packet->payload_size;
    uint32_t kind = 0;
    if (size >= kMinimumAlonePayload) {
        const uint8_t* mark = packet->payload;
        uint32_t length = MarkLength(mark);
        if (MarkIsLast(mark)) {
            if (length + RPC_MARK_SIZE == size || (packet->flags & PKT_REBUILT_STREAM) != 0) {
                kind = length == 0 ? RPC_ZERO_LENGTH_FRAGMENT : 0;
            } else {
                kind = RPC_MULTIPLE_RECORD;
            }
        } else {
            RpcDecodeAlert(config, session, RPC_FRAG_TRAFFIC);
            kind = JoinWithinPacket(packet);
        }
    }
    RpcDecodeAlert(config, session, kind);
}

// In order: the expected sequence number (or the first packet); data
// already seen is skipped, a gap gives joining up.  Then the rest of a
// fragment given up earlier, then marks and fragments to the packet's end.
void RpcDecodeReassemble(const RpcDecodeConfig* config, RpcDecodeSession* session, Packet* packet,
                         void* stream_session) {
    const uint8_t* data = packet->payload;
    uint32_t size = packet->payload_size;
    uint32_t sequence = ReadBe32(packet->tcp_header + TCP_SEQUENCE_OFFSET);
    if (session->expecting != 0) {
        auto ahead = static_cast<int32_t>(sequence - session->next_sequence);
        if (ahead > 0) {
            GiveUp(session, stream_session);
            RpcDecodeCheckAlone(config, session, packet);
            return;
        }
        uint32_t seen = session->next_sequence - sequence;
        if (seen >= size) {
            return;
        }
        data += seen;
        size -= seen;
    }
    session->next_sequence = sequence + packet->payload_size;
    session->expecting = 1;
    if (session->skip > size) {
        session->skip -= size;
        return;
    }
    data += session->skip;
    size -= session->skip;
    session->skip = 0;
    packet->flags |= PKT_RPC_REASSEMBLED;
    if (!JoinAcrossPackets(config, session, packet, data, size)) {
        GiveUp(session, stream_session);
        RpcDecodeCheckAlone(config, session, packet);
    }
}

int RpcDecodeCheckFragment(const RpcDecodeConfig* config, RpcDecodeSession* session,
                           const uint8_t* mark) {
    uint32_t length = MarkLength(mark);
    bool last = MarkIsLast(mark);
    if (length == 0) {
        RpcDecodeAlert(config, session, RPC_ZERO_LENGTH_FRAGMENT);
    }
    if (!last) {
        RpcDecodeAlert(config, session, RPC_FRAG_TRAFFIC);
    }
    if ((session->record.length > 0 || !last) &&
        RpcDecodeBufferAppend(&session->record, mark + RPC_MARK_SIZE, length) != 0) {
        return 1;
    }
    return last ? 2 : 0;
}

// A buffer grows to its length plus the larger of the new bytes and 28;
// the new size must keep the budget below its limit.
int RpcDecodeBufferAppend(RpcBuffer* buffer, const uint8_t* data, uint32_t length) {
    if (length == 0) {
        return 0;
    }
    if (buffer->data == nullptr || buffer->size - buffer->length < length) {
        uint64_t size =
            uint64_t{buffer->length} + (length > kBufferGrowth ? length : kBufferGrowth);
        if (rpc_decode_memory + size >= RPC_MEMORY_LIMIT) {
            BufferFree(buffer);
            return 1;
        }
        auto* grown = static_cast<uint8_t*>(malloc(size));
        if (grown == nullptr) {
            BufferFree(buffer);
            return 1;
        }
        uint32_t kept = buffer->length;
        if (kept > 0) {
            memcpy(grown, buffer->data, kept);
        }
        BufferFree(buffer);
        rpc_decode_memory += static_cast<uint32_t>(size);
        *buffer = {.data = grown, .length = kept, .size = static_cast<uint32_t>(size)};
    }
    memcpy(buffer->data + buffer->length, data, length);
    buffer->length += length;
    return 0;
}

int RpcDecodeEmitRecord(RpcDecodeSession* session, Packet* packet) {
    RpcBuffer* record = &session->record;
    if (record->length == 0 || record->length > DECODE_BUFFER_SIZE - RPC_MARK_SIZE) {
        BufferFree(record);
        return 1;
    }
    WriteBe32(decode_buffer, record->length | RPC_LAST_FRAGMENT);
    memcpy(decode_buffer + RPC_MARK_SIZE, record->data, record->length);
    ShowInDecodeBuffer(packet, record->length + RPC_MARK_SIZE);
    if (record->size > kKeptBufferSize) {
        BufferFree(record);
    }
    return 0;
}

// The pending bytes as they stand (mark included); past 256 bytes the rest
// of that fragment is skipped instead of gathered.
int RpcDecodeEmitBuffered(RpcDecodeSession* session, Packet* packet) {
    RpcBuffer* pending = &session->pending;
    if (pending->length > DECODE_BUFFER_SIZE) {
        BufferFree(pending);
        return 1;
    }
    memcpy(decode_buffer, pending->data, pending->length);
    ShowInDecodeBuffer(packet, pending->length);
    if (pending->length > kKeptBufferSize) {
        uint32_t whole = session->fragment_length + RPC_MARK_SIZE;
        session->skip = whole > pending->length ? whole - pending->length : 0;
        BufferFree(pending);
    }
    return 0;
}

void RpcDecodeFreeSession(void* data) {
    auto* session = static_cast<RpcDecodeSession*>(data);
    if (session == nullptr) {
        return;
    }
    BufferFree(&session->pending);
    BufferFree(&session->record);
    free(session);
    CountFreed(RPC_SESSION_COST);
}
