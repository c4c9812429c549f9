/*
 * Test control of the kernel stand-in, with C linkage and no kernel
 * header, so GoogleTest code drives a module the way the kernel and a
 * user would: load and unload it, set parameters, read the log, read and
 * write sysfs files, watch allocations, locks and the simulated clock, and
 * make chosen calls fail.
 */
#ifndef SHIM_SIM_H
#define SHIM_SIM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Forgets every record of an earlier test: log, faults, clock, failures. */
void sim_reset(void);

/* Runs the module's init; returns its result. */
int sim_module_load(void);
/* Runs the module's exit. */
void sim_module_unload(void);
/* Text of a MODULE_* tag ("license", "description", "alias"), or NULL. */
const char *sim_module_info(const char *tag);
/* 1 when the module exported the symbol. */
int sim_symbol_exported(const char *name);
/* Sets an int-like parameter before init; -ENOENT for an unknown name. */
int sim_param_set_int(const char *name, int value);
/* Permission bits of a parameter, -ENOENT for an unknown name. */
int sim_param_perm(const char *name);
const char *sim_param_desc(const char *name);

/* Faults: misuse of locks, sleeping in atomic context, broken BUG_ONs. */
int sim_fault_count(void);
const char *sim_fault_text(int index);

/* Kernel log, one record per printk or dev_* call. */
struct sim_log_entry {
	int level;
	const char *device;
	const char *text;
};
int sim_log_count(void);
struct sim_log_entry sim_log_get(int index);
void sim_log_clear(void);

/* Allocations of the module and the stand-in not yet freed. */
long sim_alloc_live(void);

enum sim_fail_point {
	SIM_FAIL_KMALLOC,
	SIM_FAIL_IDR_PRE_GET,
	SIM_FAIL_CLASS_CREATE,
	SIM_FAIL_DEVICE_CREATE,
	SIM_FAIL_BIN_FILE,
	SIM_FAIL_SKB_ALLOC,
	SIM_FAIL_PERCPU_ALLOC,
	SIM_FAIL_REGISTER_NETDEV,
	SIM_FAIL_LED_REGISTER,
	SIM_FAIL_POINTS
};
/* The nth call from now at that point fails (1 = the next); 0 disarms. */
void sim_fail_at(enum sim_fail_point point, int nth);

/* Simulated time: advanced only by delays and by the test. */
unsigned long long sim_clock_ns(void);
void sim_clock_advance_ns(unsigned long long ns);
unsigned long sim_jiffies(void);

/* 1 with local interrupts off, a spin lock held or in an interrupt. */
int sim_in_atomic(void);
int sim_irqs_disabled(void);
/* Marks an interrupt handler's run, as the interrupt entry code does. */
void sim_irq_enter(void);
void sim_irq_exit(void);
/* Disable depth of an interrupt line. */
int sim_irq_depth(unsigned int irq);

/* sysfs.  Reads NUL-terminate what show wrote and return its length or a
 * negative errno (-ENOENT no file, -EACCES mode forbids, -EIO no show). */
long sim_sysfs_read(const char *dev, const char *attr, char *buf, size_t size);
long sim_sysfs_write(const char *dev, const char *attr, const char *text);
long sim_sysfs_bin_read(const char *dev, const char *attr, long long off,
			void *buf, size_t count);
long sim_sysfs_bin_write(const char *dev, const char *attr, long long off,
			 const void *buf, size_t count);
/* Calls a binary file's write function as given, past the size clamp,
 * as another kernel caller could. */
long sim_sysfs_bin_write_raw(const char *dev, const char *attr, long long off,
			     const void *buf, size_t count);
/* Mode bits of a file, or -ENOENT. */
int sim_sysfs_mode(const char *dev, const char *attr);
/* Number of files of a device, and the name of one of them. */
int sim_sysfs_count(const char *dev);
const char *sim_sysfs_name(const char *dev, int index);
int sim_device_exists(const char *dev);
/* Size of a binary file, or -ENOENT. */
long sim_sysfs_bin_size(const char *dev, const char *attr);
/* Called with the device's name when a device appears, as an event
 * listener is; NULL removes it. */
void sim_set_device_hook(void (*hook)(const char *dev, void *ctx), void *ctx);

/* I2C: adapters, and simulated chips of 8-bit registers behind a client
 * address.  A client is made, given its register reset values, then
 * added, which probes a matching driver. */
struct sim_i2c_adapter;
struct sim_i2c_device;
struct sim_i2c_adapter *sim_i2c_adapter_create(unsigned int functionality);
void sim_i2c_adapter_destroy(struct sim_i2c_adapter *adapter);
struct sim_i2c_device *sim_i2c_device_create(struct sim_i2c_adapter *adapter,
					     const char *name,
					     unsigned short addr,
					     void *platform_data);
/* Adds the client; returns the probe's result, or 1 when no driver
 * matched. */
int sim_i2c_device_add(struct sim_i2c_device *device);
/* Unbinds the driver: remove, then device-managed resources. */
void sim_i2c_device_unbind(struct sim_i2c_device *device);
/* Unbinds and frees. */
void sim_i2c_device_destroy(struct sim_i2c_device *device);
int sim_i2c_device_bound(struct sim_i2c_device *device);
void sim_i2c_set_reg(struct sim_i2c_device *device, unsigned int reg,
		     unsigned char value);
unsigned char sim_i2c_reg(struct sim_i2c_device *device, unsigned int reg);
/* Accesses of that register fail with @error (negative); 0 clears. */
void sim_i2c_fail_read(struct sim_i2c_device *device, unsigned int reg,
		       int error);
void sim_i2c_fail_write(struct sim_i2c_device *device, unsigned int reg,
			int error);
struct sim_reg_write {
	unsigned int reg;
	unsigned char value;
};
/* Register writes that reached the chip, oldest first. */
int sim_i2c_writes(struct sim_i2c_device *device, struct sim_reg_write *out,
		   int max);
void sim_i2c_clear_writes(struct sim_i2c_device *device);

/* LEDs: sets a registered LED's brightness from atomic context, as a
 * timer trigger does; -ENOENT for an unknown LED. */
int sim_led_set_brightness_atomic(const char *name, int value);
/* Work queue: runs every queued item; returns how many ran. */
int sim_work_run(void);
int sim_work_pending(void);

/* Per-CPU data: number of possible CPUs (1-8) and the current one. */
void sim_set_cpus(int count);
void sim_set_cpu(int cpu);
/* Per-CPU allocations not yet freed. */
int sim_percpu_live(void);

/* rtnetlink: makes a link of @kind (named @ifname, or "<kind>%d" when
 * NULL) with an address attribute of @addr_len bytes when @addr is given;
 * returns 0 or the negative errno. */
int sim_rtnl_newlink(const char *kind, const char *ifname,
		     const unsigned char *addr, int addr_len);
int sim_rtnl_dellink(const char *ifname);
int sim_rtnl_kind_registered(const char *kind);

/* What a registered network device shows. */
struct sim_netdev_info {
	unsigned long long features;
	unsigned int flags;
	unsigned int priv_flags;
	unsigned long tx_queue_len;
	unsigned char addr_assign_type;
	unsigned char addr[6];
	const char *kind;
};
int sim_netdev_get_info(const char *name, struct sim_netdev_info *out);
/* Hands the device a @len-byte frame on the current CPU; returns the
 * transmit result, or a negative errno. */
int sim_netdev_xmit(const char *name, unsigned int len);
struct sim_link_stats64 {
	unsigned long long rx_packets, tx_packets, rx_bytes, tx_bytes;
	unsigned long long rx_errors, tx_errors, rx_dropped, tx_dropped;
};
int sim_netdev_stats64(const char *name, struct sim_link_stats64 *out);
/* Socket buffers not yet freed. */
int sim_skb_live(void);

/* Registered network devices. */
int sim_netdev_count(void);
int sim_netdev_exists(const char *name);
/* Seeds get_random_bytes, for repeatable addresses. */
void sim_random_seed(unsigned long long seed);

#ifdef __cplusplus
}
#endif

#endif
