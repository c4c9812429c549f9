/*
 * Dummy network devices: they accept every frame, count it and drop it.
 *
 * numdummies devices are made at load; more are made and deleted through
 * rtnetlink under the link kind "dummy".  Transmit runs without a lock on
 * any CPU, so each device counts in per-CPU records that the statistics
 * reader sums.
 */
#include <linux/etherdevice.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/netdevice.h>
#include <linux/percpu.h>
#include <linux/rtnetlink.h>
#include <linux/sched.h>
#include <net/rtnetlink.h>

static int numdummies = 1;

struct dummy_cpu_stats {
	u64 tx_packets;
	u64 tx_bytes;
};

static int dummy_dev_init(struct net_device *dev);
static void dummy_dev_uninit(struct net_device *dev);
static netdev_tx_t dummy_xmit(struct sk_buff *skb, struct net_device *dev);
static void set_multicast_list(struct net_device *dev);
static struct rtnl_link_stats64 *
dummy_get_stats64(struct net_device *dev, struct rtnl_link_stats64 *stats);
static void dummy_setup(struct net_device *dev);
static int dummy_validate(struct nlattr *tb[], struct nlattr *data[]);

static const struct net_device_ops dummy_netdev_ops = {
    .ndo_init = dummy_dev_init,
    .ndo_uninit = dummy_dev_uninit,
    .ndo_start_xmit = dummy_xmit,
    .ndo_validate_addr = eth_validate_addr,
    .ndo_set_rx_mode = set_multicast_list,
    .ndo_set_mac_address = eth_mac_addr,
    .ndo_get_stats64 = dummy_get_stats64,
};

static struct rtnl_link_ops dummy_link_ops = {
    .kind = "dummy",
    .setup = dummy_setup,
    .validate = dummy_validate,
};

static struct dummy_cpu_stats __percpu *dummy_stats(struct net_device *dev)
{
	return (struct dummy_cpu_stats __percpu *)dev->dstats;
}

/* Every frame is dropped, so there is no receive filter to program. */
static void set_multicast_list(struct net_device *dev) {}

static struct rtnl_link_stats64 *
dummy_get_stats64(struct net_device *dev, struct rtnl_link_stats64 *stats)
{
	int i;

	for_each_possible_cpu(i)
	{
		const struct dummy_cpu_stats *dstats =
		    per_cpu_ptr(dummy_stats(dev), i);

		/* 64-bit loads are single reads here: no sequence lock. */
		stats->tx_packets += dstats->tx_packets;
		stats->tx_bytes += dstats->tx_bytes;
	}
	return stats;
}

static netdev_tx_t dummy_xmit(struct sk_buff *skb, struct net_device *dev)
{
	struct dummy_cpu_stats *dstats = this_cpu_ptr(dummy_stats(dev));

	dstats->tx_packets++;
	dstats->tx_bytes += skb->len;

	consume_skb(skb);
	return NETDEV_TX_OK;
}

static int dummy_dev_init(struct net_device *dev)
{
	dev->dstats = alloc_percpu(struct dummy_cpu_stats);
	if (!dev->dstats)
		return -ENOMEM;

	return 0;
}

static void dummy_dev_uninit(struct net_device *dev)
{
	free_percpu(dev->dstats);
}

static void dummy_setup(struct net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &dummy_netdev_ops;
	/* The core frees the device once it is unregistered. */
	dev->destructor = free_netdev;

	/* Nothing is queued or resolved: frames stop here. */
	dev->tx_queue_len = 0;
	dev->flags |= IFF_NOARP;
	dev->flags &= ~IFF_MULTICAST;
	dev->priv_flags |= IFF_LIVE_ADDR_CHANGE;
	dev->features |= NETIF_F_SG | NETIF_F_FRAGLIST | NETIF_F_TSO;
	dev->features |= NETIF_F_HW_CSUM | NETIF_F_HIGHDMA | NETIF_F_LLTX;
	eth_hw_addr_random(dev);
}

static int dummy_validate(struct nlattr *tb[], struct nlattr *data[])
{
	if (tb[IFLA_ADDRESS]) {
		if (nla_len(tb[IFLA_ADDRESS]) != ETH_ALEN)
			return -EINVAL;
		if (!is_valid_ether_addr(nla_data(tb[IFLA_ADDRESS])))
			return -EADDRNOTAVAIL;
	}
	return 0;
}

module_param(numdummies, int, 0);
MODULE_PARM_DESC(numdummies, "Number of dummy pseudo devices");

static int __init dummy_init_one(void)
{
	struct net_device *dev_dummy;
	int err;

	dev_dummy = alloc_netdev_mqs(0, "dummy%d", dummy_setup, 1, 1);
	if (!dev_dummy)
		return -ENOMEM;

	dev_dummy->rtnl_link_ops = &dummy_link_ops;
	err = register_netdevice(dev_dummy);
	if (err < 0)
		goto err;
	return 0;

err:
	free_netdev(dev_dummy);
	return err;
}

static int __init dummy_init_module(void)
{
	int i, err = 0;

	rtnl_lock();
	err = __rtnl_link_register(&dummy_link_ops);
	if (err < 0)
		goto out;

	for (i = 0; i < numdummies && !err; i++) {
		err = dummy_init_one();
		cond_resched();
	}
	/* Unregistering the kind takes the devices already made with it. */
	if (err < 0)
		__rtnl_link_unregister(&dummy_link_ops);
out:
	rtnl_unlock();

	return err;
}

static void __exit dummy_cleanup_module(void)
{
	rtnl_link_unregister(&dummy_link_ops);
}

module_init(dummy_init_module);
module_exit(dummy_cleanup_module);
MODULE_LICENSE("GPL");
MODULE_ALIAS_RTNL_LINK("dummy");
