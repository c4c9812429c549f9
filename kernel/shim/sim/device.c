/*
 * The device model of the stand-in: classes, devices, device-managed
 * resources, attribute files in a simulated sysfs, and the IDR table.
 *
 * sysfs is a flat table of (device, file) rows.  Reads and writes check
 * the mode bits as the VFS would for a non-root user of the owner class,
 * hand show and store a page-sized buffer, and clamp binary transfers to
 * the file's size and to one page, as the kernel's sysfs does.
 */
#include <linux/device.h>
#include <linux/idr.h>
#include <linux/slab.h>
#include <linux/string.h>

#include "internal.h"

#define SHIM_MAX_FILES 256

struct sysfs_file {
	struct device *dev;
	const struct device_attribute *attr;
	const struct bin_attribute *bin;
};

struct devres_node {
	struct list_head entry;
	void (*release)(void *data);
	void *data;
};

static struct sysfs_file files[SHIM_MAX_FILES];
static LIST_HEAD(all_devices);
static void (*device_hook)(const char *dev, void *ctx);
static void *device_hook_ctx;

/* Every device of the simulation, for lookup by name. */
struct device_link {
	struct list_head entry;
	struct device *dev;
};

void shim_device_reset(void)
{
	device_hook = NULL;
	device_hook_ctx = NULL;
}

void sim_set_device_hook(void (*hook)(const char *dev, void *ctx), void *ctx)
{
	device_hook = hook;
	device_hook_ctx = ctx;
}

int shim_dev_printk(const char *level, const struct device *dev,
		    const char *fmt, ...)
{
	char text[512];
	va_list args;
	int lvl;

	/* The level comes separately; fmt carries none. */
	va_start(args, fmt);
	shim_format_level(fmt, args, text, sizeof(text));
	va_end(args);
	lvl = level[1] - '0';
	shim_log_add(lvl, dev ? dev_name(dev) : "(NULL device *)", text);
	return (int)strlen(text);
}

int dev_set_name(struct device *dev, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	libc_vsnprintf(dev->name, sizeof(dev->name), fmt, args);
	va_end(args);
	dev->kobj.name = dev->name;
	return 0;
}

/* Classes */

struct class *__class_create(struct module *owner, const char *name)
{
	struct class *cls;

	if (shim_should_fail(SIM_FAIL_CLASS_CREATE))
		return ERR_PTR(-ENOMEM);
	cls = kzalloc(sizeof(*cls), GFP_KERNEL);
	if (!cls)
		return ERR_PTR(-ENOMEM);
	cls->name = name;
	cls->owner = owner;
	INIT_LIST_HEAD(&cls->devices);
	return cls;
}

void class_destroy(struct class *cls)
{
	if (IS_ERR_OR_NULL(cls))
		return;
	if (!list_empty(&cls->devices))
		shim_fault("class %s destroyed with devices left", cls->name);
	kfree(cls);
}

/* sysfs files */

static struct sysfs_file *find_file(const char *dev, const char *name)
{
	int i;

	for (i = 0; i < SHIM_MAX_FILES; i++) {
		struct sysfs_file *f = &files[i];
		const char *fname;

		if (!f->dev || strcmp(dev_name(f->dev), dev))
			continue;
		fname = f->attr ? f->attr->attr.name : f->bin->attr.name;
		if (!strcmp(fname, name))
			return f;
	}
	return NULL;
}

static int add_file(struct device *dev, const struct device_attribute *attr,
		    const struct bin_attribute *bin)
{
	const char *name = attr ? attr->attr.name : bin->attr.name;
	int i;

	if (find_file(dev_name(dev), name))
		return -EEXIST;
	for (i = 0; i < SHIM_MAX_FILES; i++) {
		if (!files[i].dev) {
			files[i].dev = dev;
			files[i].attr = attr;
			files[i].bin = bin;
			return 0;
		}
	}
	return -ENOSPC;
}

static void remove_file(struct device *dev, const char *name)
{
	struct sysfs_file *f = find_file(dev_name(dev), name);

	if (f && f->dev == dev)
		memset(f, 0, sizeof(*f));
}

static void remove_all_files(struct device *dev)
{
	int i;

	for (i = 0; i < SHIM_MAX_FILES; i++)
		if (files[i].dev == dev)
			memset(&files[i], 0, sizeof(files[i]));
}

int device_create_file(struct device *dev, const struct device_attribute *attr)
{
	return add_file(dev, attr, NULL);
}

void device_remove_file(struct device *dev, const struct device_attribute *attr)
{
	remove_file(dev, attr->attr.name);
}

int device_create_bin_file(struct device *dev, const struct bin_attribute *attr)
{
	if (shim_should_fail(SIM_FAIL_BIN_FILE))
		return -ENOMEM;
	return add_file(dev, NULL, attr);
}

void device_remove_bin_file(struct device *dev,
			    const struct bin_attribute *attr)
{
	remove_file(dev, attr->attr.name);
}

/* Devices */

void device_initialize(struct device *dev)
{
	INIT_LIST_HEAD(&dev->devres);
	INIT_LIST_HEAD(&dev->class_node);
}

static struct device_link *find_link(struct device *dev)
{
	struct device_link *link;

	list_for_each_entry(link, &all_devices,
			    entry) if (link->dev == dev) return link;
	return NULL;
}

static struct device *find_device(const char *name)
{
	struct device_link *link;

	list_for_each_entry(
	    link, &all_devices,
	    entry) if (!strcmp(dev_name(link->dev), name)) return link->dev;
	return NULL;
}

static int add_class_attrs(struct device *dev)
{
	struct device_attribute *attr;
	int ret;

	if (!dev->class || !dev->class->dev_attrs)
		return 0;
	for (attr = dev->class->dev_attrs; attr->attr.name; attr++) {
		ret = device_create_file(dev, attr);
		if (ret)
			return ret;
	}
	return 0;
}

int device_add(struct device *dev)
{
	struct device_link *link;
	int ret;

	if (!dev->kobj.name)
		dev->kobj.name = dev->name;
	if (find_device(dev_name(dev)))
		return -EEXIST;
	link = kzalloc(sizeof(*link), GFP_KERNEL);
	if (!link)
		return -ENOMEM;
	link->dev = dev;
	list_add_tail(&link->entry, &all_devices);
	ret = add_class_attrs(dev);
	if (ret) {
		remove_all_files(dev);
		list_del(&link->entry);
		kfree(link);
		return ret;
	}
	if (dev->class)
		list_add_tail(&dev->class_node, &dev->class->devices);
	/* The uevent: listeners see the device with its default files. */
	if (device_hook)
		device_hook(dev_name(dev), device_hook_ctx);
	return 0;
}

void device_del(struct device *dev)
{
	struct device_link *link = find_link(dev);

	if (!link) {
		shim_fault("device_del of a device never added");
		return;
	}
	remove_all_files(dev);
	if (dev->class)
		list_del(&dev->class_node);
	list_del(&link->entry);
	kfree(link);
}

void put_device(struct device *dev)
{
	if (!dev)
		return;
	devres_release_all(dev);
	if (dev->release)
		dev->release(dev);
}

void device_unregister(struct device *dev)
{
	device_del(dev);
	put_device(dev);
}

static void device_create_release(struct device *dev) { kfree(dev); }

struct device *device_create(struct class *cls, struct device *parent,
			     dev_t devt, void *drvdata, const char *fmt, ...)
{
	struct device *dev;
	va_list args;
	int ret;

	if (shim_should_fail(SIM_FAIL_DEVICE_CREATE))
		return ERR_PTR(-ENOMEM);
	dev = kzalloc(sizeof(*dev), GFP_KERNEL);
	if (!dev)
		return ERR_PTR(-ENOMEM);
	device_initialize(dev);
	dev->class = cls;
	dev->parent = parent;
	dev->devt = devt;
	dev->driver_data = drvdata;
	dev->release = device_create_release;
	va_start(args, fmt);
	libc_vsnprintf(dev->name, sizeof(dev->name), fmt, args);
	va_end(args);
	dev->kobj.name = dev->name;
	ret = device_add(dev);
	if (ret) {
		kfree(dev);
		return ERR_PTR(ret);
	}
	return dev;
}

void device_destroy(struct class *cls, dev_t devt)
{
	struct device *dev;

	list_for_each_entry(dev, &cls->devices, class_node)
	{
		if (dev->devt == devt) {
			device_unregister(dev);
			return;
		}
	}
}

/* Device-managed resources */

int shim_devres_add(struct device *dev, void (*release)(void *), void *data)
{
	struct devres_node *node = kzalloc(sizeof(*node), GFP_KERNEL);

	if (!node)
		return -ENOMEM;
	node->release = release;
	node->data = data;
	list_add_tail(&node->entry, &dev->devres);
	return 0;
}

void devres_release_all(struct device *dev)
{
	while (!list_empty(&dev->devres)) {
		struct devres_node *node =
		    list_entry(dev->devres.prev, struct devres_node, entry);

		list_del(&node->entry);
		node->release(node->data);
		kfree(node);
	}
}

static void devm_kfree_release(void *data) { kfree(data); }

void *devm_kzalloc(struct device *dev, size_t size, gfp_t gfp)
{
	void *p = kzalloc(size, gfp);

	if (!p)
		return NULL;
	if (shim_devres_add(dev, devm_kfree_release, p)) {
		kfree(p);
		return NULL;
	}
	return p;
}

void devm_kfree(struct device *dev, void *p)
{
	struct devres_node *node;

	list_for_each_entry(node, &dev->devres, entry)
	{
		if (node->data == p && node->release == devm_kfree_release) {
			list_del(&node->entry);
			kfree(p);
			kfree(node);
			return;
		}
	}
	shim_fault("devm_kfree of memory the device does not own");
}

/* Test access to sysfs */

int sim_device_exists(const char *dev) { return find_device(dev) != NULL; }

static bool may(const struct sysfs_file *f, umode_t bit)
{
	umode_t mode = f->attr ? f->attr->attr.mode : f->bin->attr.mode;

	return (mode & bit) != 0;
}

ssize_t sim_sysfs_read(const char *dev, const char *attr, char *buf,
		       size_t size)
{
	struct sysfs_file *f = find_file(dev, attr);
	char *page;
	ssize_t ret;

	if (!f || !f->attr)
		return -ENOENT;
	if (!may(f, S_IRUSR))
		return -EACCES;
	if (!f->attr->show)
		return -EIO;
	page = kzalloc(PAGE_SIZE, GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	ret = f->attr->show(f->dev, (struct device_attribute *)f->attr, page);
	if (ret > (ssize_t)PAGE_SIZE)
		shim_fault("show of %s returned %ld, past the page", attr,
			   (long)ret);
	if (ret >= 0 && size) {
		size_t n = (size_t)ret < size - 1 ? (size_t)ret : size - 1;

		memcpy(buf, page, n);
		buf[n] = '\0';
	}
	kfree(page);
	return ret;
}

ssize_t sim_sysfs_write(const char *dev, const char *attr, const char *text)
{
	struct sysfs_file *f = find_file(dev, attr);
	size_t len = strlen(text);
	char *page;
	ssize_t ret;

	if (!f || !f->attr)
		return -ENOENT;
	if (!may(f, S_IWUSR))
		return -EACCES;
	if (!f->attr->store)
		return -EIO;
	if (len >= PAGE_SIZE)
		len = PAGE_SIZE - 1;
	/* sysfs hands store a NUL-terminated copy of at most one page. */
	page = kzalloc(PAGE_SIZE, GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	memcpy(page, text, len);
	ret = f->attr->store(f->dev, (struct device_attribute *)f->attr, page,
			     len);
	kfree(page);
	return ret;
}

static ssize_t bin_clamp(const struct sysfs_file *f, long long off,
			 size_t *count)
{
	size_t size = f->bin->size;

	if (off < 0)
		return -EINVAL;
	if (*count > PAGE_SIZE)
		*count = PAGE_SIZE;
	if (size) {
		if ((unsigned long long)off >= size)
			return 0;
		if (off + *count > size)
			*count = size - (size_t)off;
	}
	return 1;
}

/* One binary transfer through a page, as sysfs moves them. */
static ssize_t bin_transfer(const char *dev, const char *attr, long long off,
			    void *buf, size_t count, bool write)
{
	struct sysfs_file *f = find_file(dev, attr);
	ssize_t ret;
	char *page;

	if (!f || !f->bin)
		return -ENOENT;
	if (!may(f, write ? S_IWUSR : S_IRUSR))
		return -EACCES;
	if (!(write ? f->bin->write : f->bin->read))
		return -EIO;
	ret = bin_clamp(f, off, &count);
	if (ret <= 0)
		return ret;
	page = kzalloc(PAGE_SIZE, GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	if (write) {
		memcpy(page, buf, count);
		ret = f->bin->write(NULL, &f->dev->kobj,
				    (struct bin_attribute *)f->bin, page, off,
				    count);
	} else {
		ret = f->bin->read(NULL, &f->dev->kobj,
				   (struct bin_attribute *)f->bin, page, off,
				   count);
		if (ret > (ssize_t)count)
			shim_fault("read of %s returned %ld for %lu bytes",
				   attr, (long)ret, (unsigned long)count);
		else if (ret > 0)
			memcpy(buf, page, (size_t)ret);
	}
	kfree(page);
	return ret;
}

ssize_t sim_sysfs_bin_read(const char *dev, const char *attr, long long off,
			   void *buf, size_t count)
{
	return bin_transfer(dev, attr, off, buf, count, false);
}

ssize_t sim_sysfs_bin_write(const char *dev, const char *attr, long long off,
			    const void *buf, size_t count)
{
	return bin_transfer(dev, attr, off, (void *)buf, count, true);
}

ssize_t sim_sysfs_bin_write_raw(const char *dev, const char *attr,
				long long off, const void *buf, size_t count)
{
	struct sysfs_file *f = find_file(dev, attr);
	ssize_t ret;
	char *page;

	if (!f || !f->bin || !f->bin->write)
		return -ENOENT;
	page = kzalloc(count ? count : 1, GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	memcpy(page, buf, count);
	ret = f->bin->write(NULL, &f->dev->kobj, (struct bin_attribute *)f->bin,
			    page, off, count);
	kfree(page);
	return ret;
}

int sim_sysfs_mode(const char *dev, const char *attr)
{
	struct sysfs_file *f = find_file(dev, attr);

	if (!f)
		return -ENOENT;
	return f->attr ? f->attr->attr.mode : f->bin->attr.mode;
}

long sim_sysfs_bin_size(const char *dev, const char *attr)
{
	struct sysfs_file *f = find_file(dev, attr);

	if (!f || !f->bin)
		return -ENOENT;
	return (long)f->bin->size;
}

int sim_sysfs_count(const char *dev)
{
	int i, n = 0;

	for (i = 0; i < SHIM_MAX_FILES; i++)
		if (files[i].dev && !strcmp(dev_name(files[i].dev), dev))
			n++;
	return n;
}

const char *sim_sysfs_name(const char *dev, int index)
{
	int i;

	for (i = 0; i < SHIM_MAX_FILES; i++) {
		if (!files[i].dev || strcmp(dev_name(files[i].dev), dev))
			continue;
		if (index-- == 0)
			return files[i].attr ? files[i].attr->attr.name
					     : files[i].bin->attr.name;
	}
	return NULL;
}

/* IDR */

void idr_init(struct idr *idp) { memset(idp, 0, sizeof(*idp)); }

void idr_destroy(struct idr *idp) { idp->prepared = 0; }

int idr_pre_get(struct idr *idp, gfp_t gfp_mask)
{
	if (gfp_mask & __GFP_WAIT)
		shim_might_sleep("idr_pre_get");
	if (shim_should_fail(SIM_FAIL_IDR_PRE_GET))
		return 0;
	idp->prepared = 1;
	return 1;
}

int idr_get_new(struct idr *idp, void *ptr, int *id)
{
	int i;

	if (!idp->prepared)
		return -EAGAIN;
	for (i = 0; i < SHIM_IDR_SIZE; i++) {
		if (!idp->used[i]) {
			idp->used[i] = true;
			idp->ptrs[i] = ptr;
			idp->prepared = 0;
			*id = i;
			return 0;
		}
	}
	return -ENOSPC;
}

void idr_remove(struct idr *idp, int id)
{
	if (id < 0 || id >= SHIM_IDR_SIZE || !idp->used[id]) {
		shim_fault("idr_remove of unused id %d", id);
		return;
	}
	idp->used[id] = false;
	idp->ptrs[id] = NULL;
}

void *idr_find(struct idr *idp, int id)
{
	if (id < 0 || id >= SHIM_IDR_SIZE || !idp->used[id])
		return NULL;
	return idp->ptrs[id];
}
