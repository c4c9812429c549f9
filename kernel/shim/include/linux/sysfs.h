/*
 * Attribute records of sysfs.  The simulation keeps the files by device
 * and name; show and store run with a page-sized buffer, and binary files
 * are clamped to their size, as the kernel's sysfs does.
 */
#ifndef _SHIM_LINUX_SYSFS_H
#define _SHIM_LINUX_SYSFS_H

#include <linux/types.h>

#define PAGE_SIZE 4096UL

struct attribute {
	const char *name;
	umode_t mode;
};

struct kobject {
	const char *name;
};

struct file;
struct bin_attribute {
	struct attribute attr;
	size_t size;
	void *private;
	ssize_t (*read)(struct file *filp, struct kobject *kobj,
			struct bin_attribute *attr, char *buf, loff_t off,
			size_t count);
	ssize_t (*write)(struct file *filp, struct kobject *kobj,
			 struct bin_attribute *attr, char *buf, loff_t off,
			 size_t count);
};

#define S_IRUSR 0400
#define S_IWUSR 0200
#define S_IRUGO 0444
#define S_IWUGO 0222

#define __ATTR(_name, _mode, _show, _store)                                    \
	{                                                                      \
		.attr = {.name = #_name, .mode = _mode}, .show = _show,        \
		.store = _store,                                               \
	}
#define __ATTR_NULL                                                            \
	{                                                                      \
		.attr = {.name = NULL }                                        \
	}

#endif
