// The rpc rule option: matches ONC RPC calls (RFC 5531) to a program, and
// optionally a program version and a procedure, at the start of the payload
// (over TCP after the 4-byte record mark).
#pragma once

#include <cstdint>

struct OptTreeNode;
struct Packet;

// RpcOptionData::flags: which fields the rule gives.
inline constexpr uint32_t RPC_CHECK_PROGRAM = 0x1;
inline constexpr uint32_t RPC_CHECK_VERSION = 0x2;
inline constexpr uint32_t RPC_CHECK_PROCEDURE = 0x4;

struct RpcOptionData {
    uint64_t program;
    uint64_t version;
    uint64_t procedure;
    uint32_t flags;  // RPC_CHECK_*
};

void RpcOptionSetup();
// TCP and UDP rules only; one per rule (slot PLUGIN_RPC_CHECK).
void RpcOptionInit(char* args, OptTreeNode* rule, int protocol);
// "program[,version|*[,procedure|*]]", numbers in the base their text says.
void RpcOptionParse(const char* args, RpcOptionData* data);
int RpcOptionEval(void* option_data, Packet* packet);
uint32_t RpcOptionHash(const void* data);
int RpcOptionCompare(const void* a, const void* b);
