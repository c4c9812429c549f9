/* Netlink attributes: a 4-byte header (length, type) and the payload. */
#ifndef _SHIM_NET_NETLINK_H
#define _SHIM_NET_NETLINK_H

#include <linux/types.h>

struct nlattr {
	u16 nla_len; /* header and payload */
	u16 nla_type;
};

#define NLA_HDRLEN 4

static inline void *nla_data(const struct nlattr *nla)
{
	return (char *)nla + NLA_HDRLEN;
}

static inline int nla_len(const struct nlattr *nla)
{
	return nla->nla_len - NLA_HDRLEN;
}

#endif
