/*
 * Slab allocation.  Every allocation is counted by the simulation, which
 * tests read back after module exit; GFP_KERNEL may sleep, so asking for it
 * in atomic context is reported as a fault.
 */
#ifndef _SHIM_LINUX_SLAB_H
#define _SHIM_LINUX_SLAB_H

#include <linux/gfp.h>
#include <linux/types.h>

void *kmalloc(size_t size, gfp_t flags);
void *kzalloc(size_t size, gfp_t flags);
void *kcalloc(size_t n, size_t size, gfp_t flags);
void kfree(const void *ptr);

#endif
