/*
 * Silicon Labs C2 port class.
 *
 * C2 is the two-wire (clock C2CK, data C2D) programming interface of the
 * Silicon Labs 8051 microcontrollers.  A board driver registers a port with
 * five line operations; this class bit-bangs the C2 frames through them
 * and offers sysfs files to connect the lines, reset the target, read its
 * ids, enable flash programming, and erase, read and write the flash.
 *
 * Frames are start, a 2-bit instruction (least significant bit first),
 * for data transfers a 2-bit length, the data, a wait phase in which the
 * target holds C2D low until it is ready, and stop.  The target samples
 * C2D on the rising clock edge, so each clock pulse runs with interrupts
 * off: a pulse stretched past 20 us would reset the target.
 */
#include <linux/ctype.h>
#include <linux/delay.h>
#include <linux/idr.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>

#include "c2port.h"

#define DRIVER_NAME "c2port"
#define DRIVER_VERSION "0.51.0"

/* C2 registers */
#define C2PORT_DEVICEID 0x00
#define C2PORT_REVID 0x01
#define C2PORT_FPCTL 0x02
#define C2PORT_FPDAT 0xB4

/* C2 flash programming interface */
#define C2PORT_DEVICE_ERASE 0x03
#define C2PORT_BLOCK_READ 0x06
#define C2PORT_BLOCK_WRITE 0x07
#define C2PORT_COMMAND_OK 0x0D

/* Address-register status bits while FPDAT is addressed */
#define C2PORT_IN_BUSY 0x02
#define C2PORT_OUT_READY 0x01

/* The erase command must be followed by this key to be carried out. */
static const u8 c2port_erase_key[] = {0xDE, 0xAD, 0xA5};

#define C2PORT_WAIT_TRIES 20
#define C2PORT_IN_BUSY_TRIES 20
#define C2PORT_OUT_READY_TRIES 10000
/* Flash programming needs this long after the FPCTL key. */
#define C2PORT_FLASH_ENABLE_MS 25
/* A clock-low of at least 20 us resets the target. */
#define C2PORT_RESET_LOW_US 25
/* One frame carries at most this many bytes; the length byte says so. */
#define C2PORT_BLOCK_MAX 128

static DEFINE_SPINLOCK(c2port_idr_lock);
static DEFINE_IDR(c2port_idr);

static struct class *c2port_class;

static inline int c2port_has_access(struct c2port_device *port)
{
	return port->flags & C2PORT_ACCESS;
}

static inline int c2port_has_flash_access(struct c2port_device *port)
{
	return port->flags & C2PORT_FLASH_ACCESS;
}

static inline unsigned int c2port_flash_size(struct c2port_device *port)
{
	return port->ops->blocks * port->ops->block_size;
}

static struct c2port_device *c2port_from_kobj(struct kobject *kobj)
{
	return dev_get_drvdata(container_of(kobj, struct device, kobj));
}

/*
 * C2 primitives; every caller holds the port mutex.
 */

static void c2port_reset(struct c2port_device *port)
{
	struct c2port_board_ops *ops = port->ops;

	local_irq_disable();
	ops->set_clock(port, 0);
	udelay(C2PORT_RESET_LOW_US);
	ops->set_clock(port, 1);
	local_irq_enable();

	udelay(1);
}

static void c2port_strobe_ck(struct c2port_device *port)
{
	struct c2port_board_ops *ops = port->ops;

	local_irq_disable();
	ops->set_clock(port, 0);
	udelay(1);
	ops->set_clock(port, 1);
	local_irq_enable();

	udelay(1);
}

/* Instruction bits go out least significant first, as data bits do. */
static void c2port_write_bits(struct c2port_device *port, u8 value, int nbits)
{
	int i;

	for (i = 0; i < nbits; i++) {
		port->ops->set_data(port, value & 0x01);
		c2port_strobe_ck(port);
		value >>= 1;
	}
}

static u8 c2port_read_byte(struct c2port_device *port)
{
	u8 data = 0;
	int i;

	for (i = 0; i < 8; i++) {
		data >>= 1;
		c2port_strobe_ck(port);
		if (port->ops->get_data(port))
			data |= 0x80;
	}
	return data;
}

/* The target holds C2D low until it has taken or prepared the byte. */
static int c2port_wait_ready(struct c2port_device *port)
{
	int timeout;

	for (timeout = C2PORT_WAIT_TRIES; timeout; timeout--) {
		c2port_strobe_ck(port);
		if (port->ops->get_data(port))
			return 0;
		udelay(1);
	}
	return -EIO;
}

/* C2 instructions, sent least significant bit first */
#define C2PORT_INS_DATA_READ 0x00
#define C2PORT_INS_DATA_WRITE 0x01
#define C2PORT_INS_ADDR_READ 0x02
#define C2PORT_INS_ADDR_WRITE 0x03
/* LENGTH field: one byte per frame */
#define C2PORT_LEN_ONE 0x00

/* START and INS fields, and LENGTH for the data instructions. */
static void c2port_frame_start(struct c2port_device *port, u8 ins)
{
	c2port_strobe_ck(port);

	port->ops->set_data_dir(port, 0);
	c2port_write_bits(port, ins, 2);
	if (ins == C2PORT_INS_DATA_READ || ins == C2PORT_INS_DATA_WRITE)
		c2port_write_bits(port, C2PORT_LEN_ONE, 2);
}

/* STOP field */
static void c2port_frame_stop(struct c2port_device *port)
{
	c2port_strobe_ck(port);
}

static void c2port_write_ar(struct c2port_device *port, u8 addr)
{
	c2port_frame_start(port, C2PORT_INS_ADDR_WRITE);

	/* ADDRESS field */
	c2port_write_bits(port, addr, 8);

	port->ops->set_data_dir(port, 1);
	c2port_frame_stop(port);
}

static int c2port_read_ar(struct c2port_device *port, u8 *addr)
{
	c2port_frame_start(port, C2PORT_INS_ADDR_READ);

	/* ADDRESS field */
	port->ops->set_data_dir(port, 1);
	*addr = c2port_read_byte(port);

	c2port_frame_stop(port);
	return 0;
}

static int c2port_write_dr(struct c2port_device *port, u8 data)
{
	int ret;

	c2port_frame_start(port, C2PORT_INS_DATA_WRITE);

	/* DATA field */
	c2port_write_bits(port, data, 8);

	/* WAIT field */
	port->ops->set_data_dir(port, 1);
	ret = c2port_wait_ready(port);
	if (ret)
		return ret;

	c2port_frame_stop(port);
	return 0;
}

static int c2port_read_dr(struct c2port_device *port, u8 *data)
{
	int ret;

	c2port_frame_start(port, C2PORT_INS_DATA_READ);

	/* WAIT field */
	port->ops->set_data_dir(port, 1);
	ret = c2port_wait_ready(port);
	if (ret)
		return ret;

	/* DATA field */
	*data = c2port_read_byte(port);

	c2port_frame_stop(port);
	return 0;
}

static int c2port_poll_in_busy(struct c2port_device *port)
{
	u8 addr;
	int ret, timeout = C2PORT_IN_BUSY_TRIES;

	do {
		ret = c2port_read_ar(port, &addr);
		if (ret < 0)
			return -EIO;
		if (!(addr & C2PORT_IN_BUSY))
			return 0;
		udelay(1);
	} while (--timeout > 0);

	return -EIO;
}

static int c2port_poll_out_ready(struct c2port_device *port)
{
	u8 addr;
	int ret, timeout = C2PORT_OUT_READY_TRIES;

	do {
		ret = c2port_read_ar(port, &addr);
		if (ret < 0)
			return -EIO;
		if (addr & C2PORT_OUT_READY)
			return 0;
		udelay(1);
	} while (--timeout > 0);

	return -EIO;
}

/* A byte to FPDAT, then the wait until the target has taken it. */
static int c2port_fpdat_write(struct c2port_device *port, u8 data)
{
	int ret;

	ret = c2port_write_dr(port, data);
	if (ret < 0)
		return ret;
	return c2port_poll_in_busy(port);
}

/* Waits for the target's answer and checks it accepted the command. */
static int c2port_fpdat_status(struct c2port_device *port)
{
	u8 status;
	int ret;

	ret = c2port_poll_out_ready(port);
	if (ret < 0)
		return ret;
	ret = c2port_read_dr(port, &status);
	if (ret < 0)
		return ret;
	return status == C2PORT_COMMAND_OK ? 0 : -EBUSY;
}

/* Sends a flash command and waits for it to be accepted. */
static int c2port_flash_command(struct c2port_device *port, u8 command)
{
	int ret;

	c2port_write_ar(port, C2PORT_FPDAT);
	ret = c2port_fpdat_write(port, command);
	if (ret < 0)
		return ret;
	return c2port_fpdat_status(port);
}

/* Address (high byte first) and length of a block transfer. */
static int c2port_flash_block_start(struct c2port_device *port, u8 command,
				    loff_t offset, u8 len)
{
	int ret;

	ret = c2port_flash_command(port, command);
	if (ret < 0)
		return ret;
	ret = c2port_fpdat_write(port, offset >> 8);
	if (ret < 0)
		return ret;
	ret = c2port_fpdat_write(port, offset & 0xff);
	if (ret < 0)
		return ret;
	ret = c2port_fpdat_write(port, len);
	if (ret < 0)
		return ret;
	return c2port_fpdat_status(port);
}

/*
 * sysfs attributes
 */

static ssize_t c2port_show_name(struct device *dev,
				struct device_attribute *attr, char *buf)
{
	struct c2port_device *port = dev_get_drvdata(dev);

	return sprintf(buf, "%s\n", port->name);
}

static ssize_t c2port_show_flash_blocks_num(struct device *dev,
					    struct device_attribute *attr,
					    char *buf)
{
	struct c2port_device *port = dev_get_drvdata(dev);

	return sprintf(buf, "%d\n", port->ops->blocks);
}

static ssize_t c2port_show_flash_block_size(struct device *dev,
					    struct device_attribute *attr,
					    char *buf)
{
	struct c2port_device *port = dev_get_drvdata(dev);

	return sprintf(buf, "%d\n", port->ops->block_size);
}

static ssize_t c2port_show_flash_size(struct device *dev,
				      struct device_attribute *attr, char *buf)
{
	struct c2port_device *port = dev_get_drvdata(dev);

	return sprintf(buf, "%d\n", c2port_flash_size(port));
}

static ssize_t c2port_show_access(struct device *dev,
				  struct device_attribute *attr, char *buf)
{
	struct c2port_device *port = dev_get_drvdata(dev);

	return sprintf(buf, "%d\n", c2port_has_access(port) ? 1 : 0);
}

static ssize_t c2port_store_access(struct device *dev,
				   struct device_attribute *attr,
				   const char *buf, size_t count)
{
	struct c2port_device *port = dev_get_drvdata(dev);
	struct c2port_board_ops *ops = port->ops;
	int status;

	if (sscanf(buf, "%d", &status) != 1)
		return -EINVAL;

	mutex_lock(&port->mutex);

	if (status)
		port->flags |= C2PORT_ACCESS;
	else
		port->flags &= ~C2PORT_ACCESS;

	/*
	 * The clock idles high; drive it before connecting the lines so the
	 * target never sees a falling edge.
	 */
	if (status)
		ops->set_clock(port, 1);
	ops->set_access(port, status ? 1 : 0);
	if (status)
		ops->set_data_dir(port, 1);

	mutex_unlock(&port->mutex);

	return count;
}

static ssize_t c2port_store_reset(struct device *dev,
				  struct device_attribute *attr,
				  const char *buf, size_t count)
{
	struct c2port_device *port = dev_get_drvdata(dev);

	if (!c2port_has_access(port))
		return -EBUSY;

	mutex_lock(&port->mutex);
	c2port_reset(port);
	/* A reset ends flash programming on the target. */
	port->flags &= ~C2PORT_FLASH_ACCESS;
	mutex_unlock(&port->mutex);

	return count;
}

static ssize_t c2port_show_reg(struct device *dev, char *buf, u8 reg)
{
	struct c2port_device *port = dev_get_drvdata(dev);
	u8 data;
	int ret;

	if (!c2port_has_access(port))
		return -EBUSY;

	mutex_lock(&port->mutex);
	c2port_write_ar(port, reg);
	ret = c2port_read_dr(port, &data);
	mutex_unlock(&port->mutex);

	if (ret < 0) {
		dev_err(dev, "cannot read from %s\n", port->name);
		return ret;
	}

	return sprintf(buf, "%d\n", data);
}

static ssize_t c2port_show_dev_id(struct device *dev,
				  struct device_attribute *attr, char *buf)
{
	return c2port_show_reg(dev, buf, C2PORT_DEVICEID);
}

static ssize_t c2port_show_rev_id(struct device *dev,
				  struct device_attribute *attr, char *buf)
{
	return c2port_show_reg(dev, buf, C2PORT_REVID);
}

static ssize_t c2port_show_flash_access(struct device *dev,
					struct device_attribute *attr,
					char *buf)
{
	struct c2port_device *port = dev_get_drvdata(dev);

	return sprintf(buf, "%d\n", c2port_has_flash_access(port) ? 1 : 0);
}

/* FPCTL takes a two-byte key before flash programming is allowed. */
static int __c2port_enable_flash_access(struct c2port_device *port)
{
	int ret;

	c2port_write_ar(port, C2PORT_FPCTL);
	ret = c2port_write_dr(port, 0x02);
	if (ret < 0)
		return ret;
	ret = c2port_write_dr(port, 0x01);
	if (ret < 0)
		return ret;

	mdelay(C2PORT_FLASH_ENABLE_MS);
	return 0;
}

static ssize_t c2port_store_flash_access(struct device *dev,
					 struct device_attribute *attr,
					 const char *buf, size_t count)
{
	struct c2port_device *port = dev_get_drvdata(dev);
	int status;
	int ret = 0;

	if (sscanf(buf, "%d", &status) != 1)
		return -EINVAL;

	mutex_lock(&port->mutex);
	if (!c2port_has_access(port)) {
		ret = -EBUSY;
	} else if (status) {
		port->flags |= C2PORT_FLASH_ACCESS;
		ret = __c2port_enable_flash_access(port);
	} else {
		port->flags &= ~C2PORT_FLASH_ACCESS;
	}
	mutex_unlock(&port->mutex);

	if (ret < 0) {
		dev_err(dev, "cannot enable %s flash programming\n",
			port->name);
		return ret;
	}

	return count;
}

static int __c2port_flash_erase(struct c2port_device *port)
{
	int i, ret;

	ret = c2port_flash_command(port, C2PORT_DEVICE_ERASE);
	if (ret < 0)
		return ret;

	for (i = 0; i < ARRAY_SIZE(c2port_erase_key); i++) {
		ret = c2port_fpdat_write(port, c2port_erase_key[i]);
		if (ret < 0)
			return ret;
	}

	/* OutReady rises when the erase is done. */
	return c2port_poll_out_ready(port);
}

static ssize_t c2port_store_flash_erase(struct device *dev,
					struct device_attribute *attr,
					const char *buf, size_t count)
{
	struct c2port_device *port = dev_get_drvdata(dev);
	int ret;

	if (!c2port_has_access(port) || !c2port_has_flash_access(port))
		return -EBUSY;

	mutex_lock(&port->mutex);
	ret = __c2port_flash_erase(port);
	mutex_unlock(&port->mutex);

	if (ret < 0) {
		dev_err(dev, "cannot erase %s flash\n", port->name);
		return ret;
	}

	return count;
}

static ssize_t __c2port_read_flash_data(struct c2port_device *port,
					char *buffer, loff_t offset,
					size_t count)
{
	unsigned int size = c2port_flash_size(port);
	size_t i, nread;
	u8 data;
	int ret;

	if (offset >= size)
		return 0;

	nread = min_t(size_t, count, size - offset);
	nread = min_t(size_t, nread, C2PORT_BLOCK_MAX);

	ret = c2port_flash_block_start(port, C2PORT_BLOCK_READ, offset, nread);
	if (ret < 0)
		return ret;

	for (i = 0; i < nread; i++) {
		ret = c2port_poll_out_ready(port);
		if (ret < 0)
			return ret;
		ret = c2port_read_dr(port, &data);
		if (ret < 0)
			return ret;
		buffer[i] = data;
	}

	return nread;
}

static ssize_t __c2port_write_flash_data(struct c2port_device *port,
					 char *buffer, loff_t offset,
					 size_t count)
{
	unsigned int size = c2port_flash_size(port);
	size_t i, nwrite;
	int ret;

	if (offset >= size)
		return -EINVAL;

	nwrite = min_t(size_t, count, C2PORT_BLOCK_MAX);
	nwrite = min_t(size_t, nwrite, size - offset);

	ret =
	    c2port_flash_block_start(port, C2PORT_BLOCK_WRITE, offset, nwrite);
	if (ret < 0)
		return ret;

	for (i = 0; i < nwrite; i++) {
		ret = c2port_fpdat_write(port, buffer[i]);
		if (ret < 0)
			return ret;
	}

	/* OutReady rises when the block is programmed. */
	ret = c2port_poll_out_ready(port);
	if (ret < 0)
		return ret;

	return nwrite;
}

typedef ssize_t (*c2port_flash_op)(struct c2port_device *port, char *buffer,
				   loff_t offset, size_t count);

/* A flash transfer: both access bits, the mutex, and @msg on failure. */
static ssize_t c2port_flash_transfer(struct kobject *kobj, char *buffer,
				     loff_t offset, size_t count,
				     c2port_flash_op op, const char *msg)
{
	struct c2port_device *port = c2port_from_kobj(kobj);
	ssize_t ret;

	if (!c2port_has_access(port) || !c2port_has_flash_access(port))
		return -EBUSY;

	mutex_lock(&port->mutex);
	ret = op(port, buffer, offset, count);
	mutex_unlock(&port->mutex);

	if (ret < 0)
		dev_err(port->dev, msg, port->name);

	return ret;
}

static ssize_t c2port_read_flash_data(struct file *filp, struct kobject *kobj,
				      struct bin_attribute *attr, char *buffer,
				      loff_t offset, size_t count)
{
	return c2port_flash_transfer(kobj, buffer, offset, count,
				     __c2port_read_flash_data,
				     "cannot read %s flash\n");
}

static ssize_t c2port_write_flash_data(struct file *filp, struct kobject *kobj,
				       struct bin_attribute *attr, char *buffer,
				       loff_t offset, size_t count)
{
	return c2port_flash_transfer(kobj, buffer, offset, count,
				     __c2port_write_flash_data,
				     "cannot write %s flash\n");
}

static struct device_attribute c2port_attrs[] = {
    __ATTR(name, 0444, c2port_show_name, NULL),
    __ATTR(flash_blocks_num, 0444, c2port_show_flash_blocks_num, NULL),
    __ATTR(flash_block_size, 0444, c2port_show_flash_block_size, NULL),
    __ATTR(flash_size, 0444, c2port_show_flash_size, NULL),
    __ATTR(access, 0644, c2port_show_access, c2port_store_access),
    __ATTR(reset, 0200, NULL, c2port_store_reset),
    __ATTR(dev_id, 0444, c2port_show_dev_id, NULL),
    __ATTR(rev_id, 0444, c2port_show_rev_id, NULL),
    __ATTR(flash_access, 0644, c2port_show_flash_access,
	   c2port_store_flash_access),
    __ATTR(flash_erase, 0200, NULL, c2port_store_flash_erase),
    __ATTR_NULL,
};

/*
 * One record serves every port; its size is that of the last port
 * registered, and each transfer is still bounded by its own port's flash.
 */
static struct bin_attribute c2port_bin_attrs = {
    .attr =
	{
	    .name = "flash_data",
	    .mode = 0644,
	},
    .read = c2port_read_flash_data,
    .write = c2port_write_flash_data,
};

/*
 * Port registration, for board drivers
 */

static bool c2port_ops_complete(const struct c2port_board_ops *ops)
{
	return ops && ops->set_access && ops->set_data_dir && ops->get_data &&
	       ops->set_data && ops->set_clock;
}

static int c2port_alloc_id(struct c2port_device *port)
{
	int id, ret;

	if (!idr_pre_get(&c2port_idr, GFP_KERNEL))
		return -ENOMEM;

	spin_lock_irq(&c2port_idr_lock);
	ret = idr_get_new(&c2port_idr, port, &id);
	spin_unlock_irq(&c2port_idr_lock);

	return ret < 0 ? ret : id;
}

static void c2port_free_id(int id)
{
	spin_lock_irq(&c2port_idr_lock);
	idr_remove(&c2port_idr, id);
	spin_unlock_irq(&c2port_idr_lock);
}

struct c2port_device *c2port_device_register(const char *name,
					     struct c2port_board_ops *ops)
{
	struct c2port_device *port;
	int ret;

	if (!c2port_ops_complete(ops))
		return ERR_PTR(-EINVAL);

	port = kzalloc(sizeof(*port), GFP_KERNEL);
	if (!port)
		return ERR_PTR(-ENOMEM);

	ret = c2port_alloc_id(port);
	if (ret < 0)
		goto error_idr_get_new;
	port->id = ret;

	/*
	 * The class device's files are live as soon as it exists, so the
	 * port must be complete and its lines released before it is made.
	 */
	strlcpy(port->name, name, sizeof(port->name));
	port->ops = ops;
	mutex_init(&port->mutex);
	port->flags = 0;
	ops->set_access(port, 0);

	port->dev =
	    device_create(c2port_class, NULL, 0, port, "c2port%d", port->id);
	if (IS_ERR(port->dev)) {
		ret = PTR_ERR(port->dev);
		goto error_device_create;
	}

	c2port_bin_attrs.size = c2port_flash_size(port);
	ret = device_create_bin_file(port->dev, &c2port_bin_attrs);
	if (ret)
		goto error_device_create_bin_file;

	dev_info(port->dev, "C2 port %s added\n", name);
	dev_info(port->dev,
		 "%s flash has %d blocks x %d bytes (%d bytes total)\n", name,
		 ops->blocks, ops->block_size, c2port_flash_size(port));

	return port;

error_device_create_bin_file:
	device_unregister(port->dev);
error_device_create:
	c2port_free_id(port->id);
error_idr_get_new:
	kfree(port);

	return ERR_PTR(ret);
}
EXPORT_SYMBOL(c2port_device_register);

void c2port_device_unregister(struct c2port_device *port)
{
	if (!port)
		return;

	dev_info(port->dev, "C2 port %s removed\n", port->name);

	device_remove_bin_file(port->dev, &c2port_bin_attrs);
	c2port_free_id(port->id);

	/* Every port's device has number 0: destroy this one by pointer. */
	device_unregister(port->dev);

	kfree(port);
}
EXPORT_SYMBOL(c2port_device_unregister);

/*
 * Module init and exit
 */

static int __init c2port_init(void)
{
	printk(KERN_INFO "Silicon Labs C2 port support v. " DRIVER_VERSION
			 "\n");

	c2port_class = class_create(THIS_MODULE, "c2port");
	if (IS_ERR(c2port_class)) {
		printk(KERN_ERR "c2port: failed to allocate class\n");
		return PTR_ERR(c2port_class);
	}
	c2port_class->dev_attrs = c2port_attrs;

	return 0;
}

static void __exit c2port_exit(void) { class_destroy(c2port_class); }

module_init(c2port_init);
module_exit(c2port_exit);

MODULE_DESCRIPTION("Silicon Labs C2 port support v. " DRIVER_VERSION);
MODULE_LICENSE("GPL");
