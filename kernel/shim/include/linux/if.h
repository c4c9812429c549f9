/* Interface flags, with the values of the Linux 3.6 ABI. */
#ifndef _SHIM_LINUX_IF_H
#define _SHIM_LINUX_IF_H

#define IFNAMSIZ 16

#define IFF_UP 0x1
#define IFF_BROADCAST 0x2
#define IFF_LOOPBACK 0x8
#define IFF_NOARP 0x80
#define IFF_PROMISC 0x100
#define IFF_ALLMULTI 0x200
#define IFF_MULTICAST 0x1000

/* Private flags */
#define IFF_TX_SKB_SHARING 0x10000
#define IFF_LIVE_ADDR_CHANGE 0x100000

#endif
