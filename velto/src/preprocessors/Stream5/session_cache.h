// The session cache: one least-recently-used table of sessions per tracked
// protocol, keyed alike for both directions of a flow.
//
// A cache holds at most `max_sessions` sessions, each stored inside its
// table node (no allocation per session once the nodes exist; freed nodes
// are recycled).  Every find makes the session the most recent one, so the
// least recently used session is the one least recently found or made.
// Sessions are not removed by time alone: expiry is tested when a packet of
// the session arrives (StreamSessionExpired), and stale sessions are pruned
// only when a new session needs room or TCP segment memory runs short.
//
// Expiry runs on packet time in centiseconds; staleness on packet seconds.
// Deleting a session runs the cache's cleanup callback, frees its
// application data, returns its flowbits element and drops its reference on
// its policy's Stream5Config (freeing a configuration no longer in force
// with its last session).
#pragma once

#include <cstddef>
#include <cstdint>

struct HashFunc;
struct Packet;
struct StreamSession;
struct SessionKey;
struct XHashTable;

// Run on every session the cache deletes, before anything else goes: the
// protocol part releases its record (and may select the session's policy).
using SessionCleanupFn = void (*)(StreamSession* session);

struct SessionCache {
    XHashTable* table;  // sessions stored in the nodes
    uint32_t timeout;   // stale after this many seconds without data
    uint32_t max_sessions;
    uint32_t cleanup_sessions;  // removals one prune pass may make
    SessionCleanupFn cleanup;   // nullptr: none
};

// Bytes of TCP segment memory in use (charged by the TCP part); the memory
// prune removes sessions until it is at most the running memcap.
extern uint32_t stream5_mem_in_use;

// New cache for `max_sessions` (rows: the next power of two).  A non-zero
// `cleanup_percent` replaces `cleanup_count` by max x percent / 100 (32-bit
// arithmetic), at least 1.  nullptr when the table cannot be made (also for
// 0 sessions).
SessionCache* SessionCacheNew(uint32_t max_sessions, uint32_t stale_timeout, uint32_t cleanup_count,
                              uint32_t cleanup_percent, SessionCleanupFn cleanup);
// Purges and frees the cache; the number of sessions purged (0 for nullptr).
int SessionCacheDelete(SessionCache* cache);

// Fills the key of the packet's flow: 1, or 0 without a key record.  The
// packet must have an IPv4 header.
int SessionKeyFromPacket(const Packet* packet, SessionKey* key);
// The key of the flow between two endpoints (addresses as in the IPv4
// header, ports in host order and 0 for protocols without ports), with the
// VLAN id of `vlan_tag` (an 802.1Q tag, or nullptr for none).
void SessionKeyFromEndpoints(uint32_t source, uint16_t source_port, uint32_t destination,
                             uint16_t destination_port, uint8_t protocol, const uint8_t* vlan_tag,
                             SessionKey* key);
// The hash and compare functions of the table (lookup3 mix and final over
// the key's four words, no seed; the hash-function object is not used).
uint32_t SessionKeyHash(HashFunc* unused, const uint8_t* key, int length);
int SessionKeyCompare(const void* a, const void* b, size_t length);

// The session of `key` (made most recent), or nullptr.
StreamSession* SessionCacheFind(SessionCache* cache, const SessionKey* key);
// The session of the packet's flow, or nullptr; fills `key` for a later
// SessionCacheNewSession and moves the session's last-data-seen time
// forward to the packet's.
StreamSession* SessionCacheFindForPacket(SessionCache* cache, const Packet* packet,
                                         SessionKey* key);
// Makes the session of `key` (which must not exist), pruning when the
// cache is full: first stale sessions, then the least recent ones.  The
// session is zeroed but for its key, protocol, last-data-seen time,
// flowbits, protocol policy and configuration (`stream5_configs` and the
// runtime policy, whose Stream5Config gains a reference).  nullptr when no
// node or no flowbits element can be had.
StreamSession* SessionCacheNewSession(SessionCache* cache, const Packet* packet,
                                      const SessionKey* key, void* protocol_policy);
// Deletes the session (see the top of this file); `reason` goes into the
// prune log line.  Keeps the running configuration.  0, or -1 when the
// table did not hold it (everything else is released anyway).
int SessionCacheDeleteSession(SessionCache* cache, StreamSession* session, const char* reason);
// Removes sessions from the least recent end; `keep` is moved to the most
// recent end instead of being removed.  With `now` (packet seconds) not 0,
// the stale ones (at most cleanup + 1); with `now` 0 and `memory_check`,
// until the memory in use is within the running memcap (reporting what it
// removed); with both 0, passes of cleanup sessions until the cache holds at
// most max - cleanup.  Never empties the cache but in timeout mode.  The
// number removed.
int SessionCachePrune(SessionCache* cache, uint32_t now, StreamSession* keep, int memory_check);
// Deletes every session ("purge whole cache"); the number of nodes.
int SessionCachePurge(SessionCache* cache);

// 1 when the session's expiry time has passed at the packet's time (it is
// then marked timed out and counted in its protocol's timeouts), else 0.
int StreamSessionExpired(const Packet* packet, StreamSession* session);
// Expiry := the packet's time + timeout seconds.
void StreamSessionSetExpiry(const Packet* packet, StreamSession* session, uint32_t timeout);
// The session's state as the packet flags the flow option reads.
void StreamSessionStateToPacket(Packet* packet, const StreamSession* session);
// Calls each node's free function and frees the list.
void StreamSessionFreeAppData(StreamSession* session);
