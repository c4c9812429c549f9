// The flow rule option: limits a rule to packets of one direction or session
// state, or to rebuilt (or not rebuilt) packets.
//
// Stream tracking marks every packet of a tracked session with who sent it
// and whether the session is established, and marks the packets it and
// defragmentation rebuild; the option reads only those packet flags, never
// the stream interface.  At parse time the words that need sessions demand
// that stream tracking be configured, and the rule's stateless, established
// and not-established markers are set for the rest of detection to read.
#pragma once

#include <cstdint>

struct OptTreeNode;
struct Packet;

// FlowData::ignore_reassembled and ::only_reassembled bits.
inline constexpr uint8_t FLOW_REBUILT_STREAM = 0x1;  // no_stream / only_stream
inline constexpr uint8_t FLOW_REBUILT_FRAG = 0x2;    // no_frag / only_frag

// One distinct flow argument; shared through the option table and kept in
// the rule's flow slot (PLUGIN_CLIENTSERVER).  Each byte is 0 or 1 but the
// two rebuilt-packet masks.
struct FlowData {
    uint8_t to_client;  // refuse packets from the client (to_client, from_server)
    uint8_t to_server;  // refuse packets from the server (to_server, from_client)
    uint8_t ignore_reassembled;
    uint8_t only_reassembled;
    uint8_t stateless;
    uint8_t established;
    uint8_t unestablished;
};
static_assert(sizeof(FlowData) == 7);

void FlowOptionSetup();
// Parses the argument into the rule's flow slot and adds the option; every
// error is fatal with the configuration file and line.
void FlowOptionInit(char* args, OptTreeNode* rule, int protocol);
// A zeroed record in the rule's flow slot.
FlowData* FlowDataNew(OptTreeNode* rule);
// Fills the flow slot's record from the words, shares it and appends the
// option node.
void FlowOptionParse(const char* args, OptTreeNode* rule);
// 1 when the packet's flags satisfy the record, else 0.  Direction and
// session state are tested only while stream tracking is configured.
int FlowOptionEval(void* option_data, Packet* packet);
uint32_t FlowOptionHash(const void* data);
int FlowOptionCompare(const void* a, const void* b);
