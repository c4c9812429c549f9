/*
 * Fixed-width and kernel-wide scalar types of the userspace stand-in.  Only
 * the compiler's own <stddef.h> is used, so a module built with -nostdinc
 * sees no C library type.
 */
#ifndef _SHIM_LINUX_TYPES_H
#define _SHIM_LINUX_TYPES_H

#include <linux/compiler.h>
#include <stddef.h>

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef unsigned long long u64;
typedef signed char s8;
typedef short s16;
typedef int s32;
typedef long long s64;

typedef u8 __u8;
typedef u16 __u16;
typedef u32 __u32;
typedef u64 __u64;
typedef u16 __be16;
typedef u32 __be32;
typedef u16 __le16;

typedef _Bool bool;
enum { false = 0, true = 1 };

typedef long ssize_t;
typedef long long loff_t;
typedef unsigned short umode_t;
typedef unsigned int gfp_t;
typedef u32 dev_t;

typedef struct {
	int counter;
} atomic_t;

#endif
