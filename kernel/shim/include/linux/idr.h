/*
 * The 3.6 IDR allocator: idr_pre_get reserves memory (may fail), and
 * idr_get_new hands out the lowest free id.  The stand-in keeps a fixed
 * table, so it allocates nothing and leaves nothing to free.
 */
#ifndef _SHIM_LINUX_IDR_H
#define _SHIM_LINUX_IDR_H

#include <linux/gfp.h>
#include <linux/types.h>

#define SHIM_IDR_SIZE 64

struct idr {
	void *ptrs[SHIM_IDR_SIZE];
	bool used[SHIM_IDR_SIZE];
	int prepared;
};

#define DEFINE_IDR(name) struct idr name

/* Returns 1 when memory for one id is reserved, 0 when it could not be. */
int idr_pre_get(struct idr *idp, gfp_t gfp_mask);
/* Returns 0 with *id set, -EAGAIN without idr_pre_get, -ENOSPC when full. */
int idr_get_new(struct idr *idp, void *ptr, int *id);
void idr_remove(struct idr *idp, int id);
void *idr_find(struct idr *idp, int id);
void idr_init(struct idr *idp);
void idr_destroy(struct idr *idp);

#endif
