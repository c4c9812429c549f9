// Per-packet IP reassembly (see vpp_frag3.h): finding or starting the
// datagram's tracker, storing a fragment in offset order, resolving overlaps
// with held data by the engine's target policy, the anomaly events, and the
// rebuild of a completed datagram into the rebuild buffer.
//
// A fragment is handled as a window [start, end) over its payload, whose
// first byte lies at datagram offset `base`: overlaps move `start` forward
// (held data kept in front), end the window early (held data kept behind),
// or shorten and delete held nodes (new data kept).  What is left is stored
// as one node; the first policy may also store the parts of the fragment
// that fill holes between held nodes it covers.
//
// Costs per fragment: one table lookup; the neighbours are found from the
// nearer end of the tracker's list (in-order and reversed arrival take one
// step); the overlap walk visits each node the fragment covers once.
#include "preprocessors/vpp_frag3.h"

#include <pcap/pcap.h>

#include <cstdlib>
#include <cstring>

#include "addrlist.h"
#include "capture.h"
#include "decode.h"
#include "decode_events.h"
#include "detect.h"
#include "event_queue.h"
#include "kvxhash.h"
#include "policy.h"
#include "preprocessors/Stream5/stream5_common.h"
#include "preprocessors/perf_base.h"
#include "stats.h"
#include "velto_config.h"

namespace {

struct Frag3EventRow {
    uint32_t sid;
    const char* message;
    bool anomaly;  // also counted in "Anomalies"
};

constexpr Frag3EventRow kEvents[] = {
    {.sid = FRAG3_IPOPTIONS,
     .message = "(vpp_frag3) Inconsistent IP Options on Fragmented Packets",
     .anomaly = false},
    {.sid = FRAG3_TEARDROP, .message = "(vpp_frag3) Teardrop attack", .anomaly = false},
    {.sid = FRAG3_SHORT_FRAG,
     .message = "(vpp_frag3) Short fragment, possible DoS attempt",
     .anomaly = true},
    {.sid = FRAG3_ANOMALY_OVERSIZE,
     .message = "(vpp_frag3) Fragment packet ends after defragmented packet",
     .anomaly = true},
    {.sid = FRAG3_ANOMALY_ZERO,
     .message = "(vpp_frag3) Zero-byte fragment packet",
     .anomaly = true},
    {.sid = FRAG3_ANOMALY_BADSIZE_SM,
     .message = "(vpp_frag3) Bad fragment size, packet size is negative",
     .anomaly = true},
    {.sid = FRAG3_ANOMALY_BADSIZE_LG,
     .message = "(vpp_frag3) Bad fragment size, packet size is greater than 65536",
     .anomaly = true},
    {.sid = FRAG3_ANOMALY_OVLP, .message = "(vpp_frag3) Fragmentation overlap", .anomaly = true},
    {.sid = FRAG3_MIN_TTL_EVASION,
     .message = "(vpp_frag3) TTL value less than configured minimum, not using for reassembly",
     .anomaly = false},
    {.sid = FRAG3_EXCESSIVE_OVERLAP,
     .message = "(vpp_frag3) Excessive fragment overlap",
     .anomaly = false},
    {.sid = FRAG3_TINY_FRAGMENT, .message = "(vpp_frag3) Tiny fragment", .anomaly = false},
};

constexpr uint32_t kEventRevision = 1;
constexpr uint32_t kEventClassification = 0;
constexpr uint32_t kEventPriority = 3;

// Fragment offsets and non-last fragment ends are multiples of this.
constexpr int32_t kFragmentUnit = 8;
constexpr uint32_t kMaxDatagram = 65535;
constexpr uint32_t kIpv4HeaderSize = 20;  // without options
constexpr uint8_t kIpVersion4 = 4;
constexpr uint8_t kIpOptionCopied = 0x80;
constexpr uint16_t kVlanIdMask = 0x0FFF;
constexpr size_t kIpChecksumOffset = 10;
constexpr uint32_t kIhlUnit = 4;  // bytes per unit of the IPv4 header-length nibble
constexpr int kContinue = -1;     // an overlap step that leaves the fragment to the next step

// The fragment in work: its payload and the part still to store.
struct Fragment {
    Packet* packet;
    int32_t base;   // datagram offset of the payload's first byte
    int32_t start;  // first byte still to store
    int32_t end;    // end of the data (non-last fragments: a multiple of 8)
    bool last;      // no more-fragments bit
};

void Frag3Event(const Frag3EngineConfig* engine, uint32_t sid) {
    if ((engine->frag3_alerts & FRAG3_DETECT_ANOMALIES) == 0) {
        return;
    }
    for (const Frag3EventRow& row : kEvents) {
        if (row.sid != sid) {
            continue;
        }
        EventQueueAdd(GENERATOR_FRAG3, sid, kEventRevision, kEventClassification, kEventPriority,
                      row.message, nullptr);
        frag3_stats.alerts++;
        if (row.anomaly) {
            frag3_stats.anomalies++;
        }
        return;
    }
}

uint8_t IpProtocol(const Packet* packet) {
    return packet->ip_header[IPV4_PROTOCOL_OFFSET];
}

bool FirstUdpFragment(const Packet* packet) {
    return packet->fragment_offset == 0 && IpProtocol(packet) == IP_PROTOCOL_UDP;
}

FragKey KeyOf(const Packet* packet) {
    FragKey key{};
    key.sip = PacketIpv4Address(packet, IPV4_SOURCE_OFFSET);
    key.dip = PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET);
    key.id = ReadRaw16(packet->ip_header + IPV4_ID_OFFSET);
    if (packet->vlan_tag != nullptr) {
        key.vlan = ReadBe16(packet->vlan_tag) & kVlanIdMask;
    }
    key.proto = IpProtocol(packet);
    key.ipver = kIpVersion4;
    return key;
}

Frag3EngineConfig* SelectEngine(const Frag3GlobalConfig* config, uint32_t destination) {
    for (int i = 0; i < config->num_engines; i++) {
        Frag3EngineConfig* engine = config->engines[i];
        if (engine->bound_addrs != nullptr &&
            IpAddrListContains(engine->bound_addrs, destination) != 0) {
            return engine;
        }
    }
    return config->default_engine;
}

// Fragments are not inspected by the rules; only the performance monitor
// and port-scan detection still see them.
void TurnInspectionOff(Packet* packet) {
    packet->preprocessor_mask = PREPROC_MASK_INSPECTION_OFF;
    do_detect_content = 0;
    current_rule = nullptr;
}

void SubtractHeld(FragTracker* tracker, uint32_t bytes) {
    tracker->frag_bytes = tracker->frag_bytes > bytes ? tracker->frag_bytes - bytes : 0;
}

int32_t EndOf(const FragNode* node) {
    return int32_t{node->offset} + node->size;
}

// ---- The tracker's list ----

int IndexEntryAfter(int32_t offset) {
    return (offset >> FRAG3_INDEX_SHIFT) + 1;
}

// Links `node` after `after` (nullptr: first).  Index entries that named
// `after` now name the node, as long as the node starts before them.
void LinkAfter(FragTracker* tracker, FragNode* after, FragNode* node) {
    node->prev = after;
    node->next = after != nullptr ? after->next : tracker->fraglist;
    if (node->next != nullptr) {
        node->next->prev = node;
    } else {
        tracker->fraglist_tail = node;
    }
    if (after != nullptr) {
        after->next = node;
    } else {
        tracker->fraglist = node;
    }
    tracker->fraglist_count++;
    for (int b = IndexEntryAfter(node->offset);
         b < FRAG3_INDEX_SIZE && tracker->offset_index[b] == after; b++) {
        tracker->offset_index[b] = node;
    }
}

// Index entries naming `node` for boundaries it no longer starts before
// (from `from` on) pass to the node in front of it.
void UnindexFrom(FragTracker* tracker, FragNode* node, int from, int to) {
    for (int b = from; b < to && b < FRAG3_INDEX_SIZE && tracker->offset_index[b] == node; b++) {
        tracker->offset_index[b] = node->prev;
    }
}

void DeleteNode(FragTracker* tracker, FragNode* node) {
    UnindexFrom(tracker, node, IndexEntryAfter(node->offset), FRAG3_INDEX_SIZE);
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        tracker->fraglist = node->next;
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    } else {
        tracker->fraglist_tail = node->prev;
    }
    tracker->fraglist_count--;
    Frag3NodeFree(node);
}

// The last node starting before `start` (nullptr when none does): in-order
// arrival looks at the tail only, reverse arrival at the head only; any
// other walks forward from the index entry of the 2 KiB boundary in front
// of `start`, over at most the nodes starting within those 2 KiB.
FragNode* LastNodeBefore(const FragTracker* tracker, int32_t start) {
    FragNode* node = tracker->fraglist_tail;
    if (node == nullptr || node->offset < start) {
        return node;
    }
    if (tracker->fraglist->offset >= start) {
        return nullptr;
    }
    int entry = start >> FRAG3_INDEX_SHIFT;
    node = tracker->offset_index[entry < FRAG3_INDEX_SIZE ? entry : FRAG3_INDEX_SIZE - 1];
    FragNode* next = node != nullptr ? node->next : tracker->fraglist;
    while (next != nullptr && next->offset < start) {
        node = next;
        next = next->next;
    }
    return node;
}

// A new node holding the tail of `node` from datagram offset `at` on,
// linked after it (the last policy's split): false without memory.
bool SplitNode(FragTracker* tracker, FragNode* node, int32_t at) {
    auto length = static_cast<uint32_t>(EndOf(node) - at);
    FragNode* copy = Frag3NodeNew(tracker, node->data + (at - node->offset), length);
    if (copy == nullptr) {
        return false;
    }
    frag3_stats.fragnodes_created++;
    copy->size = static_cast<uint16_t>(length);
    copy->offset = static_cast<uint16_t>(at);
    copy->ord = tracker->ordinal++;
    copy->last = node->last;
    LinkAfter(tracker, node, copy);
    tracker->frag_bytes += length;
    return true;
}

// Held data loses its last `bytes`; `*before` moves back when the node goes.
void TrimNodeBack(FragTracker* tracker, FragNode* node, int32_t bytes, FragNode** before) {
    node->size = static_cast<uint16_t>(node->size - bytes);
    SubtractHeld(tracker, static_cast<uint32_t>(bytes));
    if (node->size == 0) {
        *before = node->prev;
        DeleteNode(tracker, node);
    }
}

void TrimNodeFront(FragTracker* tracker, FragNode* node, int32_t bytes) {
    int32_t old_offset = node->offset;
    node->offset = static_cast<uint16_t>(node->offset + bytes);
    UnindexFrom(tracker, node, IndexEntryAfter(old_offset), IndexEntryAfter(node->offset));
    node->data += bytes;
    node->size = static_cast<uint16_t>(node->size - bytes);
    SubtractHeld(tracker, static_cast<uint32_t>(bytes));
    if (node->size == 0) {
        DeleteNode(tracker, node);
    }
}

// A last fragment overlapping held data and ending inside the datagram.
bool Teardrop(const FragTracker* tracker, const Fragment& fragment) {
    return fragment.last && fragment.end < static_cast<int64_t>(tracker->calculated_size);
}

int RaiseTeardrop(FragTracker* tracker, const Frag3EngineConfig* engine) {
    Frag3Event(engine, FRAG3_TEARDROP);
    tracker->frag_flags |= FRAG_BAD;
    return FRAG_INSERT_ATTACK;
}

void CountOverlap(FragTracker* tracker) {
    frag3_stats.overlaps++;
    tracker->overlap_count++;
}

// ---- Overlaps ----

// The node in front of the fragment ends inside it.  `*before` is the node
// the fragment's data will follow.
int ResolveLeftOverlap(FragTracker* tracker, Fragment* fragment, const Frag3EngineConfig* engine,
                       FragNode* left, FragNode** before) {
    int32_t left_end = EndOf(left);
    int32_t overlap = left_end - fragment->start;
    if (overlap <= 0) {
        return kContinue;
    }
    CountOverlap(tracker);
    if (Teardrop(tracker, *fragment)) {
        return RaiseTeardrop(tracker, engine);
    }
    switch (tracker->frag_policy) {
        case FRAG3_POLICY_LAST:
            // The new data wins; held data behind it stays in a node of its own.
            if (left_end > fragment->end && !SplitNode(tracker, left, fragment->end)) {
                return FRAG_INSERT_FAILED;
            }
            TrimNodeBack(tracker, left, overlap, before);
            break;
        case FRAG3_POLICY_BSD_RIGHT:
            if (left_end < fragment->end) {
                TrimNodeBack(tracker, left, overlap, before);
            } else {
                fragment->start += overlap;
            }
            break;
        default:  // first, linux, bsd, windows, solaris: the held data wins
            fragment->start += overlap;
            if (fragment->end <= fragment->start) {
                Frag3Event(engine, FRAG3_ANOMALY_ZERO);
                return FRAG_INSERT_ANOMALY;
            }
            return kContinue;
    }
    if (fragment->end < fragment->start) {
        Frag3Event(engine, FRAG3_ANOMALY_BADSIZE_SM);
        return FRAG_INSERT_ANOMALY;
    }
    return kContinue;
}

// A held node the fragment covers completely: true when the new data wins.
bool NewDataWinsOverCovered(uint32_t policy, const FragNode* held, const Fragment& fragment) {
    bool after_start = held->offset > fragment.start;
    switch (policy) {
        case FRAG3_POLICY_LINUX:
        case FRAG3_POLICY_BSD_RIGHT:
        case FRAG3_POLICY_LAST:
            return true;
        case FRAG3_POLICY_BSD:
        case FRAG3_POLICY_SOLARIS:
            return after_start && EndOf(held) <= fragment.end;
        case FRAG3_POLICY_WINDOWS:
            return after_start && EndOf(held) < fragment.end;
        default:
            return false;
    }
}

// The fragment reaches into the front of `held` (which goes on past it).
// Returns the end of the fragment's data that may still be stored.
int32_t ResolvePartialOverlap(FragTracker* tracker, Fragment* fragment, FragNode* held,
                              int32_t overlap) {
    CountOverlap(tracker);
    switch (tracker->frag_policy) {
        case FRAG3_POLICY_LINUX:
        case FRAG3_POLICY_LAST:
            TrimNodeFront(tracker, held, overlap);
            return fragment->end;
        case FRAG3_POLICY_BSD:
            if (held->offset != fragment->start) {
                TrimNodeFront(tracker, held, overlap);
                return fragment->end;
            }
            fragment->start = EndOf(held);
            return fragment->end;
        default:  // first, bsd-right, windows, solaris: the held data wins
            return held->offset;
    }
}

// The held data wins over a node the fragment covers: the part of the
// fragment in front of it is stored now, and the fragment goes on behind it
// and behind every node that follows without a gap.  `*held` becomes the
// next node to look at.
int FillAroundHeld(FragTracker* tracker, Fragment* fragment, const Frag3EngineConfig* engine,
                   FragNode** held, bool* stored_any) {
    FragNode* node = *held;
    if (node->offset > fragment->start) {
        int32_t part = node->offset - fragment->start;
        Frag3CheckTinyFragment(engine, fragment->packet, part);
        int code = Frag3AddFragNode(tracker, fragment->packet, fragment->base, fragment->start,
                                    node->offset, 0, node->prev);
        if (code != FRAG_INSERT_OK) {
            return code;
        }
        *stored_any = true;
        while (node->next != nullptr && node->next->offset == EndOf(node) &&
               EndOf(node) < fragment->end) {
            node = node->next;
        }
        fragment->start = EndOf(node);
    } else {
        fragment->start = EndOf(node);
        if (fragment->end <= fragment->start && !*stored_any) {
            return FRAG_INSERT_ANOMALY;
        }
    }
    *held = node->next;
    return kContinue;
}

// Held nodes starting inside the fragment, in order.  On kContinue,
// `*stop` is where the fragment's data to store ends and `*next` the first
// node behind it.
int ResolveRightOverlaps(FragTracker* tracker, Fragment* fragment, const Frag3EngineConfig* engine,
                         FragNode** next, int32_t* stop, bool* stored_any) {
    FragNode* held = *next;
    bool covered_one = false;
    *stop = fragment->end;
    while (held != nullptr && held->offset < fragment->end && fragment->start < fragment->end) {
        int32_t overlap = fragment->end - held->offset;
        if (Teardrop(tracker, *fragment)) {
            return RaiseTeardrop(tracker, engine);
        }
        if (overlap < held->size) {
            *stop = ResolvePartialOverlap(tracker, fragment, held, overlap);
            break;
        }
        if (!covered_one) {
            covered_one = true;
            Frag3Event(engine, FRAG3_ANOMALY_OVLP);
            CountOverlap(tracker);
        }
        if (NewDataWinsOverCovered(tracker->frag_policy, held, *fragment)) {
            FragNode* after = held->next;
            SubtractHeld(tracker, held->size);
            DeleteNode(tracker, held);
            held = after;
            continue;
        }
        int code = FillAroundHeld(tracker, fragment, engine, &held, stored_any);
        if (code != kContinue) {
            return code;
        }
    }
    *next = held;
    if (fragment->start >= fragment->end) {
        *stop = fragment->start;
    }
    return kContinue;
}

// Steps 6 to 11 of an insertion: overlaps, the tiny-fragment and overlap
// limit tests, and the store of what is left.
int PlaceFragment(FragTracker* tracker, Fragment* fragment, Frag3EngineConfig* engine) {
    FragNode* before = LastNodeBefore(tracker, fragment->start);
    if (before != nullptr) {
        int code = ResolveLeftOverlap(tracker, fragment, engine, before, &before);
        if (code != kContinue) {
            return code;
        }
    }
    FragNode* next = before != nullptr ? before->next : tracker->fraglist;
    int32_t stop = fragment->end;
    bool stored_any = false;
    int code = ResolveRightOverlaps(tracker, fragment, engine, &next, &stop, &stored_any);
    if (code != kContinue) {
        return code;
    }
    int32_t stored = stop - fragment->start;
    Frag3CheckTinyFragment(engine, fragment->packet, stored);
    if (engine->overlap_limit != 0 && tracker->overlap_count >= engine->overlap_limit) {
        Frag3Event(engine, FRAG3_EXCESSIVE_OVERLAP);
        return FRAG_INSERT_OVERLAP_LIMIT;
    }
    if (stored <= 0 && stored_any) {
        return FRAG_INSERT_OK;
    }
    FragNode* after = next != nullptr ? next->prev : tracker->fraglist_tail;
    return Frag3AddFragNode(tracker, fragment->packet, fragment->base, fragment->start, stop,
                            fragment->last ? 1 : 0, after);
}

// The IPv4 header of the rebuilt datagram: 20 bytes and the first
// fragment's options (or, before the first fragment is held, the options
// of a first fragment being inserted).
uint32_t RebuiltHeaderLength(const FragTracker* tracker, const Packet* packet) {
    if (packet != nullptr && packet->fragment_offset == 0 && packet->ip_options_length != 0) {
        return kIpv4HeaderSize + packet->ip_options_length;
    }
    return kIpv4HeaderSize + tracker->ip_options_len;
}

// Steps 1 to 5 of an insertion: the datagram's size from the fragment, the
// checks on it, the options.
int InsertFragment(FragTracker* tracker, Packet* packet, Frag3EngineConfig* engine) {
    int32_t offset = packet->fragment_offset * kFragmentUnit;
    int32_t length = packet->fragment_length;
    Fragment fragment = {packet, offset, offset, offset + length, packet->more_fragments == 0};
    if (fragment.last) {
        if ((tracker->frag_flags & FRAG_GOT_LAST) != 0 &&
            tracker->frag_policy == FRAG3_POLICY_SOLARIS &&
            static_cast<int64_t>(tracker->calculated_size) <= fragment.end) {
            // A second last fragment is placed after the data known so far.
            fragment.base = fragment.start = static_cast<int32_t>(tracker->calculated_size);
            fragment.end = fragment.start + length;
            tracker->calculated_size = static_cast<uint32_t>(fragment.end);
        } else {
            tracker->frag_flags |= FRAG_GOT_LAST;
            if (fragment.end > static_cast<int64_t>(tracker->calculated_size)) {
                tracker->calculated_size = static_cast<uint32_t>(fragment.end);
            }
        }
    } else {
        if (fragment.end % kFragmentUnit != 0) {
            Frag3Event(engine, FRAG3_SHORT_FRAG);
            fragment.end -= fragment.end % kFragmentUnit;
        }
        if (fragment.end > static_cast<int64_t>(tracker->calculated_size)) {
            if ((tracker->frag_flags & FRAG_GOT_LAST) != 0) {
                Frag3Event(engine, FRAG3_ANOMALY_OVERSIZE);
                return FRAG_INSERT_ANOMALY;
            }
            tracker->calculated_size = static_cast<uint32_t>(fragment.end);
        }
    }
    if (fragment.start == fragment.end) {
        Frag3Event(engine, FRAG3_ANOMALY_ZERO);
        return FRAG_INSERT_ANOMALY;
    }
    // Header, options and data must fit the 16-bit total length.
    if (RebuiltHeaderLength(tracker, packet) + uint64_t{tracker->calculated_size} > kMaxDatagram) {
        Frag3Event(engine, FRAG3_ANOMALY_BADSIZE_LG);
        tracker->frag_flags |= FRAG_BAD;
        return FRAG_INSERT_ANOMALY;
    }
    Frag3CheckIpOptions(tracker, packet);
    tracker->frag_pkts++;
    return PlaceFragment(tracker, &fragment, engine);
}

// ---- Starting, restarting and finishing ----

void CountTrackerMade() {
    perf_base_stats.frag_creates++;
    perf_base_stats.current_frags++;
    if (perf_base_stats.current_frags > perf_base_stats.max_frags) {
        perf_base_stats.max_frags = perf_base_stats.current_frags;
    }
}

// The first fragment seen of a datagram.
void StartTracker(Packet* packet, const FragKey* key, Frag3EngineConfig* engine) {
    uint32_t length = packet->fragment_length;
    if (length > static_cast<uint32_t>(capture_snaplen)) {
        return;
    }
    if (Frag3NodeFits(length) == 0) {
        frag3_stats.discards++;
        return;
    }
    XHashNode* table_node = kvxhash_get_node(frag3_trackers, key);
    if (table_node == nullptr) {
        return;
    }
    auto* tracker = static_cast<FragTracker*>(table_node->data);
    *tracker = {};
    tracker->sip = key->sip;
    tracker->dip = key->dip;
    tracker->id = key->id;
    tracker->protocol = key->proto;
    tracker->ttl = packet->ip_header[IPV4_TTL_OFFSET];
    tracker->frag_time_sec = packet->capture_header->ts.tv_sec;
    tracker->frag_time_usec = packet->capture_header->ts.tv_usec;
    tracker->engine = engine;
    tracker->frag_policy = engine->frag_policy;
    tracker->policy_id = runtime_policy_id;
    tracker->config_store = frag3_configs;
    frag3_running_config->ref_count++;
    // Counted here, so that every tracker in the table is counted once
    // however its first node fares.
    CountTrackerMade();

    FragNode* node = Frag3NodeNew(tracker, packet->fragment_data, length);
    if (node == nullptr) {
        return;
    }
    frag3_stats.fragnodes_created++;
    int32_t offset = packet->fragment_offset * kFragmentUnit;
    int32_t end = offset + static_cast<int32_t>(length);
    bool last = packet->more_fragments == 0;
    node->size = static_cast<uint16_t>(length);
    node->offset = static_cast<uint16_t>(offset);
    node->ord = tracker->ordinal++;
    if (!last && end % kFragmentUnit != 0) {
        Frag3Event(engine, FRAG3_SHORT_FRAG);
        node->size = static_cast<uint16_t>(end - end % kFragmentUnit - offset);
    }
    node->last = last ? 1 : 0;
    LinkAfter(tracker, nullptr, node);
    tracker->frag_pkts = 1;
    if (!last && offset == 0) {
        tracker->frag_flags |= FRAG_GOT_FIRST;
    } else if (last && offset != 0) {
        tracker->frag_flags |= FRAG_GOT_LAST;
        tracker->calculated_size = static_cast<uint32_t>(end);
    }
    tracker->frag_bytes += length;
    Frag3CheckIpOptions(tracker, packet);
    frag3_stats.fragtrackers_created++;
    packet_counters.frag_trackers++;
    packet->fragment_tracker = tracker;
}

// The engine's timeout counts from the tracker's start, in packet time.
bool TimedOut(const FragTracker* tracker, const Packet* packet, const Frag3EngineConfig* engine) {
    const timeval& now = packet->capture_header->ts;
    int64_t seconds = now.tv_sec - tracker->frag_time_sec;
    if (now.tv_usec < tracker->frag_time_usec) {
        seconds--;
    }
    return seconds >= int64_t{engine->frag_timeout};
}

// Forgets what the tracker held: the packet starts the datagram anew.  The
// engine and policy stay; so does the tracker's place in the table.
void RestartTracker(FragTracker* tracker, const Packet* packet) {
    Frag3TrackerFreeFrags(tracker);
    frag3_stats.timeouts++;
    perf_base_stats.frag_timeouts++;
    tracker->frag_time_sec = packet->capture_header->ts.tv_sec;
    tracker->frag_time_usec = packet->capture_header->ts.tv_usec;
    tracker->ttl = packet->ip_header[IPV4_TTL_OFFSET];
    tracker->calculated_size = 0;
    tracker->frag_flags = 0;
    tracker->frag_bytes = 0;
    tracker->frag_pkts = 0;
    tracker->alert_count = 0;
    tracker->ordinal = 0;
    tracker->overlap_count = 0;
}

bool Complete(const FragTracker* tracker) {
    constexpr uint32_t kBothEnds = FRAG_GOT_FIRST | FRAG_GOT_LAST;
    return (tracker->frag_flags & kBothEnds) == kBothEnds &&
           tracker->frag_bytes >= tracker->calculated_size;
}

// After a stored fragment: the inline drop of a datagram one of whose
// fragments was dropped, and the rebuild of a complete datagram.
void FinishInsert(Packet* packet, FragTracker* tracker, const FragKey& key) {
    packet->fragment_tracker = tracker;
    if (RuntimePolicyIsInline() && (tracker->frag_flags & FRAG_DROP_FRAGMENTS) != 0) {
        packet->preprocessor_mask = PREPROC_MASK_DROPPED;
        do_detect_content = 0;
        InlineDrop(packet);
        frag3_stats.drops++;
    }
    if (!Complete(tracker)) {
        return;
    }
    perf_base_stats.frag_completes++;
    if ((tracker->frag_flags & FRAG_BAD) == 0) {
        Frag3Rebuild(tracker, packet);
        if (!FirstUdpFragment(packet)) {
            DisableDetectionForPacket();
            current_rule = nullptr;
        }
    }
    // The tracker goes now: the packet must not keep pointing at it (a first
    // UDP fragment is still inspected and would record its alerts there).
    packet->fragment_tracker = nullptr;
    Frag3RemoveTracker(&key, tracker);
}

// ---- The rebuild ----

bool MakeRebuildRoom(uint32_t link_length) {
    uint64_t needed = uint64_t{link_length} + kMaxDatagram;
    if (needed <= frag3_rebuild_buffer_size) {
        return true;
    }
    auto* grown = static_cast<uint8_t*>(realloc(frag3_rebuild_buffer, needed));
    if (grown == nullptr) {
        return false;
    }
    frag3_rebuild_buffer = grown;
    frag3_rebuild_buffer_size = static_cast<uint32_t>(needed);
    return true;
}

uint16_t FoldedChecksum(const uint8_t* data, size_t length) {
    uint64_t sum = ChecksumAdd(0, data, length);
    while ((sum >> 16) != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

// The tracker's data in list order (where nodes meet, the later one's
// bytes stand) over the datagram's `size` bytes; the holes between them, if
// any, are zeroed, so the buffer need not be cleared first.
void CopyNodes(const FragTracker* tracker, uint8_t* payload) {
    uint32_t size = tracker->calculated_size;
    uint32_t covered = 0;
    for (const FragNode* node = tracker->fraglist; node != nullptr; node = node->next) {
        uint32_t end = uint32_t{node->offset} + node->size;
        if (node->size == 0 || end > size) {
            continue;
        }
        if (node->offset > covered) {
            memset(payload + covered, 0, node->offset - covered);
        }
        memcpy(payload + node->offset, node->data, node->size);
        covered = end > covered ? end : covered;
    }
    if (covered < size) {
        memset(payload + covered, 0, size - covered);
    }
}

// The datagram goes down the packet road as a frame of its own, one
// event-queue level below its last fragment.  Entering the road resets the
// runtime policy, the inline-drop mark and the detection switches, which
// belong to the fragment the caller is still working on: they are put back.
void InspectRebuilt(const pcap_pkthdr* header, uint8_t* frame, FragTracker* tracker) {
    uint32_t policy_id = runtime_policy_id;
    int dropped = PacketWasDropped();
    int detect = do_detect;
    int detect_content = do_detect_content;
    EventQueuePushLevel();
    DecodeAndInspectPacket(nullptr, header, frame, tracker);
    EventQueuePopLevel();
    runtime_policy_id = policy_id;
    RestorePacketDropped(dropped);
    do_detect = detect;
    do_detect_content = detect_content;
}

}  // namespace

void Frag3Process(Packet* packet, void*) {
    if (packet->ip_header == nullptr || packet->is_fragment == 0 ||
        (packet->checksum_failures & CHECKSUM_BIT_IP) != 0 || frag3_trackers == nullptr) {
        return;
    }
    frag3_running_config =
        static_cast<Frag3GlobalConfig*>(PolicyStoreSlot(frag3_configs, runtime_policy_id));
    FragKey key = KeyOf(packet);
    XHashNode* table_node =
        kvxhash_count(frag3_trackers) > 0 ? kvxhash_find_node(frag3_trackers, &key) : nullptr;
    FragTracker* tracker =
        table_node != nullptr ? static_cast<FragTracker*>(table_node->data) : nullptr;
    Frag3EngineConfig* engine = nullptr;
    if (tracker != nullptr) {
        engine = tracker->engine;
        frag3_running_config = static_cast<Frag3GlobalConfig*>(
            PolicyStoreSlot(tracker->config_store, tracker->policy_id));
    }
    if (frag3_running_config == nullptr) {
        return;
    }
    if (tracker == nullptr) {
        engine = SelectEngine(frag3_running_config, key.dip);
        if (engine == nullptr) {
            return;
        }
    }
    if (!FirstUdpFragment(packet)) {
        TurnInspectionOff(packet);
    }
    if (packet->ip_header[IPV4_TTL_OFFSET] < engine->min_ttl) {
        Frag3Event(engine, FRAG3_MIN_TTL_EVASION);
        frag3_stats.discards++;
        return;
    }
    frag3_stats.total++;
    PerfBaseCountFragment(&perf_base_stats, packet->capture_header->caplen);
    if (tracker == nullptr) {
        StartTracker(packet, &key, engine);
        return;
    }
    perf_base_stats.frag_inserts++;
    if (TimedOut(tracker, packet, engine)) {
        RestartTracker(tracker, packet);
    }
    switch (InsertFragment(tracker, packet, engine)) {
        case FRAG_INSERT_OK:
            // The datagram's first fragment need not be the first to arrive.
            if (packet->fragment_offset == 0 && packet->more_fragments != 0) {
                tracker->frag_flags |= FRAG_GOT_FIRST;
            }
            FinishInsert(packet, tracker, key);
            return;
        case FRAG_INSERT_FAILED:
            return;
        default:
            frag3_stats.discards++;
            return;
    }
}

int Frag3AddFragNode(FragTracker* tracker, Packet* packet, int32_t base, int32_t start,
                     int32_t stop, uint8_t last, FragNode* after) {
    if (stop - start <= 0 || Frag3NodeFits(packet->fragment_length) == 0) {
        return FRAG_INSERT_ANOMALY;
    }
    FragNode* node = Frag3NodeNew(tracker, packet->fragment_data, packet->fragment_length);
    if (node == nullptr) {
        return FRAG_INSERT_FAILED;
    }
    frag3_stats.fragnodes_created++;
    node->data = node->fptr + (start - base);
    node->size = static_cast<uint16_t>(stop - start);
    node->offset = static_cast<uint16_t>(start);
    node->ord = tracker->ordinal++;
    node->last = last;
    LinkAfter(tracker, after, node);
    tracker->frag_bytes += static_cast<uint32_t>(stop - start);
    return FRAG_INSERT_OK;
}

int Frag3CheckIpOptions(FragTracker* tracker, Packet* packet) {
    if (packet->fragment_offset == 0) {
        uint32_t length = packet->ip_options_length;
        if (length != 0 && packet->ip_options_start != nullptr) {
            length = length < FRAG3_MAX_IP_OPTIONS_LENGTH ? length : FRAG3_MAX_IP_OPTIONS_LENGTH;
            memcpy(tracker->ip_options_data, packet->ip_options_start, length);
            tracker->ip_options_len = length;
            tracker->ip_option_count = packet->ip_option_count;
        }
        return 1;
    }
    if (tracker->copied_ip_option_count == 0) {
        tracker->copied_ip_option_count = packet->ip_option_count;
        int count = packet->ip_option_count < PACKET_OPTION_MAX ? packet->ip_option_count
                                                                : PACKET_OPTION_MAX;
        for (int i = 0; i < count; i++) {
            if ((packet->ip_options[i].code & kIpOptionCopied) == 0) {
                Frag3Event(tracker->engine, FRAG3_IPOPTIONS);
            }
        }
    } else if (tracker->copied_ip_option_count != packet->ip_option_count) {
        Frag3Event(tracker->engine, FRAG3_IPOPTIONS);
    }
    return 1;
}

int Frag3CheckTinyFragment(const Frag3EngineConfig* engine, Packet* packet, int32_t stored_length) {
    uint32_t limit = engine->min_fragment_length;
    if (packet->more_fragments == 0 || limit == 0) {
        return 0;
    }
    if (limit >= packet->fragment_length || int64_t{limit} >= stored_length) {
        Frag3Event(engine, FRAG3_TINY_FRAGMENT);
        return 1;
    }
    return 0;
}

void Frag3Rebuild(FragTracker* tracker, Packet* packet) {
    tracker->frag_flags |= FRAG_REBUILT;
    auto link_length = static_cast<uint32_t>(packet->ip_header - packet->frame);
    // The header carries what is written: 20 bytes and the first fragment's
    // options, whatever the completing fragment's own header length says.
    uint32_t header_length = kIpv4HeaderSize + tracker->ip_options_len;
    uint32_t datagram_length = header_length + tracker->calculated_size;
    if (datagram_length > kMaxDatagram || !MakeRebuildRoom(link_length)) {
        return;
    }
    uint32_t frame_length = link_length + datagram_length;
    uint8_t* frame = frag3_rebuild_buffer;
    memcpy(frame, packet->frame, link_length);
    uint8_t* ip = frame + link_length;
    memcpy(ip, packet->ip_header, kIpv4HeaderSize);
    ip[0] = static_cast<uint8_t>((ip[0] & 0xF0) | (header_length / kIhlUnit));
    memcpy(ip + kIpv4HeaderSize, tracker->ip_options_data, tracker->ip_options_len);
    WriteBe16(ip + IPV4_FRAGMENT_OFFSET, 0);
    CopyNodes(tracker, ip + header_length);
    WriteBe16(ip + IPV4_TOTAL_LENGTH_OFFSET, static_cast<uint16_t>(datagram_length));
    WriteBe16(ip + kIpChecksumOffset, 0);
    uint16_t checksum = FoldedChecksum(ip, header_length);
    memcpy(ip + kIpChecksumOffset, &checksum, sizeof checksum);

    pcap_pkthdr header{};
    header.ts = packet->capture_header->ts;
    header.caplen = header.len = frame_length;
    packet_counters.rebuilt_datagrams++;
    perf_base_stats.frag_flushes++;
    PerfBaseCountReassembled(&perf_base_stats, frame_length);
    frag3_stats.reassembles++;
    InspectRebuilt(&header, frame, tracker);
}
