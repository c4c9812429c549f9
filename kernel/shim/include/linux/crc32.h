/* The little-endian (reflected) CRC-32 of Ethernet, polynomial 0xEDB88320. */
#ifndef _SHIM_LINUX_CRC32_H
#define _SHIM_LINUX_CRC32_H

#include <linux/bitrev.h>
#include <linux/types.h>

u32 crc32_le(u32 crc, unsigned char const *p, size_t len);

#endif
