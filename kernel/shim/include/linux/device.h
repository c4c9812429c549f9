/*
 * The device model: classes with 3.6-style default device attributes,
 * devices with driver data and device-managed resources, and attribute
 * files.  Devices live in the simulation's sysfs until unregistered.
 */
#ifndef _SHIM_LINUX_DEVICE_H
#define _SHIM_LINUX_DEVICE_H

#include <linux/export.h>
#include <linux/gfp.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/sysfs.h>
#include <linux/types.h>

struct device;

struct device_attribute {
	struct attribute attr;
	ssize_t (*show)(struct device *dev, struct device_attribute *attr,
			char *buf);
	ssize_t (*store)(struct device *dev, struct device_attribute *attr,
			 const char *buf, size_t count);
};

#define DEVICE_ATTR(_name, _mode, _show, _store)                               \
	struct device_attribute dev_attr_##_name =                             \
	    __ATTR(_name, _mode, _show, _store)

struct class
{
	const char *name;
	struct module *owner;
	struct device_attribute *dev_attrs;
	struct list_head devices;
};

struct device_driver {
	const char *name;
	struct module *owner;
};

struct device {
	struct kobject kobj;
	char name[64];
	struct device *parent;
	struct class *class;
	dev_t devt;
	void *driver_data;
	void *platform_data;
	struct device_driver *driver;
	struct list_head class_node;
	struct list_head devres;
	void (*release)(struct device *dev);
};

#define MINORBITS 20
#define MKDEV(ma, mi) (((ma) << MINORBITS) | (mi))

static inline const char *dev_name(const struct device *dev)
{
	return dev->kobj.name ? dev->kobj.name : dev->name;
}

static inline void *dev_get_drvdata(const struct device *dev)
{
	return dev->driver_data;
}

static inline void dev_set_drvdata(struct device *dev, void *data)
{
	dev->driver_data = data;
}

int dev_set_name(struct device *dev, const char *fmt, ...) __printf(2, 3);

struct class *__class_create(struct module *owner, const char *name);
#define class_create(owner, name) __class_create(owner, name)
void class_destroy(struct class *cls);

struct device *device_create(struct class *cls, struct device *parent,
			     dev_t devt, void *drvdata, const char *fmt, ...)
    __printf(5, 6);
void device_destroy(struct class *cls, dev_t devt);
void device_initialize(struct device *dev);
int device_add(struct device *dev);
void device_del(struct device *dev);
void device_unregister(struct device *dev);
void put_device(struct device *dev);

int device_create_file(struct device *dev, const struct device_attribute *attr);
void device_remove_file(struct device *dev,
			const struct device_attribute *attr);
int device_create_bin_file(struct device *dev,
			   const struct bin_attribute *attr);
void device_remove_bin_file(struct device *dev,
			    const struct bin_attribute *attr);

void *devm_kzalloc(struct device *dev, size_t size, gfp_t gfp);
void devm_kfree(struct device *dev, void *p);
/* Releases every device-managed resource, newest first. */
void devres_release_all(struct device *dev);
/* Adds a release action run by devres_release_all. */
int shim_devres_add(struct device *dev, void (*release)(void *), void *data);

#define dev_printk(level, dev, fmt, ...)                                       \
	shim_dev_printk(level, dev, fmt, ##__VA_ARGS__)
int shim_dev_printk(const char *level, const struct device *dev,
		    const char *fmt, ...) __printf(3, 4);
#define dev_err(dev, fmt, ...) dev_printk(KERN_ERR, dev, fmt, ##__VA_ARGS__)
#define dev_warn(dev, fmt, ...)                                                \
	dev_printk(KERN_WARNING, dev, fmt, ##__VA_ARGS__)
#define dev_notice(dev, fmt, ...)                                              \
	dev_printk(KERN_NOTICE, dev, fmt, ##__VA_ARGS__)
#define dev_info(dev, fmt, ...) dev_printk(KERN_INFO, dev, fmt, ##__VA_ARGS__)
#define dev_dbg(dev, fmt, ...) ((void)(dev))

#endif
