/* The kernel's <linux/io.h>: port I/O of <asm/io.h>. */
#ifndef _SHIM_LINUX_IO_H
#define _SHIM_LINUX_IO_H
#include <asm/io.h>
#endif
