/*
 * Network devices in the stand-in: allocation and registration of
 * devices, Ethernet defaults, socket buffers, the receive queue that
 * netif_rx feeds and tests drain, the multicast list, port I/O, the
 * CRC-32 and bit reversal, the random generator, and the rtnetlink lock.
 *
 * Registration follows 3.6: it needs the rtnetlink lock, fills a "%d"
 * name with the lowest free number, runs ndo_init, and runs ndo_uninit
 * when a later step fails.  Unregistered devices are destroyed (their
 * destructor run) when the lock is released, as netdev_run_todo does.
 */
#include <asm/io.h>
#include <linux/bitrev.h>
#include <linux/crc32.h>
#include <linux/etherdevice.h>
#include <linux/netdevice.h>
#include <linux/percpu.h>
#include <linux/random.h>
#include <linux/rtnetlink.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <net/rtnetlink.h>

#include "internal.h"
#include "sim_kernel.h"

#define SKB_MAGIC 0x534b4221u
#define SHIM_IO_MAPS 8
#define NETDEV_ALIGN 32
#define CRC32_POLY_LE 0xedb88320u
#define ETH_MIN_MTU 68

#define PERCPU_MAGIC 0x50435055u

static LIST_HEAD(rx_queue);
static LIST_HEAD(link_ops);
static int nr_cpus = 1;
static int current_cpu;
static int percpu_live;
static int skb_live;
static int rx_count;
static LIST_HEAD(net_devices);
static LIST_HEAD(todo_list);
static int rtnl_held;
static unsigned long long random_state = 0x9e3779b97f4a7c15ULL;

static struct {
	unsigned long base;
	unsigned int len;
	const struct shim_io_ops *ops;
	void *ctx;
} io_maps[SHIM_IO_MAPS];

/* Socket buffers */

struct sk_buff *__netdev_alloc_skb(struct net_device *dev, unsigned int length,
				   gfp_t gfp_mask)
{
	unsigned int size = NET_SKB_PAD + length;
	struct sk_buff *skb;

	if (gfp_mask & __GFP_WAIT)
		shim_might_sleep("sleeping skb allocation");
	if (shim_should_fail(SIM_FAIL_SKB_ALLOC))
		return NULL;
	skb = kzalloc(sizeof(*skb) + size, GFP_ATOMIC);
	if (!skb)
		return NULL;
	skb_live++;
	INIT_LIST_HEAD(&skb->list);
	skb->magic = SKB_MAGIC;
	skb->dev = dev;
	skb->head = (unsigned char *)(skb + 1);
	skb->data = skb->head + NET_SKB_PAD;
	skb->tail = skb->data;
	skb->end = skb->head + size;
	return skb;
}

static bool skb_valid(struct sk_buff *skb, const char *what)
{
	if (skb && skb->magic == SKB_MAGIC)
		return true;
	shim_fault("%s of a socket buffer not live", what);
	return false;
}

void consume_skb(struct sk_buff *skb)
{
	if (!skb || !skb_valid(skb, "free"))
		return;
	skb->magic = 0;
	skb_live--;
	kfree(skb);
}

void kfree_skb(struct sk_buff *skb) { consume_skb(skb); }

void skb_reserve(struct sk_buff *skb, int len)
{
	if (skb->tail + len > skb->end || skb->len) {
		shim_fault("skb_reserve of %d past the buffer", len);
		return;
	}
	skb->data += len;
	skb->tail += len;
}

unsigned char *skb_put(struct sk_buff *skb, unsigned int len)
{
	unsigned char *tmp = skb->tail;

	if (skb->tail + len > skb->end) {
		shim_fault("skb_put of %u past the buffer", len);
		return tmp;
	}
	skb->tail += len;
	skb->len += len;
	return tmp;
}

unsigned char *skb_pull(struct sk_buff *skb, unsigned int len)
{
	if (len > skb->len)
		return NULL;
	skb->len -= len;
	skb->data += len;
	return skb->data;
}

void skb_tx_timestamp(struct sk_buff *skb)
{
	skb_valid(skb, "skb_tx_timestamp");
}

int netif_rx(struct sk_buff *skb)
{
	if (!skb_valid(skb, "netif_rx"))
		return 1;
	list_add_tail(&skb->list, &rx_queue);
	rx_count++;
	return 0;
}

int shim_netif_rx_count(void) { return rx_count; }

struct sk_buff *shim_netif_rx_pop(void)
{
	struct sk_buff *skb;

	if (list_empty(&rx_queue))
		return NULL;
	skb = list_first_entry(&rx_queue, struct sk_buff, list);
	list_del(&skb->list);
	rx_count--;
	return skb;
}

/* Ethernet */

void ether_setup(struct net_device *dev)
{
	dev->type = ARPHRD_ETHER;
	dev->hard_header_len = ETH_HLEN;
	dev->mtu = ETH_DATA_LEN;
	dev->addr_len = ETH_ALEN;
	dev->tx_queue_len = 1000;
	dev->flags = IFF_BROADCAST | IFF_MULTICAST;
	dev->priv_flags |= IFF_TX_SKB_SHARING;
	memset(dev->broadcast, 0xff, ETH_ALEN);
}

__be16 eth_type_trans(struct sk_buff *skb, struct net_device *dev)
{
	struct ethhdr *eth = (struct ethhdr *)skb->data;
	u16 proto;

	skb->dev = dev;
	skb->mac_header = skb->data;
	skb_pull(skb, ETH_HLEN);
	if (is_multicast_ether_addr(eth->h_dest))
		skb->pkt_type = is_broadcast_ether_addr(eth->h_dest)
				    ? PACKET_BROADCAST
				    : PACKET_MULTICAST;
	else if (!ether_addr_equal(eth->h_dest, dev->dev_addr))
		skb->pkt_type = PACKET_OTHERHOST;

	proto = (u16)(((u8 *)&eth->h_proto)[0] << 8 | ((u8 *)&eth->h_proto)[1]);
	if (proto >= ETH_P_802_3_MIN)
		return eth->h_proto;
	/* Raw 802.3 frames of old Novell stacks start with 0xFFFF. */
	if (skb->len >= 2 && skb->data[0] == 0xff && skb->data[1] == 0xff)
		return (__be16)(ETH_P_802_3 << 8);
	return (__be16)(ETH_P_802_2 << 8);
}

int eth_mac_addr(struct net_device *dev, void *p)
{
	struct sockaddr *addr = p;

	if (!(dev->priv_flags & IFF_LIVE_ADDR_CHANGE) && netif_running(dev))
		return -EBUSY;
	if (!is_valid_ether_addr((u8 *)addr->sa_data))
		return -EADDRNOTAVAIL;
	memcpy(dev->dev_addr, addr->sa_data, ETH_ALEN);
	dev->addr_assign_type &= ~NET_ADDR_RANDOM;
	return 0;
}

int eth_validate_addr(struct net_device *dev)
{
	return is_valid_ether_addr(dev->dev_addr) ? 0 : -EADDRNOTAVAIL;
}

int eth_change_mtu(struct net_device *dev, int new_mtu)
{
	if (new_mtu < ETH_MIN_MTU || new_mtu > ETH_DATA_LEN)
		return -EINVAL;
	dev->mtu = new_mtu;
	return 0;
}

/* Multicast list */

int dev_mc_add(struct net_device *dev, const unsigned char *addr)
{
	struct netdev_hw_addr *ha = kzalloc(sizeof(*ha), GFP_ATOMIC);

	if (!ha)
		return -ENOMEM;
	memcpy(ha->addr, addr, dev->addr_len);
	list_add_tail(&ha->list, &dev->mc.list);
	dev->mc.count++;
	return 0;
}

void dev_mc_flush(struct net_device *dev)
{
	struct netdev_hw_addr *ha, *next;

	list_for_each_entry_safe(ha, next, &dev->mc.list, list)
	{
		list_del(&ha->list);
		kfree(ha);
	}
	dev->mc.count = 0;
}

/* Devices */

struct net_device *alloc_netdev_mqs(int sizeof_priv, const char *name,
				    void (*setup)(struct net_device *),
				    unsigned int txqs, unsigned int rxqs)
{
	size_t size = ALIGN(sizeof(struct net_device), NETDEV_ALIGN);
	struct net_device *dev;

	if (txqs < 1 || rxqs < 1) {
		shim_fault("alloc_netdev_mqs with no queue");
		return NULL;
	}
	dev = kzalloc(size + sizeof_priv, GFP_KERNEL);
	if (!dev)
		return NULL;
	dev->priv = sizeof_priv ? (char *)dev + size : NULL;
	strlcpy(dev->name, name, sizeof(dev->name));
	INIT_LIST_HEAD(&dev->dev_list);
	INIT_LIST_HEAD(&dev->mc.list);
	device_initialize(&dev->dev);
	dev->num_tx_queues = txqs;
	dev->num_rx_queues = rxqs;
	setup(dev);
	return dev;
}

void free_netdev(struct net_device *dev)
{
	if (!dev)
		return;
	if (dev->reg_state == NETREG_REGISTERED) {
		shim_fault("free_netdev of registered %s", dev->name);
		return;
	}
	dev_mc_flush(dev);
	kfree(dev);
}

static struct net_device *find_netdev(const char *name)
{
	struct net_device *dev;

	list_for_each_entry(dev, &net_devices,
			    dev_list) if (!strcmp(dev->name, name)) return dev;
	return NULL;
}

/* The lowest free number for a "%d" name, as the kernel picks it. */
int dev_alloc_name(struct net_device *dev, const char *name)
{
	char buf[IFNAMSIZ];
	int i;

	if (!strchr(name, '%')) {
		if (find_netdev(name))
			return -EEXIST;
		strlcpy(dev->name, name, sizeof(dev->name));
		return 0;
	}
	for (i = 0; i < 1024; i++) {
		snprintf(buf, sizeof(buf), name, i);
		if (!find_netdev(buf)) {
			strlcpy(dev->name, buf, sizeof(dev->name));
			return i;
		}
	}
	return -ENFILE;
}

int register_netdevice(struct net_device *dev)
{
	int ret;

	if (!rtnl_held)
		shim_fault("register_netdevice without the rtnetlink lock");
	ret = dev_alloc_name(dev, dev->name);
	if (ret < 0)
		return ret;
	if (dev->netdev_ops && dev->netdev_ops->ndo_init) {
		ret = dev->netdev_ops->ndo_init(dev);
		if (ret)
			return ret;
	}
	if (shim_should_fail(SIM_FAIL_REGISTER_NETDEV)) {
		ret = -ENOMEM;
		goto err_uninit;
	}
	dev->reg_state = NETREG_REGISTERED;
	list_add_tail(&dev->dev_list, &net_devices);
	return 0;

err_uninit:
	if (dev->netdev_ops && dev->netdev_ops->ndo_uninit)
		dev->netdev_ops->ndo_uninit(dev);
	return ret;
}

void unregister_netdevice_queue(struct net_device *dev, struct list_head *head)
{
	if (!rtnl_held)
		shim_fault("unregister_netdevice without the rtnetlink lock");
	if (dev->reg_state != NETREG_REGISTERED) {
		shim_fault("unregister of %s, which is not registered",
			   dev->name);
		return;
	}
	if (netif_running(dev) && dev->netdev_ops->ndo_stop)
		dev->netdev_ops->ndo_stop(dev);
	dev->state &= ~(1UL << __LINK_STATE_START);
	if (dev->netdev_ops && dev->netdev_ops->ndo_uninit)
		dev->netdev_ops->ndo_uninit(dev);
	dev->reg_state = NETREG_UNREGISTERED;
	list_del(&dev->dev_list);
	list_add_tail(&dev->dev_list, &todo_list);
}

int register_netdev(struct net_device *dev)
{
	int ret;

	rtnl_lock();
	ret = register_netdevice(dev);
	rtnl_unlock();
	return ret;
}

void unregister_netdev(struct net_device *dev)
{
	rtnl_lock();
	unregister_netdevice(dev);
	rtnl_unlock();
}

void rtnl_lock(void)
{
	shim_might_sleep("rtnl_lock");
	if (rtnl_held)
		shim_fault("rtnetlink lock taken twice (deadlock)");
	rtnl_held = 1;
}

/* Unregistered devices are destroyed once the lock is dropped. */
void rtnl_unlock(void)
{
	if (!rtnl_held)
		shim_fault("rtnetlink lock released while free");
	rtnl_held = 0;
	while (!list_empty(&todo_list)) {
		struct net_device *dev =
		    list_first_entry(&todo_list, struct net_device, dev_list);

		list_del(&dev->dev_list);
		if (dev->destructor)
			dev->destructor(dev);
	}
}

int rtnl_is_locked(void) { return rtnl_held; }

int sim_netdev_count(void)
{
	struct net_device *dev;
	int n = 0;

	list_for_each_entry(dev, &net_devices, dev_list) n++;
	return n;
}

int sim_netdev_exists(const char *name) { return find_netdev(name) != NULL; }

int shim_netdev_printk(const char *level, const struct net_device *dev,
		       const char *fmt, ...)
{
	char text[512];
	va_list args;

	va_start(args, fmt);
	shim_format_level(fmt, args, text, sizeof(text));
	va_end(args);
	shim_log_add(level[1] - '0', dev->name, text);
	return (int)strlen(text);
}

/* CRC-32 and bit reversal, bit by bit: clarity over speed here. */

u32 crc32_le(u32 crc, unsigned char const *p, size_t len)
{
	int i;

	while (len--) {
		crc ^= *p++;
		for (i = 0; i < 8; i++)
			crc = (crc >> 1) ^ ((crc & 1) ? CRC32_POLY_LE : 0);
	}
	return crc;
}

u8 bitrev8(u8 byte)
{
	u8 out = 0;
	int i;

	for (i = 0; i < 8; i++)
		if (byte & (1u << i))
			out |= 0x80u >> i;
	return out;
}

u16 bitrev16(u16 x) { return (bitrev8(x & 0xff) << 8) | bitrev8(x >> 8); }

u32 bitrev32(u32 x)
{
	return ((u32)bitrev16(x & 0xffff) << 16) | bitrev16(x >> 16);
}

/* Random bytes: xorshift64, seeded by the test for repeatable runs. */

void sim_random_seed(unsigned long long seed)
{
	random_state = seed ? seed : 0x9e3779b97f4a7c15ULL;
}

void get_random_bytes(void *buf, int nbytes)
{
	unsigned char *p = buf;

	while (nbytes-- > 0) {
		random_state ^= random_state << 13;
		random_state ^= random_state >> 7;
		random_state ^= random_state << 17;
		*p++ = (unsigned char)(random_state >> 24);
	}
}

/* Port I/O */

int shim_io_map(unsigned long base, unsigned int len,
		const struct shim_io_ops *ops, void *ctx)
{
	int i;

	for (i = 0; i < SHIM_IO_MAPS; i++) {
		if (!io_maps[i].ops) {
			io_maps[i].base = base;
			io_maps[i].len = len;
			io_maps[i].ops = ops;
			io_maps[i].ctx = ctx;
			return 0;
		}
	}
	return -ENOSPC;
}

void shim_io_unmap(unsigned long base)
{
	int i;

	for (i = 0; i < SHIM_IO_MAPS; i++)
		if (io_maps[i].ops && io_maps[i].base == base)
			io_maps[i].ops = NULL;
}

static int io_find(unsigned long port)
{
	int i;

	for (i = 0; i < SHIM_IO_MAPS; i++)
		if (io_maps[i].ops && port >= io_maps[i].base &&
		    port < io_maps[i].base + io_maps[i].len)
			return i;
	shim_fault("I/O access to unmapped port 0x%lx", port);
	return -1;
}

void outb(u8 value, unsigned long port)
{
	int i = io_find(port);

	if (i >= 0)
		io_maps[i].ops->write(io_maps[i].ctx, port - io_maps[i].base,
				      value);
}

u8 inb(unsigned long port)
{
	int i = io_find(port);

	if (i < 0)
		return 0xff;
	return io_maps[i].ops->read(io_maps[i].ctx, port - io_maps[i].base);
}

int sim_skb_live(void) { return skb_live; }

/* Per-CPU data: a header, then one record per possible CPU. */

struct percpu_header {
	unsigned int magic;
	size_t stride;
	long long pad;
};

void shim_net_reset(void)
{
	nr_cpus = 1;
	current_cpu = 0;
	sim_random_seed(0);
}

void sim_set_cpus(int count)
{
	nr_cpus = count < 1 ? 1 : count > NR_CPUS ? NR_CPUS : count;
	if (current_cpu >= nr_cpus)
		current_cpu = 0;
}

void sim_set_cpu(int cpu)
{
	if (cpu < 0 || cpu >= nr_cpus)
		shim_fault("CPU %d is not possible", cpu);
	else
		current_cpu = cpu;
}

int smp_processor_id(void) { return current_cpu; }

int shim_cpu_possible(int cpu) { return cpu >= 0 && cpu < nr_cpus; }

int sim_percpu_live(void) { return percpu_live; }

void __percpu *__alloc_percpu(size_t size, size_t align)
{
	size_t stride = ALIGN(size, align > 0 ? align : 1);
	struct percpu_header *h;

	shim_might_sleep("alloc_percpu");
	if (shim_should_fail(SIM_FAIL_PERCPU_ALLOC))
		return NULL;
	h = kzalloc(sizeof(*h) + stride * NR_CPUS, GFP_KERNEL);
	if (!h)
		return NULL;
	h->magic = PERCPU_MAGIC;
	h->stride = stride;
	percpu_live++;
	return h + 1;
}

static struct percpu_header *percpu_header(const void __percpu *ptr)
{
	struct percpu_header *h = (struct percpu_header *)ptr - 1;

	if (h->magic != PERCPU_MAGIC) {
		shim_fault("per-CPU pointer alloc_percpu did not return");
		return NULL;
	}
	return h;
}

void free_percpu(void __percpu *ptr)
{
	struct percpu_header *h;

	if (!ptr)
		return;
	h = percpu_header(ptr);
	if (!h)
		return;
	h->magic = 0;
	percpu_live--;
	kfree(h);
}

void *shim_per_cpu_ptr(const void __percpu *ptr, int cpu)
{
	struct percpu_header *h = percpu_header(ptr);

	if (!h || !shim_cpu_possible(cpu))
		return NULL;
	return (char *)(h + 1) + h->stride * cpu;
}

/* rtnetlink link operations */

static struct rtnl_link_ops *find_link_ops(const char *kind)
{
	struct rtnl_link_ops *ops;

	list_for_each_entry(ops, &link_ops,
			    list) if (!strcmp(ops->kind, kind)) return ops;
	return NULL;
}

int __rtnl_link_register(struct rtnl_link_ops *ops)
{
	ASSERT_RTNL();
	if (find_link_ops(ops->kind))
		return -EEXIST;
	list_add_tail(&ops->list, &link_ops);
	return 0;
}

int rtnl_link_register(struct rtnl_link_ops *ops)
{
	int ret;

	rtnl_lock();
	ret = __rtnl_link_register(ops);
	rtnl_unlock();
	return ret;
}

/* Removes every device of the kind, then the kind itself. */
void __rtnl_link_unregister(struct rtnl_link_ops *ops)
{
	struct net_device *dev, *next;
	LIST_HEAD(list_kill);

	ASSERT_RTNL();
	list_for_each_entry_safe(dev, next, &net_devices, dev_list)
	{
		if (dev->rtnl_link_ops != ops)
			continue;
		if (ops->dellink)
			ops->dellink(dev, &list_kill);
		else
			unregister_netdevice_queue(dev, &list_kill);
	}
	list_del(&ops->list);
}

void rtnl_link_unregister(struct rtnl_link_ops *ops)
{
	rtnl_lock();
	__rtnl_link_unregister(ops);
	rtnl_unlock();
}

int sim_rtnl_kind_registered(const char *kind)
{
	return find_link_ops(kind) != NULL;
}

/* Attribute as netlink frames it: 4-byte header, then the payload. */
struct sim_nlattr_buf {
	struct nlattr hdr;
	unsigned char payload[MAX_ADDR_LEN];
};

static int newlink_locked(struct rtnl_link_ops *ops, const char *ifname,
			  struct nlattr *tb[])
{
	char name[IFNAMSIZ];
	struct net_device *dev;
	int ret;

	if (ops->validate) {
		ret = ops->validate(tb, NULL);
		if (ret < 0)
			return ret;
	}
	if (ifname)
		strlcpy(name, ifname, sizeof(name));
	else
		snprintf(name, sizeof(name), "%s%%d", ops->kind);
	dev = alloc_netdev_mqs(ops->priv_size, name, ops->setup, 1, 1);
	if (!dev)
		return -ENOMEM;
	dev->rtnl_link_ops = ops;
	if (tb[IFLA_ADDRESS])
		memcpy(dev->dev_addr, nla_data(tb[IFLA_ADDRESS]),
		       nla_len(tb[IFLA_ADDRESS]));
	if (ops->newlink)
		ret = ops->newlink(NULL, dev, tb, NULL);
	else
		ret = register_netdevice(dev);
	if (ret < 0)
		free_netdev(dev);
	return ret;
}

int sim_rtnl_newlink(const char *kind, const char *ifname,
		     const unsigned char *addr, int addr_len)
{
	struct nlattr *tb[IFLA_MAX + 1];
	struct sim_nlattr_buf attr;
	struct rtnl_link_ops *ops;
	int ret;

	memset(tb, 0, sizeof(tb));
	if (addr) {
		if (addr_len < 0 || addr_len > MAX_ADDR_LEN)
			return -EINVAL;
		attr.hdr.nla_len = NLA_HDRLEN + addr_len;
		attr.hdr.nla_type = IFLA_ADDRESS;
		memcpy(attr.payload, addr, addr_len);
		tb[IFLA_ADDRESS] = &attr.hdr;
	}
	rtnl_lock();
	ops = find_link_ops(kind);
	ret = ops ? newlink_locked(ops, ifname, tb) : -EOPNOTSUPP;
	rtnl_unlock();
	return ret;
}

int sim_rtnl_dellink(const char *ifname)
{
	struct net_device *dev;
	int ret = 0;

	rtnl_lock();
	dev = find_netdev(ifname);
	if (!dev)
		ret = -ENODEV;
	else if (!dev->rtnl_link_ops)
		ret = -EOPNOTSUPP;
	else if (dev->rtnl_link_ops->dellink)
		dev->rtnl_link_ops->dellink(dev, NULL);
	else
		unregister_netdevice(dev);
	rtnl_unlock();
	return ret;
}

int sim_netdev_get_info(const char *name, struct sim_netdev_info *out)
{
	struct net_device *dev = find_netdev(name);

	if (!dev)
		return -ENODEV;
	out->features = dev->features;
	out->flags = dev->flags;
	out->priv_flags = dev->priv_flags;
	out->tx_queue_len = dev->tx_queue_len;
	out->addr_assign_type = dev->addr_assign_type;
	memcpy(out->addr, dev->dev_addr, ETH_ALEN);
	out->kind = dev->rtnl_link_ops ? dev->rtnl_link_ops->kind : NULL;
	return 0;
}

int sim_netdev_xmit(const char *name, unsigned int len)
{
	struct net_device *dev = find_netdev(name);
	struct sk_buff *skb;

	if (!dev)
		return -ENODEV;
	skb = __netdev_alloc_skb(dev, len, GFP_ATOMIC);
	if (!skb)
		return -ENOMEM;
	memset(skb_put(skb, len), 0, len);
	return dev->netdev_ops->ndo_start_xmit(skb, dev);
}

int sim_netdev_stats64(const char *name, struct sim_link_stats64 *out)
{
	struct net_device *dev = find_netdev(name);
	struct rtnl_link_stats64 storage, *s;

	if (!dev)
		return -ENODEV;
	memset(&storage, 0, sizeof(storage));
	s = dev->netdev_ops->ndo_get_stats64(dev, &storage);
	out->rx_packets = s->rx_packets;
	out->tx_packets = s->tx_packets;
	out->rx_bytes = s->rx_bytes;
	out->tx_bytes = s->tx_bytes;
	out->rx_errors = s->rx_errors;
	out->tx_errors = s->tx_errors;
	out->rx_dropped = s->rx_dropped;
	out->tx_dropped = s->tx_dropped;
	return 0;
}
