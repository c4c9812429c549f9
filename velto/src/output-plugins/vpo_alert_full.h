// The `alert_full` output: a block of lines per alert (message, rule
// classification and priority, time, decoded headers, references) in a
// rolling text file or on standard output.
//
// Declaration: `output alert_full: [file [limit]]` (see OpenTextAlertLog).
// The context owns its log from init to clean exit or restart; each alert
// is written and flushed whole.
#pragma once

struct AlertEvent;
struct Packet;

void AlertFullSetup();
void AlertFullInit(char* args);
void AlertFull(Packet* packet, char* message, void* context, AlertEvent* event);
void AlertFullCleanExit(int signal, void* context);
void AlertFullRestart(int signal, void* context);
