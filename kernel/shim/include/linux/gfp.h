/* Allocation flags: only whether the caller may sleep matters here. */
#ifndef _SHIM_LINUX_GFP_H
#define _SHIM_LINUX_GFP_H

#define __GFP_WAIT 0x10u
#define __GFP_ZERO 0x8000u
#define GFP_ATOMIC 0x20u
#define GFP_KERNEL (__GFP_WAIT | 0xc0u)

#endif
