/* Bit reversal of bytes and words. */
#ifndef _SHIM_LINUX_BITREV_H
#define _SHIM_LINUX_BITREV_H

#include <linux/types.h>

u8 bitrev8(u8 byte);
u16 bitrev16(u16 x);
u32 bitrev32(u32 x);

#endif
