/*
 * Shared core of the drivers for Ethernet cards built around the National
 * Semiconductor NS8390 (DP8390) controller.
 *
 * The card driver describes its memory (a receive ring and two transmit
 * buffers, in 256-byte pages) and how to move data to and from it; this
 * core programs the controller, takes frames off the receive ring, runs
 * the two-buffer transmitter and services the interrupts.
 *
 * Locking: every register access goes through the page lock, because the
 * command register selects the page the other offsets address; a frame's
 * copy into card memory can be slow, so the transmit path masks the
 * controller (IMR 0) and the interrupt line instead of holding interrupts
 * off, and marks this with EI_IRQLOCK for a handler entered meanwhile.
 */
#include <asm/io.h>
#include <linux/bitrev.h>
#include <linux/crc32.h>
#include <linux/delay.h>
#include <linux/etherdevice.h>
#include <linux/interrupt.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/netdevice.h>
#include <linux/skbuff.h>
#include <linux/spinlock.h>
#include <linux/string.h>

#include "8390.h"

/* Register offsets (names from the data sheet) */
#define NS_CR 0x00     /* command, every page */
#define NS_PSTART 0x01 /* page 0 write: receive ring start */
#define NS_PSTOP 0x02  /* page 0 write: receive ring stop */
#define NS_BNRY 0x03   /* page 0: boundary */
#define NS_TPSR 0x04   /* page 0 write: transmit start page */
#define NS_TSR 0x04    /* page 0 read: transmit status */
#define NS_TBCR0 0x05  /* page 0 write: transmit byte count */
#define NS_TBCR1 0x06
#define NS_ISR 0x07   /* page 0: interrupt status */
#define NS_RBCR0 0x0A /* page 0 write: remote byte count */
#define NS_RBCR1 0x0B
#define NS_RCR 0x0C   /* page 0 write: receive configuration */
#define NS_TCR 0x0D   /* page 0 write: transmit configuration */
#define NS_CNTR0 0x0D /* page 0 read: frame-alignment errors */
#define NS_DCR 0x0E   /* page 0 write: data configuration */
#define NS_CNTR1 0x0E /* page 0 read: CRC errors */
#define NS_IMR 0x0F   /* page 0 write: interrupt mask */
#define NS_CNTR2 0x0F /* page 0 read: missed frames */
#define NS_PAR0 0x01  /* page 1: station address, 6 bytes */
#define NS_CURR 0x07  /* page 1: current receive page */
#define NS_MAR0 0x08  /* page 1: multicast filter, 8 bytes */

/* Command register values */
#define CR_PAGE0 0x20 /* page 0, no remote DMA */
#define CR_PAGE0_STOP 0x21
#define CR_PAGE0_START 0x22
#define CR_TRANSMIT 0x26 /* start and transmit */
#define CR_PAGE1 0x60
#define CR_PAGE1_STOP 0x61
#define CR_TXP 0x04 /* transmit bit, set while sending */

/* Interrupt status bits */
#define ISR_RX 0x01
#define ISR_TX 0x02
#define ISR_RX_ERR 0x04
#define ISR_TX_ERR 0x08
#define ISR_OVER 0x10
#define ISR_COUNTERS 0x20
#define ISR_RDC 0x40
#define ISR_ALL 0x3F

/* Receive status bits */
#define RSR_RXOK 0x01
#define RSR_FO 0x08
#define RSR_PHY 0x20 /* multicast or broadcast */

/* Transmit status bits */
#define TSR_PTX 0x01
#define TSR_COL 0x04
#define TSR_ABT 0x08
#define TSR_CRS 0x10
#define TSR_FU 0x20
#define TSR_CDH 0x40
#define TSR_OWC 0x80

/* Configuration values */
#define DCR_BASE 0x48	   /* normal operation, FIFO threshold 8 bytes */
#define DCR_WTS 0x01	   /* word transfers */
#define DCR_BOS 0x02	   /* big-endian bytes in words */
#define RCR_MONITOR 0x20   /* check frames but buffer none */
#define RCR_BROADCAST 0x04 /* accept broadcasts */
#define RCR_MULTICAST 0x08
#define RCR_PROMISC 0x10
#define TCR_LOOPBACK 0x02 /* internal loopback */
#define TCR_NORMAL 0x00

#define EI_MIN_FRAME 60 /* shortest frame on the wire, without CRC */
#define EI_MAX_FRAME 1518
#define EI_RX_BURST 10	      /* frames taken per call, plus one */
#define EI_MAX_SERVICE 12     /* interrupt passes per call, plus one */
#define EI_OVERRUN_WAIT_MS 10 /* enough for a frame in flight to finish */
#define EI_TX_TIMEOUT 50      /* jiffies, when the driver set none */

static void NS8390_trigger_send(struct net_device *dev, unsigned int length,
				int start_page);
static void do_set_multicast_list(struct net_device *dev);
static void __NS8390_init(struct net_device *dev, int start);

static inline void ei_outb(struct net_device *dev, u8 value, int reg)
{
	outb_p(value, dev->base_addr + reg);
}

static inline u8 ei_inb(struct net_device *dev, int reg)
{
	return inb_p(dev->base_addr + reg);
}

/**
 * ei_open - open and start the interface
 * @dev: network device
 *
 * Initialises the controller with start and starts the queue.  Can't fail.
 */
int ei_open(struct net_device *dev)
{
	struct ei_card_state *ei = netdev_priv(dev);
	unsigned long flags;

	if (dev->watchdog_timeo <= 0)
		dev->watchdog_timeo = EI_TX_TIMEOUT;

	spin_lock_irqsave(&ei->page_lock, flags);
	__NS8390_init(dev, 1);
	netif_start_queue(dev);
	spin_unlock_irqrestore(&ei->page_lock, flags);
	ei->flags &= ~EI_IRQLOCK;
	return 0;
}
EXPORT_SYMBOL(ei_open);

/**
 * ei_close - stop the interface
 * @dev: network device
 */
int ei_close(struct net_device *dev)
{
	struct ei_card_state *ei = netdev_priv(dev);
	unsigned long flags;

	spin_lock_irqsave(&ei->page_lock, flags);
	__NS8390_init(dev, 0);
	spin_unlock_irqrestore(&ei->page_lock, flags);
	netif_stop_queue(dev);
	return 0;
}
EXPORT_SYMBOL(ei_close);

/**
 * ei_tx_timeout - the transmitter has hung
 * @dev: network device
 *
 * Resets the card and initialises the controller again.
 */
void ei_tx_timeout(struct net_device *dev)
{
	struct ei_card_state *ei = netdev_priv(dev);
	unsigned long flags;
	u8 isr;

	dev->stats.tx_errors++;

	spin_lock_irqsave(&ei->page_lock, flags);
	ei_inb(dev, NS_TSR);
	isr = ei_inb(dev, NS_ISR);
	spin_unlock_irqrestore(&ei->page_lock, flags);

	/* Nothing ever went out: the transceiver is probably the wrong one. */
	if (!isr && !dev->stats.tx_packets)
		ei->interface_num ^= 1;

	/* A reset is slow: keep the handler out with the line, not the CPU. */
	disable_irq_nosync(dev->irq);
	spin_lock(&ei->page_lock);
	ei->reset(dev);
	__NS8390_init(dev, 1);
	spin_unlock(&ei->page_lock);
	enable_irq(dev->irq);
	netif_wake_queue(dev);
}
EXPORT_SYMBOL(ei_tx_timeout);

/* Masks the controller and takes the lock for a slow copy to the card. */
static void ei_tx_lock(struct net_device *dev)
{
	struct ei_card_state *ei = netdev_priv(dev);
	unsigned long flags;

	spin_lock_irqsave(&ei->page_lock, flags);
	ei_outb(dev, 0x00, NS_IMR);
	spin_unlock_irqrestore(&ei->page_lock, flags);

	disable_irq_nosync(dev->irq);
	spin_lock(&ei->page_lock);
	ei->flags |= EI_IRQLOCK;
}

static void ei_tx_unlock(struct net_device *dev)
{
	struct ei_card_state *ei = netdev_priv(dev);

	ei->flags &= ~EI_IRQLOCK;
	ei_outb(dev, ISR_ALL, NS_IMR);
	spin_unlock(&ei->page_lock);
	enable_irq(dev->irq);
}

/**
 * ei_start_xmit - queue a frame for transmission
 * @skb: the frame; freed here when accepted
 * @dev: network device
 *
 * Copies the frame to a free transmit buffer and starts it when the
 * transmitter is idle.  With both buffers in use the frame is refused with
 * NETDEV_TX_BUSY and stays the caller's.
 */
netdev_tx_t ei_start_xmit(struct sk_buff *skb, struct net_device *dev)
{
	struct ei_card_state *ei = netdev_priv(dev);
	int send_length = skb->len, output_page;
	const unsigned char *data = skb->data;
	unsigned char buf[EI_MIN_FRAME];

	/* Short frames go out padded with zeros to the wire minimum. */
	if (skb->len < EI_MIN_FRAME) {
		memset(buf, 0, EI_MIN_FRAME);
		memcpy(buf, data, skb->len);
		send_length = EI_MIN_FRAME;
		data = buf;
	}

	ei_tx_lock(dev);

	if (ei->tx1 == 0) {
		output_page = ei->tx_start_page;
		ei->tx1 = send_length;
	} else if (ei->tx2 == 0) {
		output_page = ei->tx_start_page + EI_TX_BUF_PAGES;
		ei->tx2 = send_length;
	} else {
		netif_stop_queue(dev);
		ei_tx_unlock(dev);
		dev->stats.tx_errors++;
		return NETDEV_TX_BUSY;
	}

	ei->block_output(dev, send_length, data, output_page);

	if (!(ei->flags & EI_TXING)) {
		ei->flags |= EI_TXING;
		NS8390_trigger_send(dev, send_length, output_page);
		if (output_page == ei->tx_start_page) {
			ei->tx1 = -1;
			ei->lasttx = -1;
		} else {
			ei->tx2 = -1;
			ei->lasttx = -2;
		}
	} else {
		ei->txqueue++;
	}

	if (ei->tx1 && ei->tx2)
		netif_stop_queue(dev);
	else
		netif_start_queue(dev);

	ei_tx_unlock(dev);

	skb_tx_timestamp(skb);
	dev_kfree_skb(skb);
	dev->stats.tx_bytes += send_length;

	return NETDEV_TX_OK;
}
EXPORT_SYMBOL(ei_start_xmit);

static void ei_count_tx_errors(struct net_device *dev, u8 status)
{
	if (status & TSR_CRS)
		dev->stats.tx_carrier_errors++;
	if (status & TSR_CDH)
		dev->stats.tx_heartbeat_errors++;
	if (status & TSR_OWC)
		dev->stats.tx_window_errors++;
}

/* Starts the other buffer when it holds a frame, else goes idle. */
static void ei_tx_next(struct net_device *dev, s16 *next, int next_page,
		       s16 next_marker, s16 idle_marker)
{
	struct ei_card_state *ei = netdev_priv(dev);

	if (*next > 0) {
		ei->flags |= EI_TXING;
		NS8390_trigger_send(dev, *next, next_page);
		dev->trans_start = jiffies;
		*next = -1;
		ei->lasttx = next_marker;
	} else {
		ei->lasttx = idle_marker;
		ei->flags &= ~EI_TXING;
	}
}

/* A frame has left (or was given up): free its buffer and start the next. */
static void ei_tx_intr(struct net_device *dev)
{
	struct ei_card_state *ei = netdev_priv(dev);
	u8 status = ei_inb(dev, NS_TSR);

	ei_outb(dev, ISR_TX, NS_ISR);
	ei->txqueue--;

	if (ei->tx1 < 0) {
		if (ei->lasttx != 1 && ei->lasttx != -1)
			printk(KERN_ERR "%s: bogus last_tx_buffer %d, tx1=%d\n",
			       ei->name, ei->lasttx, ei->tx1);
		ei->tx1 = 0;
		ei_tx_next(dev, &ei->tx2, ei->tx_start_page + EI_TX_BUF_PAGES,
			   2, 20);
	} else if (ei->tx2 < 0) {
		if (ei->lasttx != 2 && ei->lasttx != -2)
			printk(KERN_ERR "%s: bogus last_tx_buffer %d, tx2=%d\n",
			       ei->name, ei->lasttx, ei->tx2);
		ei->tx2 = 0;
		ei_tx_next(dev, &ei->tx1, ei->tx_start_page, 1, 10);
	}

	/* Statistics after the restart, to keep the wire busy. */
	if (status & TSR_COL)
		dev->stats.collisions++;
	if (status & TSR_PTX) {
		dev->stats.tx_packets++;
	} else {
		dev->stats.tx_errors++;
		if (status & TSR_ABT) {
			dev->stats.tx_aborted_errors++;
			/* an abort means 16 collisions in a row */
			dev->stats.collisions += 16;
		}
		if (status & TSR_FU)
			dev->stats.tx_fifo_errors++;
		ei_count_tx_errors(dev, status);
	}
	netif_wake_queue(dev);
}

/*
 * A transmit error.  An aborted or underrun frame has ended and frees its
 * buffer like a sent one; the others only count.  The error bit is
 * acknowledged in both cases, or the handler would see it again.
 */
static void ei_tx_err(struct net_device *dev)
{
	u8 status = ei_inb(dev, NS_TSR);

	ei_outb(dev, ISR_TX_ERR, NS_ISR);
	if (status & (TSR_ABT | TSR_FU)) {
		ei_tx_intr(dev);
	} else {
		dev->stats.tx_errors++;
		ei_count_tx_errors(dev, status);
	}
}

/* The page after BNRY, with the ring's wrap. */
static u8 ei_next_to_read(struct net_device *dev)
{
	struct ei_card_state *ei = netdev_priv(dev);
	u8 page = ei_inb(dev, NS_BNRY) + 1;

	if (page >= ei->stop_page)
		page = ei->rx_start_page;
	return page;
}

/* A next-page pointer is sane when it lies where the length says. */
static bool ei_next_page_fits(struct net_device *dev, u8 next, u8 expected)
{
	struct ei_card_state *ei = netdev_priv(dev);
	u8 ring_pages = ei->stop_page - ei->rx_start_page;

	return next == expected || next == (u8)(expected + 1) ||
	       next == (u8)(expected - ring_pages) ||
	       next == (u8)(expected + 1 - ring_pages);
}

/* Hands one intact frame to the stack; false when out of memory. */
static bool ei_receive_frame(struct net_device *dev, int pkt_len, int offset,
			     u8 status)
{
	struct ei_card_state *ei = netdev_priv(dev);
	struct sk_buff *skb;

	skb = netdev_alloc_skb(dev, pkt_len + 2);
	if (!skb) {
		dev->stats.rx_dropped++;
		return false;
	}
	/* 2 bytes in front put the IP header on a 16-byte boundary */
	skb_reserve(skb, 2);
	skb_put(skb, pkt_len);
	ei->block_input(dev, pkt_len, skb, offset);
	skb->protocol = eth_type_trans(skb, dev);
	netif_rx(skb);
	dev->stats.rx_packets++;
	dev->stats.rx_bytes += pkt_len;
	if (status & RSR_PHY)
		dev->stats.multicast++;
	return true;
}

/* Takes frames off the receive ring; called with the page lock held. */
static void ei_receive(struct net_device *dev)
{
	struct ei_card_state *ei = netdev_priv(dev);
	struct ei_ring_header hdr;
	int rx_pkt_count = 0;

	while (++rx_pkt_count < EI_RX_BURST) {
		u8 rxing_page, this_frame, next_frame;
		int pkt_len;

		ei_outb(dev, CR_PAGE1, NS_CR);
		rxing_page = ei_inb(dev, NS_CURR);
		ei_outb(dev, CR_PAGE0, NS_CR);

		this_frame = ei_next_to_read(dev);
		/* 0 against 0xFF is a removed card: say nothing then. */
		if (this_frame != ei->current_page &&
		    (this_frame != 0x0 || rxing_page != 0xFF))
			netdev_err(dev,
				   "mismatched read page pointers %2x vs %2x\n",
				   this_frame, ei->current_page);

		if (this_frame == rxing_page)
			break;

		ei->get_header(dev, &hdr, this_frame);
		pkt_len = hdr.count - sizeof(hdr);
		next_frame = this_frame + 1 + (hdr.count >> 8);

		/* A header never written: resynchronise with the controller. */
		if (!ei_next_page_fits(dev, hdr.next, next_frame)) {
			ei->current_page = rxing_page;
			ei_outb(dev, ei->current_page - 1, NS_BNRY);
			dev->stats.rx_errors++;
			continue;
		}

		if (pkt_len < EI_MIN_FRAME || pkt_len > EI_MAX_FRAME) {
			dev->stats.rx_errors++;
			dev->stats.rx_length_errors++;
		} else if ((hdr.status & 0x0F) == RSR_RXOK) {
			if (!ei_receive_frame(dev, pkt_len,
					      (this_frame << 8) + sizeof(hdr),
					      hdr.status))
				break;
		} else {
			dev->stats.rx_errors++;
			if (hdr.status & RSR_FO)
				dev->stats.rx_fifo_errors++;
		}

		next_frame = hdr.next;
		if (next_frame >= ei->stop_page) {
			netdev_notice(dev, "next frame inconsistency, %#2x\n",
				      next_frame);
			next_frame = ei->rx_start_page;
		}
		ei->current_page = next_frame;
		/* BNRY trails the next frame by one page, even below PSTART. */
		ei_outb(dev, next_frame - 1, NS_BNRY);
	}

	ei_outb(dev, ISR_RX | ISR_RX_ERR, NS_ISR);
}

/*
 * The ring is full and the controller stopped receiving.  The recovery
 * the data sheet gives: stop, wait for a frame in flight, clear the
 * remote count, empty the ring in loopback, and resend a transmission
 * the stop cut off.
 */
static void ei_rx_overrun(struct net_device *dev)
{
	bool was_txing, must_resend = false;

	was_txing = ei_inb(dev, NS_CR) & CR_TXP;
	ei_outb(dev, CR_PAGE0_STOP, NS_CR);
	dev->stats.rx_over_errors++;

	mdelay(EI_OVERRUN_WAIT_MS);

	ei_outb(dev, 0x00, NS_RBCR0);
	ei_outb(dev, 0x00, NS_RBCR1);

	/* Neither completion bit: the stop cut the frame off. */
	if (was_txing)
		must_resend = !(ei_inb(dev, NS_ISR) & (ISR_TX | ISR_TX_ERR));

	ei_outb(dev, TCR_LOOPBACK, NS_TCR);
	ei_outb(dev, CR_PAGE0_START, NS_CR);

	ei_receive(dev);
	ei_outb(dev, ISR_OVER, NS_ISR);

	ei_outb(dev, TCR_NORMAL, NS_TCR);
	if (must_resend)
		ei_outb(dev, CR_TRANSMIT, NS_CR);
}

static void ei_read_counters(struct net_device *dev)
{
	dev->stats.rx_frame_errors += ei_inb(dev, NS_CNTR0);
	dev->stats.rx_crc_errors += ei_inb(dev, NS_CNTR1);
	dev->stats.rx_missed_errors += ei_inb(dev, NS_CNTR2);
}

/* One pass over the pending interrupt causes. */
static void ei_service(struct net_device *dev, u8 interrupts)
{
	if (interrupts & ISR_OVER)
		ei_rx_overrun(dev);
	else if (interrupts & (ISR_RX | ISR_RX_ERR))
		ei_receive(dev);

	if (interrupts & ISR_TX)
		ei_tx_intr(dev);
	else if (interrupts & ISR_TX_ERR)
		ei_tx_err(dev);

	if (interrupts & ISR_COUNTERS) {
		ei_read_counters(dev);
		ei_outb(dev, ISR_COUNTERS, NS_ISR);
	}

	/* Remote DMA completions are the card driver's; just clear them. */
	if (interrupts & ISR_RDC)
		ei_outb(dev, ISR_RDC, NS_ISR);
}

static irqreturn_t __ei_interrupt(struct net_device *dev)
{
	struct ei_card_state *ei = netdev_priv(dev);
	int nr_serviced = 0;
	u8 interrupts;

	spin_lock(&ei->page_lock);

	if (ei->flags & EI_IRQLOCK) {
		/* The transmit path masked the controller; this is not ours. */
		netdev_err(dev,
			   "Interrupted while interrupts are masked! isr=%#2x "
			   "imr=%#2x\n",
			   ei_inb(dev, NS_ISR), ei_inb(dev, NS_IMR));
		spin_unlock(&ei->page_lock);
		return IRQ_NONE;
	}

	ei_outb(dev, CR_PAGE0, NS_CR);

	while ((interrupts = ei_inb(dev, NS_ISR)) != 0 &&
	       ++nr_serviced < EI_MAX_SERVICE) {
		if (!netif_running(dev)) {
			netdev_warn(dev, "interrupt from stopped card\n");
			ei_outb(dev, interrupts, NS_ISR);
			interrupts = 0;
			break;
		}
		ei_service(dev, interrupts);
		ei_outb(dev, CR_PAGE0_START, NS_CR);
	}

	if (interrupts) {
		ei_outb(dev, CR_PAGE0_START, NS_CR);
		/* 0xFF is what a removed card reads as: no warning for it. */
		if (interrupts != 0xFF)
			netdev_warn(
			    dev, "Too much work at interrupt, status %#2.2x\n",
			    interrupts);
		ei_outb(dev, ISR_ALL, NS_ISR);
	}

	spin_unlock(&ei->page_lock);
	return IRQ_RETVAL(nr_serviced > 0);
}

/**
 * ei_interrupt - interrupt handler of the card
 * @irq: interrupt line
 * @dev_id: the network device
 *
 * Returns IRQ_HANDLED when the controller had something pending.
 */
irqreturn_t ei_interrupt(int irq, void *dev_id)
{
	return __ei_interrupt(dev_id);
}
EXPORT_SYMBOL(ei_interrupt);

/**
 * ei_poll - run the interrupt handler with the line masked (netpoll)
 * @dev: network device
 */
void ei_poll(struct net_device *dev)
{
	disable_irq(dev->irq);
	__ei_interrupt(dev);
	enable_irq(dev->irq);
}
EXPORT_SYMBOL(ei_poll);

/**
 * ei_get_stats - device statistics, with the controller's error counters
 * @dev: network device
 */
struct net_device_stats *ei_get_stats(struct net_device *dev)
{
	struct ei_card_state *ei = netdev_priv(dev);
	unsigned long flags;

	/* A stopped card may not be there to read. */
	if (!netif_running(dev))
		return &dev->stats;

	spin_lock_irqsave(&ei->page_lock, flags);
	ei_read_counters(dev);
	spin_unlock_irqrestore(&ei->page_lock, flags);

	return &dev->stats;
}
EXPORT_SYMBOL(ei_get_stats);

/* Hash filter bit of each multicast address: top 6 bits of the CRC. */
static void make_mc_bits(u8 *bits, struct net_device *dev)
{
	struct netdev_hw_addr *ha;

	netdev_for_each_mc_addr(ha, dev)
	{
		u32 crc = bitrev32(crc32_le(~0, ha->addr, ETH_ALEN));
		u32 index = crc >> 26;

		bits[index >> 3] |= 1 << (index & 7);
	}
}

/* Loads the multicast filter and receive mode; page lock held. */
static void do_set_multicast_list(struct net_device *dev)
{
	struct ei_card_state *ei = netdev_priv(dev);
	int i;

	if (!(dev->flags & (IFF_PROMISC | IFF_ALLMULTI))) {
		memset(ei->mcfilter, 0, sizeof(ei->mcfilter));
		if (!netdev_mc_empty(dev))
			make_mc_bits(ei->mcfilter, dev);
	} else {
		memset(ei->mcfilter, 0xFF, sizeof(ei->mcfilter));
	}

	/* Accept no multicast while the filter is rewritten. */
	if (netif_running(dev))
		ei_outb(dev, RCR_BROADCAST, NS_RCR);
	ei_outb(dev, CR_PAGE1, NS_CR);
	for (i = 0; i < sizeof(ei->mcfilter); i++)
		ei_outb(dev, ei->mcfilter[i], NS_MAR0 + i);
	ei_outb(dev, CR_PAGE0, NS_CR);

	if (dev->flags & IFF_PROMISC)
		ei_outb(dev, RCR_BROADCAST | RCR_MULTICAST | RCR_PROMISC,
			NS_RCR);
	else if (dev->flags & IFF_ALLMULTI || !netdev_mc_empty(dev))
		ei_outb(dev, RCR_BROADCAST | RCR_MULTICAST, NS_RCR);
	else
		ei_outb(dev, RCR_BROADCAST, NS_RCR);
}

/**
 * ei_set_multicast_list - apply the device's receive mode
 * @dev: network device
 */
void ei_set_multicast_list(struct net_device *dev)
{
	struct ei_card_state *ei = netdev_priv(dev);
	unsigned long flags;

	spin_lock_irqsave(&ei->page_lock, flags);
	do_set_multicast_list(dev);
	spin_unlock_irqrestore(&ei->page_lock, flags);
}
EXPORT_SYMBOL(ei_set_multicast_list);

const struct net_device_ops ei_netdev_ops = {
    .ndo_open = ei_open,
    .ndo_stop = ei_close,
    .ndo_start_xmit = ei_start_xmit,
    .ndo_tx_timeout = ei_tx_timeout,
    .ndo_get_stats = ei_get_stats,
    .ndo_set_rx_mode = ei_set_multicast_list,
    .ndo_validate_addr = eth_validate_addr,
    .ndo_set_mac_address = eth_mac_addr,
    .ndo_change_mtu = eth_change_mtu,
    .ndo_poll_controller = ei_poll,
};
EXPORT_SYMBOL(ei_netdev_ops);

static void ethdev_setup(struct net_device *dev)
{
	struct ei_card_state *ei = netdev_priv(dev);

	ether_setup(dev);
	spin_lock_init(&ei->page_lock);
}

struct net_device *__alloc_ei_netdev(int size)
{
	struct net_device *dev;

	dev = alloc_netdev_mqs(sizeof(struct ei_card_state) + size, "eth%d",
			       ethdev_setup, 1, 1);
	if (dev)
		dev->netdev_ops = &ei_netdev_ops;
	return dev;
}
EXPORT_SYMBOL(__alloc_ei_netdev);

/*
 * Programs the controller in the order the data sheet asks: stopped, in
 * monitor and loopback mode until the ring and address are set; with
 * @start it then runs, transmits and receives.
 */
static void __NS8390_init(struct net_device *dev, int start)
{
	struct ei_card_state *ei = netdev_priv(dev);
	u8 dcr = DCR_BASE;
	int i;

	if (ei->flags & EI_WORD16) {
		dcr |= DCR_WTS;
		if (ei->flags & EI_BIGENDIAN)
			dcr |= DCR_BOS;
	}

	ei_outb(dev, CR_PAGE0_STOP, NS_CR);
	ei_outb(dev, dcr, NS_DCR);
	ei_outb(dev, 0x00, NS_RBCR0);
	ei_outb(dev, 0x00, NS_RBCR1);
	ei_outb(dev, RCR_MONITOR, NS_RCR);
	ei_outb(dev, TCR_LOOPBACK, NS_TCR);
	ei_outb(dev, ei->tx_start_page, NS_TPSR);
	ei->tx1 = ei->tx2 = 0;

	ei_outb(dev, ei->rx_start_page, NS_PSTART);
	ei_outb(dev, ei->stop_page - 1, NS_BNRY);
	ei->current_page = ei->rx_start_page;
	ei_outb(dev, ei->stop_page, NS_PSTOP);
	ei_outb(dev, 0xFF, NS_ISR);
	ei_outb(dev, 0x00, NS_IMR);

	ei_outb(dev, CR_PAGE1_STOP, NS_CR);
	for (i = 0; i < ETH_ALEN; i++)
		ei_outb(dev, dev->dev_addr[i], NS_PAR0 + i);
	ei_outb(dev, ei->rx_start_page, NS_CURR);
	ei_outb(dev, CR_PAGE0_STOP, NS_CR);

	ei->flags &= ~EI_TXING;

	if (start) {
		ei_outb(dev, 0xFF, NS_ISR);
		ei_outb(dev, ISR_ALL, NS_IMR);
		ei_outb(dev, CR_PAGE0_START, NS_CR);
		ei_outb(dev, TCR_NORMAL, NS_TCR);
		/* Receive only once the controller runs. */
		ei_outb(dev, RCR_BROADCAST, NS_RCR);
		do_set_multicast_list(dev);
	}
}

/* Starts sending @length bytes from @start_page; page lock held. */
static void NS8390_trigger_send(struct net_device *dev, unsigned int length,
				int start_page)
{
	ei_outb(dev, CR_PAGE0, NS_CR);

	if (ei_inb(dev, NS_CR) & CR_TXP) {
		netdev_warn(
		    dev, "trigger_send() called with the transmitter busy\n");
		return;
	}
	ei_outb(dev, length & 0xff, NS_TBCR0);
	ei_outb(dev, length >> 8, NS_TBCR1);
	ei_outb(dev, start_page, NS_TPSR);
	ei_outb(dev, CR_TRANSMIT, NS_CR);
}

/**
 * NS8390_init - initialise the controller
 * @dev: network device
 * @start: also start it receiving and transmitting
 */
void NS8390_init(struct net_device *dev, int start)
{
	__NS8390_init(dev, start);
}
EXPORT_SYMBOL(NS8390_init);

static int __init ns8390_module_init(void) { return 0; }

static void __exit ns8390_module_exit(void) {}

module_init(ns8390_module_init);
module_exit(ns8390_module_exit);
MODULE_LICENSE("GPL");
