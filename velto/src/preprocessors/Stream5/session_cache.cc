// The session cache (see session_cache.h): the key of a flow and its hash,
// making, finding, pruning, deleting and purging sessions, and expiry on
// packet time.
#include "preprocessors/Stream5/session_cache.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "detection-plugins/detection_options.h"
#include "kvxhash.h"
#include "messages_alloc.h"
#include "policy.h"
#include "preprocessors/Stream5/stream5_common.h"
#include "preprocessors/vpp_stream5.h"
#include "util_net.h"
#include "velto_config.h"

uint32_t stream5_mem_in_use = 0;

namespace {

constexpr int kKeySize = static_cast<int>(sizeof(SessionKey));
constexpr uint16_t kVlanIdMask = 0x0FFF;
constexpr uint32_t kPercent = 100;
constexpr uint64_t kCentisecondsPerSecond = 100;
constexpr uint64_t kMicrosecondsPerCentisecond = 10000;

uint64_t PacketCentiseconds(const Packet* packet) {
    const pcap_pkthdr* header = packet->capture_header;
    return static_cast<uint64_t>(header->ts.tv_sec) * kCentisecondsPerSecond +
           static_cast<uint64_t>(header->ts.tv_usec) / kMicrosecondsPerCentisecond;
}

int64_t PacketSeconds(const Packet* packet) {
    return packet->capture_header->ts.tv_sec;
}

StreamSession* SessionOf(XHashNode* node) {
    return node != nullptr ? static_cast<StreamSession*>(node->data) : nullptr;
}

void CountTimeout(uint8_t protocol) {
    switch (protocol) {
        case IP_PROTOCOL_TCP:
            stream5_stats.tcp_timeouts++;
            break;
        case IP_PROTOCOL_UDP:
            stream5_stats.udp_timeouts++;
            break;
        case IP_PROTOCOL_ICMP:
            stream5_stats.icmp_timeouts++;
            break;
        default:
            break;
    }
}

// Hands the session's reference on its configuration back; a configuration
// no longer in force goes with its last session, and its store with the
// last configuration left in it.
void ReleaseConfigReference(StreamSession* session) {
    PolicyStore* store = session->config_store;
    Stream5Config* config = Stream5ConfigOf(store, session->policy_id);
    if (config == nullptr) {
        return;
    }
    config->ref_count--;
    if (config->ref_count == 0 && store != stream5_configs) {
        PolicyStoreClear(store, session->policy_id);
        Stream5FreePolicyConfig(config);
        if (store->set_count == 0) {
            Stream5FreeConfigs(store);
        }
    }
}

// Shared by the two prune modes: the session to keep goes to the most
// recent end.  Answers the least recent session after that, or nullptr
// when none is left or it is again the one to keep.
StreamSession* LeastRecentSkipping(XHashTable* table, StreamSession* keep) {
    XHashNode* node = kvxhash_least_recent_node(table);
    if (node == nullptr || SessionOf(node) != keep) {
        return SessionOf(node);
    }
    kvxhash_move_to_front(table, node);
    StreamSession* next = SessionOf(kvxhash_least_recent_node(table));
    return next == keep ? nullptr : next;
}

bool Stale(const SessionCache* cache, const StreamSession* session, uint32_t now) {
    return int64_t{now} > session->last_data_seen + int64_t{cache->timeout};
}

// At most cleanup + 1 sessions per call, oldest first, while stale.
int PruneStale(SessionCache* cache, uint32_t now, StreamSession* keep) {
    XHashTable* table = cache->table;
    int removed = 0;
    for (;;) {
        XHashNode* node = kvxhash_least_recent_node(table);
        StreamSession* session = SessionOf(node);
        if (session == nullptr) {
            return removed;
        }
        if (session == keep) {
            kvxhash_move_to_front(table, node);
            return removed;
        }
        if (!Stale(cache, session, now)) {
            return removed;
        }
        session->session_flags |= SSNFLAG_TIMEDOUT;
        bool last = kvxhash_count(table) <= 1;
        SessionCacheDeleteSession(cache, session,
                                  last ? "stale/timeout/last ssn" : "stale/timeout");
        removed++;
        if (last || removed > static_cast<int>(cache->cleanup_sessions)) {
            return removed;
        }
    }
}

// One pass of at most cleanup removals from the least recent end.
int PrunePass(SessionCache* cache, StreamSession* keep, const char* reason) {
    int removed = 0;
    while (kvxhash_count(cache->table) > 0 && removed < static_cast<int>(cache->cleanup_sessions)) {
        StreamSession* session = LeastRecentSkipping(cache->table, keep);
        if (session == nullptr) {
            break;
        }
        session->session_flags |= SSNFLAG_PRUNED;
        SessionCacheDeleteSession(cache, session, reason);
        removed++;
    }
    return removed;
}

// Memory mode (until the memory in use fits the running memcap) and forced
// mode (until the cache holds at most max - cleanup sessions).
int PruneOldest(SessionCache* cache, StreamSession* keep, bool memory_check) {
    const Stream5GlobalConfig* global = stream5_running_config.global_config;
    if (memory_check && global == nullptr) {
        return 0;
    }
    int removed = 0;
    const char* reason = memory_check ? "memcap/check" : "memcap/stale";
    while (kvxhash_count(cache->table) > 1) {
        if (memory_check) {
            if (global->memcap >= stream5_mem_in_use) {
                break;
            }
        } else if (removed > 0 && static_cast<uint32_t>(kvxhash_count(cache->table)) <=
                                      cache->max_sessions - cache->cleanup_sessions) {
            return removed;
        }
        removed += PrunePass(cache, keep, reason);
        if (removed == 0 && !memory_check) {
            return 0;
        }
    }
    if (memory_check && removed > 0) {
        ReportInfo("S5: Pruned %d sessions from cache for memcap. %d ssns remain.  memcap: %d/%d\n",
                   removed, kvxhash_count(cache->table), static_cast<int>(stream5_mem_in_use),
                   static_cast<int>(global->memcap));
    }
    return removed;
}

}  // namespace

SessionCache* SessionCacheNew(uint32_t max_sessions, uint32_t stale_timeout, uint32_t cleanup_count,
                              uint32_t cleanup_percent, SessionCleanupFn cleanup) {
    XHashTable* table =
        kvxhash_new(static_cast<int>(max_sessions), kKeySize,
                    static_cast<int>(sizeof(StreamSession)), 0, 0, nullptr, nullptr, 1);
    if (table == nullptr) {
        return nullptr;
    }
    kvxhash_set_max_nodes(table, static_cast<int>(max_sessions));
    kvxhash_set_keyops(table, SessionKeyHash, SessionKeyCompare);
    auto* cache = static_cast<SessionCache*>(ZeroAlloc(sizeof(SessionCache)));
    cache->table = table;
    cache->timeout = stale_timeout;
    cache->max_sessions = max_sessions;
    cache->cleanup_sessions = cleanup_count;
    if (cleanup_percent != 0) {
        cache->cleanup_sessions = max_sessions * cleanup_percent / kPercent;
    }
    if (cache->cleanup_sessions == 0) {
        cache->cleanup_sessions = 1;
    }
    cache->cleanup = cleanup;
    return cache;
}

int SessionCacheDelete(SessionCache* cache) {
    if (cache == nullptr) {
        return 0;
    }
    int purged = SessionCachePurge(cache);
    kvxhash_delete(cache->table);
    free(cache);
    return purged;
}

int SessionKeyFromPacket(const Packet* packet, SessionKey* key) {
    if (key == nullptr) {
        return 0;
    }
    uint8_t protocol = packet->ip_header[IPV4_PROTOCOL_OFFSET];
    bool ports = protocol == IP_PROTOCOL_TCP || protocol == IP_PROTOCOL_UDP;
    SessionKeyFromEndpoints(PacketIpv4Address(packet, IPV4_SOURCE_OFFSET),
                            ports ? packet->source_port : 0,
                            PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET),
                            ports ? packet->destination_port : 0, protocol, packet->vlan_tag, key);
    return 1;
}

void SessionKeyFromEndpoints(uint32_t source, uint16_t source_port, uint32_t destination,
                             uint16_t destination_port, uint8_t protocol, const uint8_t* vlan_tag,
                             SessionKey* key) {
    if (source < destination) {
        *key = {source, destination, source_port, destination_port, 0, protocol, 0};
    } else if (source == destination) {
        uint16_t low = source_port < destination_port ? source_port : destination_port;
        uint16_t high = source_port < destination_port ? destination_port : source_port;
        *key = {source, source, low, high, 0, protocol, 0};
    } else {
        *key = {destination, source, destination_port, source_port, 0, protocol, 0};
    }
    if (vlan_tag != nullptr) {
        key->vlan_tag = static_cast<uint16_t>(ReadBe16(vlan_tag) & kVlanIdMask);
    }
}

uint32_t SessionKeyHash(HashFunc*, const uint8_t* key, int) {
    uint32_t words[4];
    memcpy(words, key, sizeof words);
    uint32_t a = words[0];
    uint32_t b = words[1];
    uint32_t c = words[2];
    DetectOptHashMix(a, b, c);
    a += words[3];
    DetectOptHashFinal(a, b, c);
    return c;
}

int SessionKeyCompare(const void* a, const void* b, size_t) {
    uint64_t left[2];
    uint64_t right[2];
    memcpy(left, a, sizeof left);
    memcpy(right, b, sizeof right);
    return left[0] == right[0] && left[1] == right[1] ? 0 : 1;
}

StreamSession* SessionCacheFind(SessionCache* cache, const SessionKey* key) {
    if (cache == nullptr) {
        return nullptr;
    }
    return static_cast<StreamSession*>(kvxhash_find(cache->table, key));
}

StreamSession* SessionCacheFindForPacket(SessionCache* cache, const Packet* packet,
                                         SessionKey* key) {
    SessionKeyFromPacket(packet, key);
    StreamSession* session = SessionCacheFind(cache, key);
    if (session != nullptr && PacketSeconds(packet) > session->last_data_seen) {
        session->last_data_seen = PacketSeconds(packet);
    }
    return session;
}

StreamSession* SessionCacheNewSession(SessionCache* cache, const Packet* packet,
                                      const SessionKey* key, void* protocol_policy) {
    XHashNode* node = kvxhash_get_node(cache->table, key);
    if (node == nullptr) {
        uint32_t now = static_cast<uint32_t>(PacketSeconds(packet));
        if (SessionCachePrune(cache, now, nullptr, 0) == 0) {
            SessionCachePrune(cache, 0, nullptr, 0);
        }
        node = kvxhash_get_node(cache->table, key);
        if (node == nullptr) {
            return nullptr;
        }
    }
    // The pool holds one element per session the caches can hold together;
    // a cache made for more sessions than the pool knows of must not hand
    // out a session without flowbits.
    MemPoolBucket* flowbits = mempool_alloc(&flowbits_pool);
    if (flowbits == nullptr) {
        kvxhash_free_node(cache->table, node);
        return nullptr;
    }
    auto* session = static_cast<StreamSession*>(node->data);
    memset(session, 0, sizeof *session);
    session->key = *key;
    session->protocol = key->protocol;
    session->last_data_seen = PacketSeconds(packet);
    auto* bits = static_cast<FlowbitsArray*>(flowbits->data);
    bits->bits = reinterpret_cast<uint8_t*>(bits + 1);
    bits->byte_count = FLOWBITS_BYTE_COUNT;
    bits->bit_count = FLOWBITS_BIT_COUNT;
    session->flowbits = flowbits;
    session->protocol_policy = protocol_policy;
    session->config_store = stream5_configs;
    session->policy_id = runtime_policy_id;
    if (Stream5Config* config = Stream5ConfigOf(stream5_configs, runtime_policy_id)) {
        config->ref_count++;
    }
    return session;
}

int SessionCacheDeleteSession(SessionCache* cache, StreamSession* session, const char* reason) {
    const Stream5RunningConfig saved_config = stream5_running_config;
    const uint32_t saved_mem_in_use = stream5_mem_in_use;
    const StreamSession seen = *session;

    if (cache->cleanup != nullptr) {
        cache->cleanup(session);
    }
    StreamSessionFreeAppData(session);
    uint32_t prune_log_max = stream5_running_config.global_config != nullptr
                                 ? stream5_running_config.global_config->prune_log_max
                                 : 0;
    mempool_free(&flowbits_pool, session->flowbits);
    session->flowbits = nullptr;
    ReleaseConfigReference(session);
    int result = kvxhash_remove(cache->table, &seen.key);

    uint32_t freed = saved_mem_in_use - stream5_mem_in_use;
    if (prune_log_max != 0 && freed > prune_log_max) {
        const char* client = ipv4_to_str(seen.client_ip);
        const char* server = ipv4_to_str(seen.server_ip);
        ReportInfo(
            "S5: Pruned session from cache that was using %d bytes (%s). %s %d --> %s %d : LWstate 0x%x LWFlags 0x%x\n",
            static_cast<int>(freed), reason, client, ntohs(seen.client_port), server,
            ntohs(seen.server_port), seen.session_state, seen.session_flags);
    }
    stream5_running_config = saved_config;
    return result;
}

int SessionCachePrune(SessionCache* cache, uint32_t now, StreamSession* keep, int memory_check) {
    if (now != 0) {
        return PruneStale(cache, now, keep);
    }
    return PruneOldest(cache, keep, memory_check != 0);
}

int SessionCachePurge(SessionCache* cache) {
    int count = 0;
    while (XHashNode* node = kvxhash_most_recent_node(cache->table)) {
        StreamSession* session = SessionOf(node);
        Stream5SelectPolicyConfig(session, session->protocol);
        session->session_flags |= SSNFLAG_PRUNED;
        if (SessionCacheDeleteSession(cache, session, "purge whole cache") != 0) {
            kvxhash_free_node(cache->table, node);
        }
        count++;
    }
    return count;
}

int StreamSessionExpired(const Packet* packet, StreamSession* session) {
    if (session->expire_time == 0) {
        return 0;
    }
    // Packet time may go backwards; the difference is read as signed 32 bits.
    auto past = static_cast<int32_t>(
        static_cast<uint32_t>(PacketCentiseconds(packet) - session->expire_time));
    if (past <= 0) {
        return 0;
    }
    session->session_flags |= SSNFLAG_TIMEDOUT;
    session->session_state |= STREAM5_STATE_TIMEDOUT;
    CountTimeout(session->protocol);
    return 1;
}

void StreamSessionSetExpiry(const Packet* packet, StreamSession* session, uint32_t timeout) {
    session->expire_time = PacketCentiseconds(packet) + uint32_t{timeout * 100u};
}

void StreamSessionStateToPacket(Packet* packet, const StreamSession* session) {
    if (session == nullptr) {
        return;
    }
    constexpr uint32_t kBothSides = SSNFLAG_SEEN_CLIENT | SSNFLAG_SEEN_SERVER;
    if ((session->session_flags & SSNFLAG_ESTABLISHED) != 0) {
        packet->flags |= PKT_SESSION_ESTABLISHED;
        packet->flags &= ~PKT_SESSION_ONE_WAY;
    } else if ((session->session_flags & kBothSides) == kBothSides) {
        packet->flags |= PKT_SESSION_BOTH_WAYS;
    } else {
        packet->flags |= PKT_SESSION_ONE_WAY;
    }
}

void StreamSessionFreeAppData(StreamSession* session) {
    StreamAppData* node = session->app_data;
    while (node != nullptr) {
        StreamAppData* next = node->next;
        if (node->free_data != nullptr && node->data != nullptr) {
            node->free_data(node->data);
        }
        free(node);
        node = next;
    }
    session->app_data = nullptr;
}
