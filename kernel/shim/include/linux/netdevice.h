/*
 * Network devices as 3.6 gives them to drivers: the device record with its
 * statistics, the operations table, allocation and registration, queue
 * state, the multicast list and the netdev_* messages.
 */
#ifndef _SHIM_LINUX_NETDEVICE_H
#define _SHIM_LINUX_NETDEVICE_H

#include <linux/device.h>
#include <linux/if.h>
#include <linux/if_ether.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/skbuff.h>
#include <linux/socket.h>
#include <linux/types.h>

#define MAX_ADDR_LEN 32
#define NET_NAME_LEN IFNAMSIZ

typedef u64 netdev_features_t;

#define NETIF_F_SG 0x1ULL
#define NETIF_F_IP_CSUM 0x2ULL
#define NETIF_F_HW_CSUM 0x8ULL
#define NETIF_F_HIGHDMA 0x20ULL
#define NETIF_F_FRAGLIST 0x40ULL
#define NETIF_F_LLTX 0x1000ULL
#define NETIF_F_TSO 0x10000ULL
#define NETIF_F_ALL_TSO NETIF_F_TSO

/* addr_assign_type */
#define NET_ADDR_PERM 0
#define NET_ADDR_RANDOM 1

#define ARPHRD_ETHER 1

typedef enum netdev_tx {
	NETDEV_TX_OK = 0x00,
	NETDEV_TX_BUSY = 0x10,
	NETDEV_TX_LOCKED = 0x20,
} netdev_tx_t;

struct net_device_stats {
	unsigned long rx_packets;
	unsigned long tx_packets;
	unsigned long rx_bytes;
	unsigned long tx_bytes;
	unsigned long rx_errors;
	unsigned long tx_errors;
	unsigned long rx_dropped;
	unsigned long tx_dropped;
	unsigned long multicast;
	unsigned long collisions;
	unsigned long rx_length_errors;
	unsigned long rx_over_errors;
	unsigned long rx_crc_errors;
	unsigned long rx_frame_errors;
	unsigned long rx_fifo_errors;
	unsigned long rx_missed_errors;
	unsigned long tx_aborted_errors;
	unsigned long tx_carrier_errors;
	unsigned long tx_fifo_errors;
	unsigned long tx_heartbeat_errors;
	unsigned long tx_window_errors;
	unsigned long rx_compressed;
	unsigned long tx_compressed;
};

struct rtnl_link_stats64 {
	u64 rx_packets;
	u64 tx_packets;
	u64 rx_bytes;
	u64 tx_bytes;
	u64 rx_errors;
	u64 tx_errors;
	u64 rx_dropped;
	u64 tx_dropped;
	u64 multicast;
	u64 collisions;
	u64 rx_length_errors;
	u64 rx_over_errors;
	u64 rx_crc_errors;
	u64 rx_frame_errors;
	u64 rx_fifo_errors;
	u64 rx_missed_errors;
	u64 tx_aborted_errors;
	u64 tx_carrier_errors;
	u64 tx_fifo_errors;
	u64 tx_heartbeat_errors;
	u64 tx_window_errors;
	u64 rx_compressed;
	u64 tx_compressed;
};

struct net_device;

struct net_device_ops {
	int (*ndo_init)(struct net_device *dev);
	void (*ndo_uninit)(struct net_device *dev);
	int (*ndo_open)(struct net_device *dev);
	int (*ndo_stop)(struct net_device *dev);
	netdev_tx_t (*ndo_start_xmit)(struct sk_buff *skb,
				      struct net_device *dev);
	void (*ndo_set_rx_mode)(struct net_device *dev);
	int (*ndo_set_mac_address)(struct net_device *dev, void *addr);
	int (*ndo_validate_addr)(struct net_device *dev);
	int (*ndo_change_mtu)(struct net_device *dev, int new_mtu);
	void (*ndo_tx_timeout)(struct net_device *dev);
	struct rtnl_link_stats64 *(*ndo_get_stats64)(
	    struct net_device *dev, struct rtnl_link_stats64 *storage);
	struct net_device_stats *(*ndo_get_stats)(struct net_device *dev);
	void (*ndo_poll_controller)(struct net_device *dev);
};

struct netdev_hw_addr {
	struct list_head list;
	unsigned char addr[MAX_ADDR_LEN];
};

struct netdev_hw_addr_list {
	struct list_head list;
	int count;
};

enum netdev_reg_state {
	NETREG_UNINITIALIZED = 0,
	NETREG_REGISTERED,
	NETREG_UNREGISTERING,
	NETREG_UNREGISTERED,
};

struct rtnl_link_ops;

struct net_device {
	char name[IFNAMSIZ];
	unsigned long base_addr;
	unsigned int irq;
	unsigned long state;
	struct list_head dev_list;

	netdev_features_t features;
	netdev_features_t hw_features;
	unsigned int flags;
	unsigned int priv_flags;
	unsigned short type;
	unsigned short hard_header_len;
	unsigned int mtu;
	unsigned long tx_queue_len;
	int watchdog_timeo;
	unsigned long trans_start;

	unsigned char addr_len;
	unsigned char addr_assign_type;
	unsigned char dev_addr[MAX_ADDR_LEN];
	unsigned char perm_addr[MAX_ADDR_LEN];
	unsigned char broadcast[MAX_ADDR_LEN];
	struct netdev_hw_addr_list mc;

	struct net_device_stats stats;
	const struct net_device_ops *netdev_ops;
	const struct rtnl_link_ops *rtnl_link_ops;
	void (*destructor)(struct net_device *dev);
	enum netdev_reg_state reg_state;
	unsigned int num_tx_queues;
	unsigned int num_rx_queues;
	struct device dev;

	/* Mid-layer private data, or a driver's per-CPU statistics. */
	union {
		void *ml_priv;
		void __percpu *dstats;
	};
	void *priv;
};

/* Bits of net_device.state */
#define __LINK_STATE_START 0
#define __LINK_STATE_XOFF 1

static inline void *netdev_priv(const struct net_device *dev)
{
	return dev->priv;
}

static inline bool netif_running(const struct net_device *dev)
{
	return dev->state & (1UL << __LINK_STATE_START);
}

static inline void netif_start_queue(struct net_device *dev)
{
	dev->state &= ~(1UL << __LINK_STATE_XOFF);
}

static inline void netif_wake_queue(struct net_device *dev)
{
	dev->state &= ~(1UL << __LINK_STATE_XOFF);
}

static inline void netif_stop_queue(struct net_device *dev)
{
	dev->state |= 1UL << __LINK_STATE_XOFF;
}

static inline bool netif_queue_stopped(const struct net_device *dev)
{
	return dev->state & (1UL << __LINK_STATE_XOFF);
}

#define netdev_mc_count(dev) ((dev)->mc.count)
#define netdev_mc_empty(dev) (netdev_mc_count(dev) == 0)
#define netdev_for_each_mc_addr(ha, dev)                                       \
	list_for_each_entry(ha, &(dev)->mc.list, list)

int dev_mc_add(struct net_device *dev, const unsigned char *addr);
void dev_mc_flush(struct net_device *dev);

struct net_device *alloc_netdev_mqs(int sizeof_priv, const char *name,
				    void (*setup)(struct net_device *),
				    unsigned int txqs, unsigned int rxqs);
#define alloc_netdev(sizeof_priv, name, setup)                                 \
	alloc_netdev_mqs(sizeof_priv, name, setup, 1, 1)
void free_netdev(struct net_device *dev);

/* Needs the rtnetlink lock; see rtnetlink.h. */
int register_netdevice(struct net_device *dev);
void unregister_netdevice_queue(struct net_device *dev, struct list_head *head);
#define unregister_netdevice(dev) unregister_netdevice_queue(dev, NULL)
int register_netdev(struct net_device *dev);
void unregister_netdev(struct net_device *dev);
int dev_alloc_name(struct net_device *dev, const char *name);

int netif_rx(struct sk_buff *skb);

#define netdev_printk(level, dev, fmt, ...)                                    \
	shim_netdev_printk(level, dev, fmt, ##__VA_ARGS__)
int shim_netdev_printk(const char *level, const struct net_device *dev,
		       const char *fmt, ...) __printf(3, 4);
#define netdev_err(dev, fmt, ...)                                              \
	netdev_printk(KERN_ERR, dev, fmt, ##__VA_ARGS__)
#define netdev_warn(dev, fmt, ...)                                             \
	netdev_printk(KERN_WARNING, dev, fmt, ##__VA_ARGS__)
#define netdev_notice(dev, fmt, ...)                                           \
	netdev_printk(KERN_NOTICE, dev, fmt, ##__VA_ARGS__)
#define netdev_info(dev, fmt, ...)                                             \
	netdev_printk(KERN_INFO, dev, fmt, ##__VA_ARGS__)
#define netdev_dbg(dev, fmt, ...) ((void)(dev))

#endif
