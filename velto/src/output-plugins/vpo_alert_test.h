// The `alert_test` output: one short tab-separated line per alert (packet
// number, generator, signature and revision, and on request the message,
// the addresses and the reassembly counter) for test suites that compare
// which alerts fired.
//
// Declaration: `output alert_test: item[, item...]` with the items
// `stdout`, `file [name]`, `msg`, `session` and `rebuilt`; without `stdout`
// or `file` the alert file is used.  The context owns its stream from init
// to clean exit or restart; each line is flushed.
#pragma once

#include <cstdint>
#include <cstdio>

struct AlertEvent;
struct Packet;

// Option bits of the context.
inline constexpr uint8_t ALERT_TEST_FILE = 0x1;
inline constexpr uint8_t ALERT_TEST_STDOUT = 0x2;
inline constexpr uint8_t ALERT_TEST_MSG = 0x4;
inline constexpr uint8_t ALERT_TEST_SESSION = 0x8;
inline constexpr uint8_t ALERT_TEST_REBUILT = 0x10;

struct AlertTestContext {
    FILE* file;
    uint8_t flags;
};

void AlertTestSetup();
void AlertTestInit(char* args);
// Parses the argument text into a new context with its stream open; every
// error is a parse fatal.  The caller owns the context.
AlertTestContext* AlertTestParseArgs(const char* args);
void AlertTest(Packet* packet, char* message, void* context, AlertEvent* event);
void AlertTestCleanExit(int signal, void* context);
void AlertTestRestart(int signal, void* context);
