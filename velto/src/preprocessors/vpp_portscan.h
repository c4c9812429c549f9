// The port-scan preprocessor around the detection of portscan.h: the
// `kvportscan` keyword with its per-policy settings, the per-packet
// function, the events a tracker's alert state stands for, the synthetic
// alert packet that carries them, the optional log file, and the life-cycle
// callbacks.
//
// Configuration: `preprocessor kvportscan: [proto { tcp udp icmp ip all }]
// [scan_type { portscan portsweep decoy_portscan distributed_portscan all }]
// [sense_level { low | medium | high }] [ignore_scanners { LIST }]
// [ignore_scanned { LIST }] [watch_ip { LIST }] [memcap { BYTES }]
// [logfile { NAME }] [include_midstream] [detect_ack_scans] [print_tracker]
// [disabled]`, once per policy, the default policy first; LIST is an IP set
// (kvutil/ipset.h).  The memory cap and the log file belong to the default
// policy.
//
// Events: generator 122, one per scan report, raised at once with the alert
// packet: an Ethernet frame from 4D:41:43:44:41:44 to itself holding the
// triggering packet's IPv4 header (addresses turned so that it runs from the
// scanner), protocol 255, TTL 0, and a text report as its payload.  After a
// TCP scan report, each open port of the tracker is an "Open Port" event
// (122:27) for the log outputs only, referring to the report, one
// microsecond after the one before.  The log file gets a short entry for
// each report and open port.
#pragma once

#include <cstdint>

struct Packet;
struct PortscanPacket;
struct PortscanProto;

// Registration data of the per-packet function and the callbacks.
inline constexpr uint16_t PORTSCAN_PRIORITY = 272;
inline constexpr uint32_t PORTSCAN_PREPROCESSOR_ID = 9;
// The smallest memory cap of the default policy.
inline constexpr int32_t PORTSCAN_MINIMUM_MEMCAP = 8800;
// Payload kind of an open-port report (the others are protocol classes).
inline constexpr int PORTSCAN_OPEN_PORT_KIND = 128;
inline constexpr uint32_t PORTSCAN_OPEN_PORT_SIGNATURE = 27;
// Bytes of the report text.
inline constexpr int PORTSCAN_PAYLOAD_SIZE = 256;

void PortscanRegister();
void PortscanConfigure(char* args);
void PortscanProcess(Packet* packet, void* context);

// Reports the tracker counters `proto` of the record's class: 0, or -1
// without a record or packet or when the report cannot be made.
int PortscanAlert(PortscanPacket* record, PortscanProto* proto, int protocol);
// Fills the alert packet from the record's packet for a report of `kind`
// (a protocol class, or PORTSCAN_OPEN_PORT_KIND with `port`): 0 / -1.
int PortscanMakePayload(PortscanPacket* record, const PortscanProto* proto, int kind,
                        const uint16_t* port);
// Logs event 122:`signature` with the alert packet at once: its id, 0 when
// nothing was logged.
uint32_t PortscanRaiseEvent(Packet* alert, uint32_t signature, const char* message);
// The open-port event of the report `reference`: the new event's id, 0 when
// not raised, -1 without a packet.
int PortscanOpenPortEvent(Packet* alert, uint32_t reference, uint64_t seconds,
                          uint64_t microseconds);
// One log-file entry unless the event filter holds the event back: 0, or -1
// without an IPv4 header.
int PortscanLogAlert(Packet* alert, const char* message, uint32_t event_id, uint32_t reference,
                     uint32_t signature);

void PortscanPostConfigInit(void* data);
void PortscanReset(int signal, void* data);
void PortscanResetStats(int signal, void* data);
void PortscanCleanExit(int signal, void* data);
void PortscanRestart(int signal, void* data);

// The alert packet (nullptr before the first configuration and after the
// clean exit), for the tests.
Packet* PortscanAlertPacket();
