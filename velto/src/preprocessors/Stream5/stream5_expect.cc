// Expected channels (see stream5_expect.h).  Costs: an announcement is one
// table lookup (and an allocation for a new entry); a check is at most two
// lookups and a clean-up of at most five entries from the table's front.
#include "preprocessors/Stream5/stream5_expect.h"

#include <cstdlib>

#include "decode.h"
#include "kvghash.h"
#include "stream_api.h"
#include "velto_config.h"

GHashTable* expected_channels = nullptr;

namespace {

constexpr int kTableRows = 1021;
constexpr uint32_t kBroadcast = 0xFFFFFFFFu;
constexpr int kCleanupEntries = 5;

struct ExpectKey {
    uint32_t address_low;
    uint32_t address_high;
    uint32_t policy_id;
    uint16_t port;
    uint8_t protocol;
    uint8_t pad;
};
static_assert(sizeof(ExpectKey) == 16);

time_t SystemClock() {
    return time(nullptr);
}

Stream5ExpectClock wall_clock = SystemClock;

ExpectKey KeyOf(uint32_t a, uint32_t b, uint16_t port, uint8_t protocol) {
    return {a < b ? a : b, a < b ? b : a, runtime_policy_id, port, protocol, 0};
}

bool Expired(const ExpectedChannel* entry, time_t now) {
    return entry->expires != 0 && entry->expires < now;
}

// The entry's flow in either direction, in the runtime policy, from the
// side it names.
bool Matches(const ExpectedChannel* entry, const Packet* packet, uint32_t source,
             uint32_t destination) {
    if (entry->policy_id != runtime_policy_id) {
        return false;
    }
    uint16_t sport = packet->source_port;
    uint16_t dport = packet->destination_port;
    bool forward = entry->address1 == source && entry->address2 == destination &&
                   (entry->port1 == sport || entry->port1 == 0) &&
                   (entry->port2 == dport || entry->port2 == 0);
    bool backward = entry->address1 == destination && entry->address2 == source &&
                    (entry->port2 == sport || entry->port2 == 0) &&
                    (entry->port1 == dport || entry->port1 == 0);
    if (!forward && !backward) {
        return false;
    }
    if (entry->side == SSN_DIR_CLIENT) {
        return (packet->flags & PKT_FROM_CLIENT) != 0;
    }
    if (entry->side == SSN_DIR_SERVER) {
        return (packet->flags & PKT_FROM_SERVER) != 0;
    }
    return true;
}

// Up to five expired entries from the front of the table go; an entry that
// never expires or has not expired ends the walk.
void CleanUp(time_t now) {
    for (int i = 0; i < kCleanupEntries && expected_channels->count > 0; i++) {
        GHashNode* node = kvghash_findfirst(expected_channels);
        if (node == nullptr) {
            return;
        }
        auto* entry = static_cast<ExpectedChannel*>(node->data);
        if (entry->expires == 0 || !Expired(entry, now)) {
            return;
        }
        kvghash_remove(expected_channels, node->key);
    }
}

}  // namespace

int Stream5ExpectAdd(uint32_t address1, uint16_t port1, uint32_t address2, uint16_t port2,
                     uint8_t protocol, int8_t side, uint8_t flags, uint32_t timeout,
                     uint16_t app_id) {
    if (expected_channels == nullptr) {
        expected_channels = kvghash_new(kTableRows, sizeof(ExpectKey), 0, free);
        if (expected_channels == nullptr) {
            return -1;
        }
    }
    time_t now = wall_clock();
    if ((port1 == 0 && port2 == 0) || address1 == 0 || address1 == kBroadcast || address2 == 0 ||
        address2 == kBroadcast) {
        return -1;
    }
    ExpectKey key = KeyOf(address1, address2, port1 != 0 ? port1 : port2, protocol);
    int64_t expires = (flags & STREAM5_EXPECT_PERMANENT) != 0 ? 0 : int64_t{now} + timeout;
    auto* entry = static_cast<ExpectedChannel*>(kvghash_find(expected_channels, &key));
    if (entry != nullptr) {
        if (Expired(entry, now)) {
            // A stale announcement of the same key becomes the new one; its
            // remaining uses stay.
            entry->address1 = address1;
            entry->port1 = port1;
            entry->address2 = address2;
            entry->port2 = port2;
            entry->side = side;
            entry->protocol = protocol;
            entry->app_id = app_id;
            entry->policy_id = runtime_policy_id;
        } else {
            entry->use_count++;
        }
        entry->expires = expires;
        return 0;
    }
    entry = static_cast<ExpectedChannel*>(calloc(1, sizeof(ExpectedChannel)));
    if (entry == nullptr) {
        return -1;
    }
    *entry = {address1, port1, address2,          port2, protocol, expires,
              side,     1,     runtime_policy_id, app_id};
    if (kvghash_add(expected_channels, &key, entry) != 0) {
        free(entry);
        return -1;
    }
    return 0;
}

uint8_t Stream5ExpectCheck(const Packet* packet, uint16_t* app_id) {
    if (expected_channels == nullptr || expected_channels->count == 0) {
        return 0;
    }
    const uint32_t source = PacketIpv4Address(packet, IPV4_SOURCE_OFFSET);
    const uint32_t destination = PacketIpv4Address(packet, IPV4_DESTINATION_OFFSET);
    const uint8_t protocol = packet->ip_header[IPV4_PROTOCOL_OFFSET];
    ExpectKey key = KeyOf(source, destination, packet->destination_port, protocol);
    auto* entry = static_cast<ExpectedChannel*>(kvghash_find(expected_channels, &key));
    if (entry == nullptr) {
        key.port = packet->source_port;
        entry = static_cast<ExpectedChannel*>(kvghash_find(expected_channels, &key));
    }
    time_t now = wall_clock();
    uint8_t side = 0;
    if (entry != nullptr) {
        bool expired = Expired(entry, now);
        if (!expired && entry->use_count > 0 && Matches(entry, packet, source, destination)) {
            entry->use_count--;
            if (entry->app_id != 0) {
                *app_id = entry->app_id;
            } else {
                side = static_cast<uint8_t>(entry->side);
            }
        }
        // Entries that never expire stay, matching again once an
        // announcement raises their count.
        if ((entry->use_count <= 0 || expired) && entry->expires != 0) {
            kvghash_remove(expected_channels, &key);
        }
    }
    CleanUp(now);
    return side;
}

void Stream5ExpectFreeTable() {
    kvghash_delete(expected_channels);
    expected_channels = nullptr;
}

Stream5ExpectClock Stream5ExpectSetClock(Stream5ExpectClock clock) {
    Stream5ExpectClock previous = wall_clock;
    wall_clock = clock != nullptr ? clock : SystemClock;
    return previous;
}
