/*
 * Silicon Labs C2 port class: the record a board driver fills in and the
 * two calls it makes.  The class drives the C2 protocol bit by bit through
 * the board's five line operations.
 */
#ifndef _C2PORT_H
#define _C2PORT_H

#include <linux/device.h>
#include <linux/mutex.h>
#include <linux/types.h>

#define C2PORT_NAME_LEN 32

/* Bits of c2port_device.flags */
#define C2PORT_ACCESS 0x01
#define C2PORT_FLASH_ACCESS 0x02

struct c2port_device;

/* Filled by the board driver; all five operations are required. */
struct c2port_board_ops {
	u16 block_size; /* flash block size in bytes */
	u16 blocks;	/* number of flash blocks */

	/* Connect (1) or release (0) the C2 lines. */
	void (*set_access)(struct c2port_device *port, int on);
	/* Data line direction: 0 output, 1 input. */
	void (*set_data_dir)(struct c2port_device *port, int input);
	/* Level of the data line. */
	int (*get_data)(struct c2port_device *port);
	/* Drive the data line. */
	void (*set_data)(struct c2port_device *port, int level);
	/* Drive the clock line. */
	void (*set_clock)(struct c2port_device *port, int level);
};

struct c2port_device {
	u8 flags;
	int id;
	char name[C2PORT_NAME_LEN];
	struct c2port_board_ops *ops;
	struct mutex mutex; /* serialises every protocol sequence */
	struct device *dev; /* the class device "c2port<id>" */
};

/*
 * Registers a port named @name (31 characters kept) driven by @ops, which
 * must stay valid until unregistration.  Returns the port, owned by the
 * class until c2port_device_unregister, or an error pointer: -EINVAL for
 * missing operations, -ENOMEM, or the error of the id allocation, the
 * class device or the flash file.
 */
struct c2port_device *c2port_device_register(const char *name,
					     struct c2port_board_ops *ops);
/* Removes a port's device and frees the port; NULL is ignored. */
void c2port_device_unregister(struct c2port_device *port);

#endif
