/*
 * Port I/O.  Accesses go to whatever the simulation has mapped at the
 * port; an access to an unmapped port is a fault.
 */
#ifndef _SHIM_ASM_IO_H
#define _SHIM_ASM_IO_H

#include <linux/types.h>

void outb(u8 value, unsigned long port);
u8 inb(unsigned long port);

#define outb_p(value, port) outb(value, port)
#define inb_p(port) inb(port)

/* Maps @len ports at @base to handlers; tests and simulations use it. */
struct shim_io_ops {
	u8 (*read)(void *ctx, unsigned int offset);
	void (*write)(void *ctx, unsigned int offset, u8 value);
};
int shim_io_map(unsigned long base, unsigned int len,
		const struct shim_io_ops *ops, void *ctx);
void shim_io_unmap(unsigned long base);

#endif
