/* The packet record: one captured (or rebuilt) frame as the decoders left
 * it (decode.h).  Plain C, so that outside preprocessor libraries built
 * against this build's headers can read the packets they are handed; the
 * layout is not fixed across builds. */
#ifndef VELTO_PACKET_RECORD_H
#define VELTO_PACKET_RECORD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct pcap_pkthdr;

/* Entries in each option array of the record. */
#define PACKET_OPTION_MAX 40

// One decoded IPv4 or TCP option.
typedef struct PacketOption {
    uint8_t code;         // the option kind byte
    uint8_t length;       // data bytes: the option's length byte minus 2; 0 for single-byte options
    const uint8_t* data;  // first data byte; NULL when there are none
} PacketOption;

typedef struct Packet {
    // Set by every link-layer decoder at the start of a frame: capture_header
    // and frame written, everything after them up to (not including)
    // ip_options cleared.
    const struct pcap_pkthdr* capture_header;
    uint8_t* frame;
    uint8_t* arp_header;
    uint8_t* ethernet_header;
    uint8_t* vlan_tag;  // the innermost 802.1Q tag
    uint8_t* llc_header;
    uint8_t* snap_header;
    uint8_t* ip_header;  // NULL when the IPv4 header was rejected
    uint8_t* orig_ip_header;
    uint8_t* ip_header_start;  // kept when ip_header is cleared again
    uint8_t* tcp_header;
    uint8_t* orig_tcp_header;  // first 8 bytes guaranteed
    uint8_t* udp_header;
    uint8_t* orig_udp_header;
    uint8_t* icmp_header;
    uint8_t* orig_icmp_header;
    uint8_t* payload;
    uint8_t* ip_payload;
    uint8_t* fragment_data;
    uint8_t* ip_options_start;
    uint8_t* tcp_options_start;
    void* session;           // owned by stream reassembly
    void* fragment_tracker;  // owned by fragment reassembly
    int32_t bytes_to_inspect;
    uint32_t preprocessor_mask;
    uint32_t reassembly_mask;
    uint32_t http_request_number;
    uint32_t flags;
    uint16_t protocols;
    uint8_t alternate_data;
    uint16_t payload_size;
    uint16_t ip_payload_size;
    uint16_t alternate_size;
    uint16_t ip_total_length;
    uint16_t fragment_offset;  // in 8-byte units
    uint16_t fragment_length;
    uint16_t ip_options_length;
    uint16_t tcp_options_length;
    uint16_t source_port;
    uint16_t destination_port;
    uint16_t orig_source_port;
    uint16_t orig_destination_port;
    uint8_t is_fragment;
    uint8_t more_fragments;
    uint8_t dont_fragment;
    uint8_t reserved_bit;
    uint8_t http_buffer_count;
    uint8_t checksum_failures;
    uint8_t ip_option_count;
    uint8_t tcp_option_count;
    uint8_t* fddi_header;
    uint8_t* fddi_saps;
    uint8_t* fddi_sap_ip;
    uint8_t* fddi_snap;
    uint8_t* fddi_other;
    uint8_t* token_ring_header;
    uint8_t* token_ring_llc;
    uint8_t* token_ring_route;
    uint8_t* old_pflog_header;
    uint8_t* pflog_header;
    uint8_t* pflog_header_long;
    uint8_t* linux_cooked_header;
    uint8_t* wifi_header;
    uint8_t* pppoe_header;
    uint8_t* eapol_header;
    uint8_t* eap_header;
    uint8_t* eap_type;  // set only when the type byte was captured
    uint8_t* eapol_key;
    // Bytes captured of each 802.1X header (at most the header's own size),
    // so that printers stay inside headers recorded before their length check.
    uint16_t eapol_header_size;
    uint16_t eap_header_size;
    uint16_t eapol_key_size;

    // Not cleared: entries beyond the counts keep an earlier frame's values.
    PacketOption ip_options[PACKET_OPTION_MAX];
    PacketOption tcp_options[PACKET_OPTION_MAX];
    uint16_t policy_id;
} Packet;

#ifdef __cplusplus
}
#endif

#endif /* VELTO_PACKET_RECORD_H */
