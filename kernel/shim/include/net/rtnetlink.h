/*
 * rtnetlink link operations: a driver registers a link kind, and links of
 * that kind are then made (validate, allocate, setup, address, register)
 * and deleted through rtnetlink.  Unregistering the operations removes
 * every device of the kind.
 */
#ifndef _SHIM_NET_RTNETLINK_H
#define _SHIM_NET_RTNETLINK_H

#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/netlink.h>

struct net;

struct rtnl_link_ops {
	struct list_head list;
	const char *kind;
	size_t priv_size;
	void (*setup)(struct net_device *dev);
	int maxtype;
	int (*validate)(struct nlattr *tb[], struct nlattr *data[]);
	int (*newlink)(struct net *src_net, struct net_device *dev,
		       struct nlattr *tb[], struct nlattr *data[]);
	void (*dellink)(struct net_device *dev, struct list_head *head);
};

/* The __ forms need the rtnetlink lock; the others take it. */
int __rtnl_link_register(struct rtnl_link_ops *ops);
void __rtnl_link_unregister(struct rtnl_link_ops *ops);
int rtnl_link_register(struct rtnl_link_ops *ops);
void rtnl_link_unregister(struct rtnl_link_ops *ops);

#define MODULE_ALIAS_RTNL_LINK(kind) MODULE_ALIAS("rtnl-link-" kind)

#endif
