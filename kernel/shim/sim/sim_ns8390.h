/*
 * A simulated NS8390 controller on a simulated card, for tests of the
 * NS8390 core.  The controller is a register file at a base port written
 * from the data sheet: paged registers selected by the command register,
 * page 0 reads that differ from writes, ISR cleared by writing ones, IMR
 * gating only the interrupt line, a receive ring filled at CURR and a
 * transmitter started by the command register.  The card holds 256 pages
 * of 256 bytes and implements the core's four card callbacks.
 */
#ifndef SHIM_SIM_NS8390_H
#define SHIM_SIM_NS8390_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ns8390card;

struct ns8390card_config {
	unsigned long base;
	unsigned int irq;
	int word16;
	int bigendian;
	unsigned char tx_start_page;
	unsigned char rx_start_page;
	unsigned char stop_page;
	unsigned char mac[6];
};

/* Port 0x300, line 9, 8-bit, pages 0x40 (transmit), 0x4C-0x80 (ring). */
struct ns8390card_config ns8390card_default_config(void);
/* Allocates the device through the core and probes (init without start).
 * NULL when the core's allocation fails. */
struct ns8390card *ns8390card_create(const struct ns8390card_config *config);
/* Frees the device and every frame left in the receive queue. */
void ns8390card_destroy(struct ns8390card *card);

/* The core's entry points, as the kernel would call them. */
void ns8390card_init(struct ns8390card *card, int start);
int ns8390card_open(struct ns8390card *card);
int ns8390card_close(struct ns8390card *card);
/* Sends a frame; returns 0 (accepted) or 0x10 (busy, the frame is
 * then freed here as the stack would after requeueing it). */
int ns8390card_xmit(struct ns8390card *card, const void *frame, size_t len);
/* Runs the interrupt handler in interrupt context; 1 when handled. */
int ns8390card_interrupt(struct ns8390card *card);
void ns8390card_poll(struct ns8390card *card);
void ns8390card_tx_timeout(struct ns8390card *card);
/* Sets promiscuous/all-multicast and the multicast list, then the mode. */
void ns8390card_set_rx_mode(struct ns8390card *card, int promisc, int allmulti,
			    const unsigned char (*mc)[6], int count);

struct ns8390card_stats {
	unsigned long rx_packets, tx_packets, rx_bytes, tx_bytes;
	unsigned long rx_errors, tx_errors, rx_dropped, multicast, collisions;
	unsigned long rx_length_errors, rx_over_errors, rx_crc_errors;
	unsigned long rx_frame_errors, rx_fifo_errors, rx_missed_errors;
	unsigned long tx_aborted_errors, tx_carrier_errors, tx_fifo_errors;
	unsigned long tx_heartbeat_errors, tx_window_errors;
};
/* Statistics through the device's get-statistics operation. */
void ns8390card_get_stats(struct ns8390card *card,
			  struct ns8390card_stats *out);
int ns8390card_queue_stopped(struct ns8390card *card);
unsigned long ns8390card_trans_start(struct ns8390card *card);
int ns8390card_watchdog(struct ns8390card *card);
int ns8390card_resets(struct ns8390card *card);
unsigned int ns8390card_irq(struct ns8390card *card);
const char *ns8390card_name(struct ns8390card *card);
/* Transmit bookkeeping of the card state. */
void ns8390card_tx_state(struct ns8390card *card, int *tx1, int *tx2,
			 int *lasttx);
int ns8390card_interface_num(struct ns8390card *card);
void ns8390card_set_irqlock(struct ns8390card *card, int on);
/* Frames the core handed to the stack: length, or -1 when none. The
 * protocol comes back in host order. */
int ns8390card_rx_count(struct ns8390card *card);
int ns8390card_rx_pop(struct ns8390card *card, unsigned char *buf, size_t size,
		      unsigned short *protocol);

/* Controller registers as last written (or, for status, as set). */
enum ns8390sim_reg {
	NS8390_CR,
	NS8390_PSTART,
	NS8390_PSTOP,
	NS8390_BNRY,
	NS8390_TPSR,
	NS8390_TBCR,
	NS8390_ISR,
	NS8390_RCR,
	NS8390_TCR,
	NS8390_DCR,
	NS8390_IMR,
	NS8390_CURR,
	NS8390_TSR,
};
unsigned int ns8390sim_read_reg(struct ns8390card *card,
				enum ns8390sim_reg reg);
unsigned char ns8390sim_par(struct ns8390card *card, int index);
unsigned char ns8390sim_mar(struct ns8390card *card, int index);
int ns8390sim_irq_asserted(struct ns8390card *card);

/* Register writes in order: page 0-1 and offset, or offset 0 for CR. */
struct ns8390sim_write {
	unsigned char page;
	unsigned char offset;
	unsigned char value;
	unsigned long long time_ns;
};
int ns8390sim_writes(struct ns8390card *card, struct ns8390sim_write *out,
		     int max);
void ns8390sim_clear_writes(struct ns8390card *card);

/* Receives a frame as the controller would: header at CURR, data, CRC,
 * CURR advanced, ISR bit 0x01 raised.  -1 when the controller is not
 * receiving or the address filter rejects it; -2 when the ring is full
 * (ISR bit 0x10 raised instead). */
int ns8390sim_receive(struct ns8390card *card, const void *frame, size_t len);
/* Writes a header of the test's choice and data at CURR, moves CURR to
 * @curr_after and raises ISR bit 0x01. */
void ns8390sim_put_frame(struct ns8390card *card, unsigned char status,
			 unsigned char next, unsigned short count,
			 const void *data, size_t len,
			 unsigned char curr_after);
void ns8390sim_raise(struct ns8390card *card, unsigned char isr_bits);
/* ISR bits that writes of ones cannot clear. */
void ns8390sim_stick_isr(struct ns8390card *card, unsigned char bits);
/* Every ISR read returns 0xFF, as a removed card does. */
void ns8390sim_isr_reads_ff(struct ns8390card *card, int on);
/* Sets the tally counters and raises ISR bit 0x20. */
void ns8390sim_set_counters(struct ns8390card *card, unsigned char c0,
			    unsigned char c1, unsigned char c2);

/* Transmitter: busy from a transmit command until the test completes it
 * with a TSR; completion captures the frame and raises 0x02 or 0x08. */
int ns8390sim_tx_busy(struct ns8390card *card);
void ns8390sim_complete_tx(struct ns8390card *card, unsigned char tsr);
int ns8390sim_tx_count(struct ns8390card *card);
/* Length of captured frame @index, its bytes and start page. */
int ns8390sim_tx_frame(struct ns8390card *card, int index, unsigned char *buf,
		       size_t size, unsigned char *start_page);
/* Transmissions a stop command cut off. */
int ns8390sim_tx_cut(struct ns8390card *card);
/* Arms the check that every register access holds the page lock. */
void ns8390sim_check_lock(struct ns8390card *card, int on);

#ifdef __cplusplus
}
#endif

#endif
