/*
 * Socket buffers: one linear data area with headroom, as the drivers here
 * use them.  Buffers are counted allocations; freeing one twice or handing
 * the stack a freed one is a fault.
 */
#ifndef _SHIM_LINUX_SKBUFF_H
#define _SHIM_LINUX_SKBUFF_H

#include <linux/gfp.h>
#include <linux/list.h>
#include <linux/types.h>

struct net_device;

#define PACKET_HOST 0
#define PACKET_BROADCAST 1
#define PACKET_MULTICAST 2
#define PACKET_OTHERHOST 3

#define NET_SKB_PAD 32

struct sk_buff {
	struct list_head list;
	struct net_device *dev;
	unsigned int len;
	unsigned char *head;
	unsigned char *data;
	unsigned char *tail;
	unsigned char *end;
	unsigned char *mac_header;
	__be16 protocol;
	u8 pkt_type;
	unsigned int magic;
};

struct sk_buff *__netdev_alloc_skb(struct net_device *dev, unsigned int length,
				   gfp_t gfp_mask);
#define netdev_alloc_skb(dev, length)                                          \
	__netdev_alloc_skb(dev, length, GFP_ATOMIC)
#define dev_alloc_skb(length) __netdev_alloc_skb(NULL, length, GFP_ATOMIC)

void consume_skb(struct sk_buff *skb);
void kfree_skb(struct sk_buff *skb);
#define dev_kfree_skb(skb) consume_skb(skb)
#define dev_kfree_skb_any(skb) consume_skb(skb)
#define dev_kfree_skb_irq(skb) consume_skb(skb)

void skb_reserve(struct sk_buff *skb, int len);
unsigned char *skb_put(struct sk_buff *skb, unsigned int len);
unsigned char *skb_pull(struct sk_buff *skb, unsigned int len);
void skb_tx_timestamp(struct sk_buff *skb);

static inline unsigned int skb_headroom(const struct sk_buff *skb)
{
	return skb->data - skb->head;
}

static inline unsigned int skb_tailroom(const struct sk_buff *skb)
{
	return skb->end - skb->tail;
}

static inline unsigned char *skb_mac_header(const struct sk_buff *skb)
{
	return skb->mac_header;
}

#endif
