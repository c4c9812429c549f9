/*
 * NS8390 Ethernet core: the card state a card driver shares with the core
 * and the functions the core exports.  The card state opens the network
 * device's private area; the card driver's own private data follows it.
 */
#ifndef _8390_H
#define _8390_H

#include <linux/interrupt.h>
#include <linux/netdevice.h>
#include <linux/spinlock.h>
#include <linux/types.h>

/* The 4-byte header the controller writes at the start of each frame. */
struct ei_ring_header {
	u8 status; /* receive status */
	u8 next;   /* page of the next frame */
	u16 count; /* frame length including the 4-byte CRC */
};

/* Bits of ei_card_state.flags */
#define EI_WORD16 0x02	  /* 16-bit bus */
#define EI_BIGENDIAN 0x04 /* big-endian byte order on the bus */
#define EI_TXING 0x08	  /* the transmitter is busy */
#define EI_IRQLOCK 0x10	  /* transmit path has the interrupts masked */

/* Two transmit buffers of 6 pages (1536 bytes) each. */
#define EI_TX_PAGES 12
#define EI_TX_BUF_PAGES 6

struct ei_card_state {
	const char *name;

	/* Card callbacks */
	void (*reset)(struct net_device *dev);
	void (*get_header)(struct net_device *dev, struct ei_ring_header *hdr,
			   int ring_page);
	void (*block_output)(struct net_device *dev, int count,
			     const unsigned char *data, int start_page);
	void (*block_input)(struct net_device *dev, int count,
			    struct sk_buff *skb, int ring_offset);

	/* Card fields the core does not read */
	unsigned long rmem_start;
	unsigned long rmem_end;
	void __iomem *mem;

	u8 mcfilter[8];
	u8 flags;
	u8 tx_start_page;
	u8 rx_start_page;
	u8 stop_page;
	u8 current_page;  /* next ring page to read */
	u8 interface_num; /* transceiver selection */
	u8 txqueue;	  /* frames queued for transmission */
	s16 tx1, tx2;	  /* buffer lengths: 0 free, > 0 loaded, -1 sending */
	s16 lasttx;	  /* 1/2 sent last, -1/-2 sending, 10/20 idle after */
	spinlock_t page_lock; /* serialises register access */
};

extern const struct net_device_ops ei_netdev_ops;

/* Initialises the controller; with @start it runs and receives. */
void NS8390_init(struct net_device *dev, int start);
/*
 * Allocates an "eth%d" device whose private area is the card state and
 * @size bytes for the card driver.  Returns NULL when out of memory; the
 * caller frees it with free_netdev.
 */
struct net_device *__alloc_ei_netdev(int size);

int ei_open(struct net_device *dev);
int ei_close(struct net_device *dev);
netdev_tx_t ei_start_xmit(struct sk_buff *skb, struct net_device *dev);
void ei_tx_timeout(struct net_device *dev);
struct net_device_stats *ei_get_stats(struct net_device *dev);
void ei_set_multicast_list(struct net_device *dev);
irqreturn_t ei_interrupt(int irq, void *dev_id);
void ei_poll(struct net_device *dev);

#endif
