// IP defragmentation: the keywords frag3_global and frag3_engine, the table of
// datagrams under reassembly (one FragTracker each, its fragments in offset
// order), fragment memory under a cap or from preallocated nodes, the
// statistics, the events of generator 123, and the per-packet reassembly
// that resolves overlaps the way the destination's operating system does and
// hands every completed datagram back to the packet road.
//
// Configuration (vpp_frag3.cc): one Frag3GlobalConfig per policy in
// `frag3_configs`, each with its engines; an engine is chosen per datagram by
// its destination (`bind_to`) and fixes the overlap policy, the timeout and
// the anomaly checks.  The tracker table, the fragment memory and the rebuild
// buffer are shared by every policy, sized by the default policy.
//
// Per packet (vpp_frag3_reassembly.cc): Frag3Process runs at priority 16 on
// every IPv4 fragment.  A fragment is not inspected by the rules (but the
// first fragment of a UDP datagram); the completed datagram is rebuilt into
// the rebuild buffer and decoded, preprocessed and inspected on a nested
// event-queue level.  One table lookup per fragment; the insertion walks the
// tracker's list from its nearer end; no allocation with preallocated nodes.
#pragma once

#include <cstddef>
#include <cstdint>

struct HashFunc;
struct IpAddrList;
struct OptTreeNode;
struct Packet;
struct PolicyStore;
struct XHashTable;

// Preprocessor id, per-packet priority and life-cycle priority.
inline constexpr uint32_t PP_FRAG3 = 3;
inline constexpr uint16_t PRIORITY_NETWORK = 16;
inline constexpr uint16_t PRIORITY_FRAG3_CALLBACKS = 0;

// Overlap policies (Frag3EngineConfig::frag_policy): numbers of their own,
// apart from the TCP policies'.
inline constexpr uint16_t FRAG3_POLICY_FIRST = 1;
inline constexpr uint16_t FRAG3_POLICY_LINUX = 2;
inline constexpr uint16_t FRAG3_POLICY_BSD = 3;
inline constexpr uint16_t FRAG3_POLICY_BSD_RIGHT = 4;
inline constexpr uint16_t FRAG3_POLICY_LAST = 5;
inline constexpr uint16_t FRAG3_POLICY_WINDOWS = 6;
inline constexpr uint16_t FRAG3_POLICY_SOLARIS = 7;
inline constexpr uint16_t FRAG3_POLICY_DEFAULT = FRAG3_POLICY_BSD;

// Engine defaults and limits.
inline constexpr uint32_t FRAG3_DEFAULT_TIMEOUT = 60;  // seconds
inline constexpr uint8_t FRAG3_DEFAULT_MIN_TTL = 1;
inline constexpr uint8_t FRAG3_DETECT_ANOMALIES = 0x01;  // Frag3EngineConfig::frag3_alerts
inline constexpr uint32_t FRAG3_MAX_ENGINES = 255;       // per policy (an 8-bit count)

// Global defaults and limits.
inline constexpr uint32_t FRAG3_DEFAULT_MAX_FRAGS = 8192;
inline constexpr uint32_t FRAG3_DEFAULT_MEMCAP = 4194304;
inline constexpr uint32_t FRAG3_MIN_MEMCAP = 16384;
// The margin that goes with a too small memcap replaced by the default.
inline constexpr uint32_t FRAG3_DEFAULT_MEMCAP_MARGIN = 196608;

// Events of generator 123 (GENERATOR_FRAG3, decode_events.h).
inline constexpr uint32_t FRAG3_IPOPTIONS = 1;
inline constexpr uint32_t FRAG3_TEARDROP = 2;
inline constexpr uint32_t FRAG3_SHORT_FRAG = 3;
inline constexpr uint32_t FRAG3_ANOMALY_OVERSIZE = 4;
inline constexpr uint32_t FRAG3_ANOMALY_ZERO = 5;
inline constexpr uint32_t FRAG3_ANOMALY_BADSIZE_SM = 6;
inline constexpr uint32_t FRAG3_ANOMALY_BADSIZE_LG = 7;
inline constexpr uint32_t FRAG3_ANOMALY_OVLP = 8;
inline constexpr uint32_t FRAG3_MIN_TTL_EVASION = 11;
inline constexpr uint32_t FRAG3_EXCESSIVE_OVERLAP = 12;
inline constexpr uint32_t FRAG3_TINY_FRAGMENT = 13;

// FragTracker::frag_flags.
inline constexpr uint32_t FRAG_GOT_FIRST = 0x00000001;
inline constexpr uint32_t FRAG_GOT_LAST = 0x00000002;
inline constexpr uint32_t FRAG_REBUILT = 0x00000004;
inline constexpr uint32_t FRAG_BAD = 0x00000008;
inline constexpr uint32_t FRAG_DROP_FRAGMENTS = 0x00000020;

// Result codes of one insertion.
inline constexpr int FRAG_INSERT_OK = 0;
inline constexpr int FRAG_INSERT_FAILED = 1;  // no memory: not stored, not a discard
inline constexpr int FRAG_INSERT_ATTACK = 4;  // teardrop
inline constexpr int FRAG_INSERT_ANOMALY = 5;
inline constexpr int FRAG_INSERT_OVERLAP_LIMIT = 7;

// A tracker indexes its list at every 2 KiB of the datagram.
inline constexpr int FRAG3_INDEX_SHIFT = 11;
inline constexpr int FRAG3_INDEX_SIZE = 65536 >> FRAG3_INDEX_SHIFT;

// A tracker remembers this many rules that fired on its fragments.
inline constexpr int FRAG3_MAX_ALERTS = 8;
// Bytes of IPv4 options a header can carry.
inline constexpr int FRAG3_MAX_IP_OPTIONS_LENGTH = 40;

struct Frag3EngineConfig {
    uint16_t frag_policy;  // FRAG3_POLICY_*
    uint32_t frag_timeout;
    uint8_t min_ttl;
    uint8_t frag3_alerts;     // FRAG3_DETECT_ANOMALIES
    IpAddrList* bound_addrs;  // destinations the engine applies to; nullptr: the default engine
    uint32_t overlap_limit;   // 0: no limit
    uint32_t min_fragment_length;  // 0: no test
};

struct Frag3GlobalConfig {
    uint32_t disabled;
    uint32_t max_frags;      // datagrams tracked at once
    uint32_t memcap;         // fragment memory; with prealloc_memcap the memory to preallocate
    uint32_t memory_margin;  // kept free by pruning (see Frag3Prune)
    uint32_t static_frags;   // preallocated node count (prealloc_frags, or computed)
    uint8_t use_prealloc;
    Frag3EngineConfig* default_engine;  // the engine without bind_to, or nullptr
    Frag3EngineConfig** engines;        // in order of configuration, the default one included
    uint8_t num_engines;
    uint32_t ref_count;  // trackers made under this configuration
};

// Table key: the packet's own addresses (not ordered), id, VLAN and protocol.
struct FragKey {
    uint32_t sip;  // as in the IPv4 header
    uint32_t dip;
    uint16_t id;  // as in the IPv4 header
    uint16_t pad;
    uint16_t vlan;  // 802.1Q VLAN id, 0 without a tag
    uint8_t proto;
    uint8_t ipver;
};
static_assert(sizeof(FragKey) == 16, "hashed and compared as four words");

// One stored slice of a fragment: `data` points into the node's own copy of
// the fragment's payload.
struct FragNode {
    uint8_t* data;
    uint16_t size;    // data bytes
    uint16_t offset;  // of the slice in the datagram
    uint8_t* fptr;    // the copy of the fragment's payload
    uint32_t flen;    // its buffer's size
    FragNode* prev;
    FragNode* next;
    uint32_t ord;  // the tracker's count when stored
    uint8_t last;  // from the datagram's last fragment
};

// One datagram under reassembly: the data of a tracker-table node.
struct FragTracker {
    uint32_t sip;
    uint32_t dip;
    uint16_t id;
    uint8_t protocol;
    uint8_t ttl;               // of the packet that started it
    uint32_t frag_flags;       // FRAG_*
    uint32_t frag_bytes;       // data bytes held
    uint32_t calculated_size;  // the datagram's end as known from its fragments
    uint32_t frag_pkts;        // fragments received
    int64_t frag_time_sec;     // packet time when (re)started
    int64_t frag_time_usec;
    FragNode* fraglist;  // offset order
    FragNode* fraglist_tail;
    uint32_t fraglist_count;
    // Entry b: the last node starting before datagram offset
    // b << FRAG3_INDEX_SHIFT (nullptr: none), where a search for the
    // insertion point begins; kept by every link, unlink and move of a node.
    FragNode* offset_index[FRAG3_INDEX_SIZE];
    uint32_t alert_gid[FRAG3_MAX_ALERTS];
    uint32_t alert_sid[FRAG3_MAX_ALERTS];
    uint8_t alert_count;
    uint32_t ip_options_len;  // options of the first fragment
    uint32_t ip_option_count;
    uint8_t ip_options_data[FRAG3_MAX_IP_OPTIONS_LENGTH];
    uint32_t copied_ip_option_count;  // option count of later fragments (0: none seen yet)
    Frag3EngineConfig* engine;
    uint32_t frag_policy;
    uint32_t ordinal;  // next node ordinal
    uint32_t overlap_count;
    uint32_t policy_id;         // the policy it was made under
    PolicyStore* config_store;  // holds one reference on that Frag3GlobalConfig
};

struct Frag3Stats {
    uint32_t total;        // Total Fragments
    uint32_t reassembles;  // Frags Reassembled
    uint32_t discards;
    uint32_t prunes;  // Memory Faults
    uint32_t timeouts;
    uint32_t overlaps;
    uint32_t anomalies;
    uint32_t alerts;
    uint32_t drops;
    uint32_t fragtrackers_created;       // FragTrackers Added
    uint32_t fragtrackers_released;      // FragTrackers Dumped
    uint32_t fragtrackers_autoreleased;  // FragTrackers Auto Freed
    uint32_t fragnodes_created;          // Frag Nodes Inserted
    uint32_t fragnodes_released;         // Frag Nodes Deleted
};

// ---- Process-wide state (empty until the first frag3_global line) ----

extern PolicyStore* frag3_configs;
extern XHashTable* frag3_trackers;
// The configuration in force for the packet being processed.
extern Frag3GlobalConfig* frag3_running_config;
extern Frag3Stats frag3_stats;
// Memory-cap mode: bytes of nodes and payload copies held.
extern uint32_t frag3_mem_in_use;
// Preallocation: the free nodes, how many are taken, and the size of each
// node's buffer (the snap length when they were made).
extern FragNode* frag3_free_nodes;
extern uint32_t frag3_prealloc_in_use;
extern uint32_t frag3_prealloc_buffer_size;
// The rebuild buffer: room for the longest link header seen and a maximum
// IPv4 datagram behind it.
extern uint8_t* frag3_rebuild_buffer;
extern uint32_t frag3_rebuild_buffer_size;

// ---- Configuration and life cycle (vpp_frag3.cc) ----

// Registers the keywords (the engine's preprocessor set-up).
void Frag3Register();
// Keyword handlers; argument text or nullptr.  Every error is fatal and
// names the configuration file and line.
void Frag3ConfigureGlobal(char* args);
void Frag3ConfigureEngine(char* args);
// After the whole configuration: a bound policy that is not disabled needs an
// engine (fatal otherwise).
void Frag3ConfigCheck();
int Frag3VerifyConfig(PolicyStore* store, uint32_t policy_id, void* config);
// After the capture is open: makes the preallocated nodes of the default
// policy (each with a buffer of the snap length then in force).
void Frag3PostConfigInit(void* data);
// The "Frag3 statistics:" block through ReportInfo.
void Frag3PrintStats(int exiting);
void Frag3CleanExit(int signal, void* data);
void Frag3Restart(int signal, void* data);  // nothing to do
void Frag3Reset(int signal, void* data);    // empties the tracker table
void Frag3ResetStats(int signal, void* data);
void Frag3FreeConfigs(PolicyStore* store);

// The engine's policy name ("no policy!" for an unknown number).
const char* Frag3PolicyName(uint32_t policy);

// ---- Trackers and fragment memory (vpp_frag3.cc) ----

// The key's hash (lookup3 over its four words) and comparison (0 equal).
uint32_t Frag3KeyHash(HashFunc* unused, const uint8_t* key, int length);
int Frag3KeyCompare(const void* a, const void* b, size_t length);
// Reuse test and free callback of the table: release the tracker's
// fragments and its reference on its configuration; both answer 0.
int Frag3TrackerAutoFree(void* key, void* data);
int Frag3TrackerUserFree(void* key, void* data);
// Removes the tracker of `key` from the table (the free callback runs).
void Frag3RemoveTracker(const void* key, FragTracker* tracker);
// Frees every node of the tracker.
void Frag3TrackerFreeFrags(FragTracker* tracker);
// Removes least recently used trackers until memory is within its limits,
// sparing `keep` (moved to the recent end once; met again, pruning stops).
// The number removed.
int Frag3Prune(FragTracker* keep);
// 1 when a payload of `length` bytes fits a node's buffer in the mode in
// force (preallocated buffers have a fixed size), else 0.
int Frag3NodeFits(uint32_t length);
// A node holding a copy of `length` payload bytes for the tracker, pruning
// for room as the mode in force says; nullptr when none can be had or the
// payload does not fit the node's buffer.
FragNode* Frag3NodeNew(FragTracker* tracker, const uint8_t* payload, uint32_t length);
// Gives the node back (free list or heap); "Frag Nodes Deleted" + 1.
void Frag3NodeFree(FragNode* node);

// ---- Services of the packet road (vpp_frag3.cc) ----

int Frag3MarkDrop(Packet* packet);
int Frag3AddAlert(Packet* packet, OptTreeNode* rule);
int Frag3IsAlerted(Packet* packet, OptTreeNode* rule);

// ---- Reassembly (vpp_frag3_reassembly.cc) ----

// The per-packet function (priority 16, preprocessor id 3, IP packets).
void Frag3Process(Packet* packet, void* context);
// Stores data bytes [start, stop) of the fragment `packet` carries (its
// payload begins at datagram offset `base`) as one node linked after
// `after` (or first): FRAG_INSERT_OK, FRAG_INSERT_FAILED without memory,
// FRAG_INSERT_ANOMALY for an empty slice or a payload no node can hold.
int Frag3AddFragNode(FragTracker* tracker, Packet* packet, int32_t base, int32_t start,
                     int32_t stop, uint8_t last, FragNode* after);
// Keeps the first fragment's options and checks those of later fragments
// (event 123:1); always 1.
int Frag3CheckIpOptions(FragTracker* tracker, Packet* packet);
// Event 123:13 for a non-last fragment of at most min_fragment_length bytes
// (payload or stored part): 1 when raised, else 0.
int Frag3CheckTinyFragment(const Frag3EngineConfig* engine, Packet* packet, int32_t stored_length);
// Builds the tracker's datagram behind the packet's link header and runs it
// through the packet road; sets FRAG_REBUILT.
void Frag3Rebuild(FragTracker* tracker, Packet* packet);
