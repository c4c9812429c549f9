/*
 * Simulated NS8390 controller and the card around it.
 *
 * The controller follows the data sheet, not the core's code: the command
 * register's PS1-PS0 bits select the page the other offsets address; STA
 * starts the controller and clears ISR bit 0x80 (RST), STP stops it, sets
 * RST and cuts a transmission in progress; TXP starts sending TBCR bytes
 * from page TPSR and reads back set until the transmission ends.  Page 0
 * reads return TSR, the tally counters (cleared by reading) and ISR where
 * writes program TPSR, TCR, DCR and IMR.  Writing ones to ISR clears those
 * bits; IMR only decides whether the interrupt line is asserted.  BNRY is
 * kept as written.  Received frames go to the ring at CURR, each behind a
 * 4-byte header, wrapping from PSTOP back to PSTART; the ring is full when
 * a frame would reach the page BNRY names.
 */
#include <asm/io.h>
#include <linux/crc32.h>
#include <linux/etherdevice.h>
#include <linux/interrupt.h>
#include <linux/kernel.h>
#include <linux/netdevice.h>
#include <linux/slab.h>
#include <linux/string.h>

#include "8390.h"
#include "internal.h"
#include "sim_kernel.h"
#include "sim_ns8390.h"

#define NS_REGS 16
#define NS_MEM_PAGES 256
#define NS_PAGE 256
#define NS_MAX_WRITES 4096
#define NS_MAX_TX 16
#define NS_MAX_FRAME 2048

#define CR_STP 0x01
#define CR_STA 0x02
#define CR_TXP 0x04
#define CR_PS_SHIFT 6

#define ISR_PRX 0x01
#define ISR_PTX 0x02
#define ISR_TXE 0x08
#define ISR_OVW 0x10
#define ISR_CNT 0x20
#define ISR_RST 0x80

#define TSR_PTX 0x01
#define TSR_ABT 0x08
#define TSR_FU 0x20

#define RCR_AB 0x04
#define RCR_AM 0x08
#define RCR_PRO 0x10
#define RCR_MON 0x20
#define TCR_LB_MASK 0x06

#define RSR_PRX 0x01
#define RSR_PHY 0x20

struct tx_frame {
	int len;
	u8 page;
	u8 data[NS_MAX_FRAME];
};

struct ns8390card {
	struct ns8390card_config cfg;
	struct net_device *dev;
	int resets;

	/* controller */
	u8 cr; /* page and remote-DMA bits as written */
	bool started;
	bool transmitting;
	u8 tx_page;
	u16 tx_len;
	u8 pstart, pstop, bnry, tpsr, tbcr0, tbcr1;
	u8 rbcr0, rbcr1, rsar0, rsar1, rcr, tcr, dcr, imr;
	u8 isr, tsr, rsr, curr;
	u8 par[6], mar[8], cntr[3];
	u8 sticky_isr;
	bool isr_ff;
	bool check_lock;

	u8 mem[NS_MEM_PAGES * NS_PAGE];

	struct ns8390sim_write writes[NS_MAX_WRITES];
	int nr_writes;
	struct tx_frame tx[NS_MAX_TX];
	int nr_tx;
	int tx_cut;
};

static struct ns8390card *card_of(struct net_device *dev)
{
	struct ei_card_state *ei = netdev_priv(dev);

	return *(struct ns8390card **)(ei + 1);
}

static void check_locked(struct ns8390card *c, const char *what,
			 unsigned int offset)
{
	struct ei_card_state *ei = netdev_priv(c->dev);

	if (c->check_lock && !spin_is_locked(&ei->page_lock))
		shim_fault("NS8390 %s of offset 0x%x without the page lock",
			   what, offset);
}

static int page_of(const struct ns8390card *c) { return c->cr >> CR_PS_SHIFT; }

/* Transmitter */

static void tx_start(struct ns8390card *c)
{
	if (!c->started) {
		shim_fault("NS8390 transmit command while stopped");
		return;
	}
	if (c->transmitting) {
		shim_fault("NS8390 transmit command while transmitting");
		return;
	}
	c->transmitting = true;
	c->tx_page = c->tpsr;
	c->tx_len = c->tbcr0 | c->tbcr1 << 8;
}

static void command_write(struct ns8390card *c, u8 value)
{
	c->cr = value & ~(CR_STP | CR_STA | CR_TXP);
	if (value & CR_STP) {
		c->started = false;
		c->isr |= ISR_RST;
		if (c->transmitting) {
			c->transmitting = false;
			c->tx_cut++;
		}
	}
	if (value & CR_STA) {
		c->started = true;
		c->isr &= ~ISR_RST;
	}
	if (value & CR_TXP)
		tx_start(c);
}

static u8 command_read(const struct ns8390card *c)
{
	return c->cr | (c->transmitting ? CR_TXP : 0) |
	       (c->started ? CR_STA : CR_STP);
}

static void page0_write(struct ns8390card *c, unsigned int off, u8 v)
{
	switch (off) {
	case 0x01:
		c->pstart = v;
		break;
	case 0x02:
		c->pstop = v;
		break;
	case 0x03:
		c->bnry = v;
		break;
	case 0x04:
		c->tpsr = v;
		break;
	case 0x05:
		c->tbcr0 = v;
		break;
	case 0x06:
		c->tbcr1 = v;
		break;
	/* RST reflects the controller's state and cannot be written. */
	case 0x07:
		c->isr &= ~(v & 0x7f) | c->sticky_isr;
		break;
	case 0x08:
		c->rsar0 = v;
		break;
	case 0x09:
		c->rsar1 = v;
		break;
	case 0x0a:
		c->rbcr0 = v;
		break;
	case 0x0b:
		c->rbcr1 = v;
		break;
	case 0x0c:
		c->rcr = v;
		break;
	case 0x0d:
		c->tcr = v;
		break;
	case 0x0e:
		c->dcr = v;
		break;
	case 0x0f:
		c->imr = v & 0x7f;
		break;
	}
}

static u8 read_counter(struct ns8390card *c, int i)
{
	u8 v = c->cntr[i];

	c->cntr[i] = 0;
	return v;
}

static u8 page0_read(struct ns8390card *c, unsigned int off)
{
	switch (off) {
	case 0x03:
		return c->bnry;
	case 0x04:
		return c->tsr;
	case 0x07:
		return c->isr_ff ? 0xff : c->isr;
	case 0x0c:
		return c->rsr;
	case 0x0d:
		return read_counter(c, 0);
	case 0x0e:
		return read_counter(c, 1);
	case 0x0f:
		return read_counter(c, 2);
	default:
		return 0;
	}
}

static void page1_write(struct ns8390card *c, unsigned int off, u8 v)
{
	if (off >= 0x01 && off <= 0x06)
		c->par[off - 1] = v;
	else if (off == 0x07)
		c->curr = v;
	else
		c->mar[off - 8] = v;
}

static u8 page1_read(struct ns8390card *c, unsigned int off)
{
	if (off >= 0x01 && off <= 0x06)
		return c->par[off - 1];
	if (off == 0x07)
		return c->curr;
	return c->mar[off - 8];
}

static void reg_write(void *ctx, unsigned int off, u8 value)
{
	struct ns8390card *c = ctx;
	int page = off ? page_of(c) : 0;

	check_locked(c, "write", off);
	if (c->nr_writes < NS_MAX_WRITES) {
		struct ns8390sim_write *w = &c->writes[c->nr_writes++];

		w->page = page;
		w->offset = off;
		w->value = value;
		w->time_ns = sim_clock_ns();
	}
	if (off == 0)
		command_write(c, value);
	else if (page == 0)
		page0_write(c, off, value);
	else if (page == 1)
		page1_write(c, off, value);
	else
		shim_fault("NS8390 write to page %d offset 0x%x", page, off);
}

static u8 reg_read(void *ctx, unsigned int off)
{
	struct ns8390card *c = ctx;
	int page = page_of(c);

	check_locked(c, "read", off);
	if (off == 0)
		return command_read(c);
	if (page == 0)
		return page0_read(c, off);
	if (page == 1)
		return page1_read(c, off);
	shim_fault("NS8390 read of page %d offset 0x%x", page, off);
	return 0;
}

static const struct shim_io_ops ns8390_io = {
    .read = reg_read,
    .write = reg_write,
};

/* Receive ring */

static unsigned int ring_wrap(const struct ns8390card *c, unsigned int addr)
{
	if (addr >= c->pstop * NS_PAGE)
		addr -= (c->pstop - c->pstart) * NS_PAGE;
	return addr;
}

static void ring_copy_in(struct ns8390card *c, unsigned int addr,
			 const u8 *data, size_t len)
{
	size_t i;

	for (i = 0; i < len; i++)
		c->mem[ring_wrap(c, addr + i)] = data[i];
}

static u8 ring_advance(const struct ns8390card *c, u8 page, unsigned int n)
{
	unsigned int p = page + n;

	if (p >= c->pstop)
		p -= c->pstop - c->pstart;
	return (u8)p;
}

static bool address_accepted(const struct ns8390card *c, const u8 *dest)
{
	u32 crc;
	int index;

	if (c->rcr & RCR_PRO)
		return true;
	if (is_broadcast_ether_addr(dest))
		return c->rcr & RCR_AB;
	if (is_multicast_ether_addr(dest)) {
		if (!(c->rcr & RCR_AM))
			return false;
		/* The hash is the top 6 bits of the CRC, sent order. */
		crc = bitrev32(crc32_le(~0u, dest, ETH_ALEN));
		index = crc >> 26;
		return c->mar[index >> 3] & (1 << (index & 7));
	}
	return !memcmp(dest, c->par, ETH_ALEN);
}

/* True when @pages pages from CURR would reach the page BNRY names. */
static bool ring_full(const struct ns8390card *c, unsigned int pages)
{
	u8 boundary = c->bnry < c->pstart ? c->pstop - 1 : c->bnry;
	unsigned int i;

	for (i = 0; i < pages; i++)
		if (ring_advance(c, c->curr, i) == boundary)
			return true;
	return false;
}

int ns8390sim_receive(struct ns8390card *c, const void *frame, size_t len)
{
	const u8 *bytes = frame;
	unsigned int count = len + 4,
		     pages = (4 + count + NS_PAGE - 1) / NS_PAGE;
	unsigned int addr = c->curr * NS_PAGE;
	u8 hdr[4], fcs[4];
	u32 crc;

	if (!c->started || (c->rcr & RCR_MON) || (c->tcr & TCR_LB_MASK) ||
	    len < ETH_HLEN || !address_accepted(c, bytes))
		return -1;
	if (ring_full(c, pages)) {
		c->isr |= ISR_OVW;
		return -2;
	}
	c->rsr = RSR_PRX | (is_multicast_ether_addr(bytes) ? RSR_PHY : 0);
	crc = ~crc32_le(~0u, bytes, len);
	fcs[0] = crc;
	fcs[1] = crc >> 8;
	fcs[2] = crc >> 16;
	fcs[3] = crc >> 24;
	hdr[0] = c->rsr;
	hdr[1] = ring_advance(c, c->curr, pages);
	hdr[2] = count & 0xff;
	hdr[3] = count >> 8;
	ring_copy_in(c, addr, hdr, 4);
	ring_copy_in(c, addr + 4, bytes, len);
	ring_copy_in(c, addr + 4 + len, fcs, 4);
	c->curr = hdr[1];
	c->isr |= ISR_PRX;
	return 0;
}

void ns8390sim_put_frame(struct ns8390card *c, unsigned char status,
			 unsigned char next, unsigned short count,
			 const void *data, size_t len, unsigned char curr_after)
{
	unsigned int addr = c->curr * NS_PAGE;
	u8 hdr[4] = {status, next, count & 0xff, count >> 8};

	ring_copy_in(c, addr, hdr, 4);
	ring_copy_in(c, addr + 4, data, len);
	c->curr = curr_after;
	c->isr |= ISR_PRX;
}

/* Card callbacks */

static void card_reset(struct net_device *dev)
{
	struct ns8390card *c = card_of(dev);

	c->resets++;
	/* A hardware reset leaves the controller stopped. */
	c->started = false;
	c->transmitting = false;
	c->isr = ISR_RST;
}

static void card_get_header(struct net_device *dev, struct ei_ring_header *hdr,
			    int ring_page)
{
	struct ns8390card *c = card_of(dev);
	const u8 *p = &c->mem[ring_page * NS_PAGE];

	hdr->status = p[0];
	hdr->next = p[1];
	hdr->count = p[2] | p[3] << 8;
}

static void card_block_output(struct net_device *dev, int count,
			      const unsigned char *data, int start_page)
{
	struct ns8390card *c = card_of(dev);

	if (start_page * NS_PAGE + count > (int)sizeof(c->mem)) {
		shim_fault("NS8390 card: output past card memory");
		return;
	}
	memcpy(&c->mem[start_page * NS_PAGE], data, count);
}

/* Reads @count bytes at @ring_offset into @skb, wrapping at the ring end. */
static void card_block_input(struct net_device *dev, int count,
			     struct sk_buff *skb, int ring_offset)
{
	struct ns8390card *c = card_of(dev);
	struct ei_card_state *ei = netdev_priv(dev);
	unsigned int ring_end = ei->stop_page * NS_PAGE;
	unsigned int first = count;

	if (skb->len < (unsigned int)count) {
		shim_fault("NS8390 card: %d bytes into a %u-byte buffer", count,
			   skb->len);
		return;
	}
	if (ring_offset + count > ring_end)
		first = ring_end - ring_offset;
	memcpy(skb->data, &c->mem[ring_offset], first);
	memcpy(skb->data + first, &c->mem[ei->rx_start_page * NS_PAGE],
	       count - first);
}

/* Test control */

struct ns8390card_config ns8390card_default_config(void)
{
	struct ns8390card_config cfg;
	static const u8 mac[6] = {0x00, 0x00, 0xc0, 0x12, 0x34, 0x56};

	memset(&cfg, 0, sizeof(cfg));
	cfg.base = 0x300;
	cfg.irq = 9;
	cfg.tx_start_page = 0x40;
	cfg.rx_start_page = 0x40 + EI_TX_PAGES;
	cfg.stop_page = 0x80;
	memcpy(cfg.mac, mac, 6);
	return cfg;
}

struct ns8390card *ns8390card_create(const struct ns8390card_config *config)
{
	struct ns8390card *c;
	struct ei_card_state *ei;
	struct net_device *dev;

	dev = __alloc_ei_netdev(sizeof(struct ns8390card *));
	if (!dev)
		return NULL;
	c = libc_calloc(1, sizeof(*c));
	c->cfg = *config;
	c->dev = dev;
	ei = netdev_priv(dev);
	*(struct ns8390card **)(ei + 1) = c;
	strlcpy(dev->name, "eth0", sizeof(dev->name));
	dev->base_addr = config->base;
	dev->irq = config->irq;
	memcpy(dev->dev_addr, config->mac, ETH_ALEN);
	ei->name = "simcard";
	ei->reset = card_reset;
	ei->get_header = card_get_header;
	ei->block_output = card_block_output;
	ei->block_input = card_block_input;
	ei->tx_start_page = config->tx_start_page;
	ei->rx_start_page = config->rx_start_page;
	ei->stop_page = config->stop_page;
	if (config->word16)
		ei->flags |= EI_WORD16;
	if (config->bigendian)
		ei->flags |= EI_BIGENDIAN;
	c->isr = ISR_RST;
	shim_io_map(config->base, NS_REGS, &ns8390_io, c);
	/* The probe: initialise without start, before interrupts are hooked. */
	NS8390_init(dev, 0);
	c->check_lock = true;
	return c;
}

void ns8390card_destroy(struct ns8390card *c)
{
	struct sk_buff *skb;

	if (!c)
		return;
	while ((skb = shim_netif_rx_pop()))
		consume_skb(skb);
	shim_io_unmap(c->cfg.base);
	free_netdev(c->dev);
	libc_free(c);
}

void ns8390card_init(struct ns8390card *c, int start)
{
	bool armed = c->check_lock;

	c->check_lock = false;
	NS8390_init(c->dev, start);
	c->check_lock = armed;
}

int ns8390card_open(struct ns8390card *c)
{
	int ret;

	/* dev_open marks the device running before calling ndo_open. */
	c->dev->state |= 1UL << __LINK_STATE_START;
	ret = c->dev->netdev_ops->ndo_open(c->dev);
	if (ret)
		c->dev->state &= ~(1UL << __LINK_STATE_START);
	return ret;
}

int ns8390card_close(struct ns8390card *c)
{
	int ret = c->dev->netdev_ops->ndo_stop(c->dev);

	c->dev->state &= ~(1UL << __LINK_STATE_START);
	return ret;
}

int ns8390card_xmit(struct ns8390card *c, const void *frame, size_t len)
{
	struct sk_buff *skb = __netdev_alloc_skb(c->dev, len, GFP_KERNEL);
	netdev_tx_t ret;

	if (!skb)
		return -ENOMEM;
	memcpy(skb_put(skb, len), frame, len);
	ret = c->dev->netdev_ops->ndo_start_xmit(skb, c->dev);
	if (ret == NETDEV_TX_BUSY)
		consume_skb(skb);
	return ret;
}

int ns8390card_interrupt(struct ns8390card *c)
{
	irqreturn_t ret;

	sim_irq_enter();
	ret = ei_interrupt(c->dev->irq, c->dev);
	sim_irq_exit();
	return ret == IRQ_HANDLED;
}

void ns8390card_poll(struct ns8390card *c)
{
	c->dev->netdev_ops->ndo_poll_controller(c->dev);
}

void ns8390card_tx_timeout(struct ns8390card *c)
{
	c->dev->netdev_ops->ndo_tx_timeout(c->dev);
}

void ns8390card_set_rx_mode(struct ns8390card *c, int promisc, int allmulti,
			    const unsigned char (*mc)[6], int count)
{
	int i;

	c->dev->flags &= ~(IFF_PROMISC | IFF_ALLMULTI);
	if (promisc)
		c->dev->flags |= IFF_PROMISC;
	if (allmulti)
		c->dev->flags |= IFF_ALLMULTI;
	dev_mc_flush(c->dev);
	for (i = 0; i < count; i++)
		dev_mc_add(c->dev, mc[i]);
	c->dev->netdev_ops->ndo_set_rx_mode(c->dev);
}

void ns8390card_get_stats(struct ns8390card *c, struct ns8390card_stats *out)
{
	const struct net_device_stats *s =
	    c->dev->netdev_ops->ndo_get_stats(c->dev);

	out->rx_packets = s->rx_packets;
	out->tx_packets = s->tx_packets;
	out->rx_bytes = s->rx_bytes;
	out->tx_bytes = s->tx_bytes;
	out->rx_errors = s->rx_errors;
	out->tx_errors = s->tx_errors;
	out->rx_dropped = s->rx_dropped;
	out->multicast = s->multicast;
	out->collisions = s->collisions;
	out->rx_length_errors = s->rx_length_errors;
	out->rx_over_errors = s->rx_over_errors;
	out->rx_crc_errors = s->rx_crc_errors;
	out->rx_frame_errors = s->rx_frame_errors;
	out->rx_fifo_errors = s->rx_fifo_errors;
	out->rx_missed_errors = s->rx_missed_errors;
	out->tx_aborted_errors = s->tx_aborted_errors;
	out->tx_carrier_errors = s->tx_carrier_errors;
	out->tx_fifo_errors = s->tx_fifo_errors;
	out->tx_heartbeat_errors = s->tx_heartbeat_errors;
	out->tx_window_errors = s->tx_window_errors;
}

int ns8390card_queue_stopped(struct ns8390card *c)
{
	return netif_queue_stopped(c->dev);
}

unsigned long ns8390card_trans_start(struct ns8390card *c)
{
	return c->dev->trans_start;
}

int ns8390card_watchdog(struct ns8390card *c) { return c->dev->watchdog_timeo; }

int ns8390card_resets(struct ns8390card *c) { return c->resets; }

unsigned int ns8390card_irq(struct ns8390card *c) { return c->dev->irq; }

const char *ns8390card_name(struct ns8390card *c) { return c->dev->name; }

void ns8390card_tx_state(struct ns8390card *c, int *tx1, int *tx2, int *lasttx)
{
	struct ei_card_state *ei = netdev_priv(c->dev);

	*tx1 = ei->tx1;
	*tx2 = ei->tx2;
	*lasttx = ei->lasttx;
}

int ns8390card_interface_num(struct ns8390card *c)
{
	struct ei_card_state *ei = netdev_priv(c->dev);

	return ei->interface_num;
}

void ns8390card_set_irqlock(struct ns8390card *c, int on)
{
	struct ei_card_state *ei = netdev_priv(c->dev);

	if (on)
		ei->flags |= EI_IRQLOCK;
	else
		ei->flags &= ~EI_IRQLOCK;
}

int ns8390card_rx_count(struct ns8390card *c) { return shim_netif_rx_count(); }

int ns8390card_rx_pop(struct ns8390card *c, unsigned char *buf, size_t size,
		      unsigned short *protocol)
{
	struct sk_buff *skb = shim_netif_rx_pop();
	int len;

	if (!skb)
		return -1;
	/* eth_type_trans pulled the header; the frame starts at the MAC. */
	len = skb->tail - skb->mac_header;
	memcpy(buf, skb->mac_header, min_t(size_t, len, size));
	*protocol = ((u8 *)&skb->protocol)[0] << 8 | ((u8 *)&skb->protocol)[1];
	consume_skb(skb);
	return len;
}

unsigned int ns8390sim_read_reg(struct ns8390card *c, enum ns8390sim_reg reg)
{
	switch (reg) {
	case NS8390_CR:
		return command_read(c);
	case NS8390_PSTART:
		return c->pstart;
	case NS8390_PSTOP:
		return c->pstop;
	case NS8390_BNRY:
		return c->bnry;
	case NS8390_TPSR:
		return c->tpsr;
	case NS8390_TBCR:
		return c->tbcr0 | c->tbcr1 << 8;
	case NS8390_ISR:
		return c->isr;
	case NS8390_RCR:
		return c->rcr;
	case NS8390_TCR:
		return c->tcr;
	case NS8390_DCR:
		return c->dcr;
	case NS8390_IMR:
		return c->imr;
	case NS8390_CURR:
		return c->curr;
	case NS8390_TSR:
		return c->tsr;
	}
	return 0;
}

unsigned char ns8390sim_par(struct ns8390card *c, int index)
{
	return c->par[index];
}

unsigned char ns8390sim_mar(struct ns8390card *c, int index)
{
	return c->mar[index];
}

int ns8390sim_irq_asserted(struct ns8390card *c)
{
	return (c->isr & c->imr & 0x7f) != 0;
}

int ns8390sim_writes(struct ns8390card *c, struct ns8390sim_write *out, int max)
{
	int i;

	for (i = 0; i < c->nr_writes && i < max; i++)
		out[i] = c->writes[i];
	return c->nr_writes;
}

void ns8390sim_clear_writes(struct ns8390card *c) { c->nr_writes = 0; }

void ns8390sim_raise(struct ns8390card *c, unsigned char bits)
{
	c->isr |= bits;
}

void ns8390sim_stick_isr(struct ns8390card *c, unsigned char bits)
{
	c->sticky_isr = bits;
	c->isr |= bits;
}

void ns8390sim_isr_reads_ff(struct ns8390card *c, int on) { c->isr_ff = on; }

void ns8390sim_set_counters(struct ns8390card *c, unsigned char c0,
			    unsigned char c1, unsigned char c2)
{
	c->cntr[0] = c0;
	c->cntr[1] = c1;
	c->cntr[2] = c2;
	c->isr |= ISR_CNT;
}

int ns8390sim_tx_busy(struct ns8390card *c) { return c->transmitting; }

void ns8390sim_complete_tx(struct ns8390card *c, unsigned char tsr)
{
	struct tx_frame *f;

	if (!c->transmitting) {
		shim_fault(
		    "NS8390 test completes a transmission never started");
		return;
	}
	c->transmitting = false;
	c->tsr = tsr;
	if (c->nr_tx < NS_MAX_TX && c->tx_len <= NS_MAX_FRAME) {
		f = &c->tx[c->nr_tx++];
		f->len = c->tx_len;
		f->page = c->tx_page;
		memcpy(f->data, &c->mem[c->tx_page * NS_PAGE], c->tx_len);
	}
	if (tsr & TSR_PTX)
		c->isr |= ISR_PTX;
	if (tsr & (TSR_ABT | TSR_FU))
		c->isr |= ISR_TXE;
}

int ns8390sim_tx_count(struct ns8390card *c) { return c->nr_tx; }

int ns8390sim_tx_frame(struct ns8390card *c, int index, unsigned char *buf,
		       size_t size, unsigned char *start_page)
{
	const struct tx_frame *f;

	if (index < 0 || index >= c->nr_tx)
		return -1;
	f = &c->tx[index];
	memcpy(buf, f->data, min_t(size_t, f->len, size));
	if (start_page)
		*start_page = f->page;
	return f->len;
}

int ns8390sim_tx_cut(struct ns8390card *c) { return c->tx_cut; }

void ns8390sim_check_lock(struct ns8390card *c, int on) { c->check_lock = on; }
