/* The kernel's <linux/stddef.h>: NULL and offsetof from the compiler. */
#ifndef _SHIM_LINUX_STDDEF_H
#define _SHIM_LINUX_STDDEF_H
#include <stddef.h>
#endif
