/* Link attribute types of rtnetlink. */
#ifndef _SHIM_LINUX_IF_LINK_H
#define _SHIM_LINUX_IF_LINK_H

enum {
	IFLA_UNSPEC,
	IFLA_ADDRESS,
	IFLA_BROADCAST,
	IFLA_IFNAME,
	IFLA_MTU,
	__IFLA_MAX
};
#define IFLA_MAX (__IFLA_MAX - 1)

#endif
