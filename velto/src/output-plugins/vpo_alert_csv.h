// The `alert_CSV` output: one comma-separated line per alert, with the
// fields the configuration names in its order, into a rolling text file or
// standard output.
//
// Declaration: `output alert_CSV: [file [fields [limit]]]`: the file
// ("stdout" in any case, else a name under the log directory; "alert.csv"
// there without arguments), the field list ("default", or names separated
// by commas) and the size limit (as for the text alerts; 128 MiB by
// default).  A field that does not apply to the packet is left empty; a
// name that is no field always gives an empty field.  Addresses are never
// obfuscated.  Alerts without a packet write no line.  The context owns its
// log and field list from init to clean exit or restart.
#pragma once

#include <cstdint>

struct AlertEvent;
struct Packet;
struct TextAlertLog;

inline constexpr char ALERT_CSV_DEFAULT_FIELDS[] =
    "timestamp,sig_generator,sig_id,sig_rev,msg,proto,src,srcport,dst,dstport,ethsrc,ethdst,"
    "ethlen,tcpflags,tcpseq,tcpack,tcplen,tcpwindow,ttl,tos,id,dgmlen,iplen,icmptype,icmpcode,"
    "icmpid,icmpseq";

struct AlertCsvContext {
    TextAlertLog* log;
    char* field_list;  // owned copy of the list
    char** fields;     // the names split from it (owned)
    int field_count;
    uint8_t* field_ids;  // each name resolved once, at init
};

void AlertCSVSetup();
void AlertCSVInit(char* args);
// Parses the argument text (nullptr: none) into a new context with its log
// open; argument errors are fatal with the declaration's file and line.
AlertCsvContext* AlertCSVParseArgs(const char* args);
void AlertCSV(Packet* packet, char* message, void* context, AlertEvent* event);
void AlertCSVCleanExit(int signal, void* context);
void AlertCSVRestart(int signal, void* context);
