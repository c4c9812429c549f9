/*
 * Simulation calls for the C side of a test harness (the simulated boards
 * and cards, compiled against the stand-in's kernel headers): what the
 * stack received, and the rtnetlink state.
 */
#ifndef SHIM_SIM_KERNEL_H
#define SHIM_SIM_KERNEL_H

#include <linux/netdevice.h>

/* Frames handed to netif_rx, oldest first; the caller frees them. */
int shim_netif_rx_count(void);
struct sk_buff *shim_netif_rx_pop(void);

#endif
