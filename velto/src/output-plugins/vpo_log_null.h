// The `log_null` output: a log output that accepts every logged packet and
// writes nothing, so that a rule type or run mode can have a log output
// without a file.  It takes no arguments and keeps no context.
#pragma once

struct AlertEvent;
struct Packet;

void LogNullSetup();
void LogNullInit(char* args);
void LogNull(Packet* packet, char* message, void* context, AlertEvent* event);
void LogNullCleanExit(int signal, void* context);
void LogNullRestart(int signal, void* context);
