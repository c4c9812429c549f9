// The `alert_fast` output: one line per alert in a rolling text file or on
// standard output, optionally followed by the packet dump.
//
// Declaration: `output alert_fast: [file [packet] [limit]]` (see
// OpenTextAlertLog).  The context owns its log from init to clean exit or
// restart; each alert is written and flushed whole.
#pragma once

struct AlertEvent;
struct Packet;

void AlertFastSetup();
// The output's life cycle, for the registry and for tests.
void AlertFastInit(char* args);
void AlertFast(Packet* packet, char* message, void* context, AlertEvent* event);
void AlertFastCleanExit(int signal, void* context);
void AlertFastRestart(int signal, void* context);
