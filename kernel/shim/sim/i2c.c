/*
 * The I2C core and register maps of the stand-in, and the simulated chips
 * behind client addresses: a file of 8-bit registers with reset values
 * the test sets, a log of the writes that reached the chip, and failures
 * chosen per register.  Every transfer may sleep, so a register access in
 * atomic context is a fault.
 */
#include <linux/i2c.h>
#include <linux/regmap.h>
#include <linux/slab.h>
#include <linux/string.h>

#include "internal.h"

#define SIM_I2C_REGS 256
#define SIM_I2C_MAX_WRITES 256

struct sim_i2c_adapter {
	struct i2c_adapter adapter;
};

struct sim_i2c_device {
	struct i2c_client client;
	bool added;
	u8 regs[SIM_I2C_REGS];
	int read_error[SIM_I2C_REGS];
	int write_error[SIM_I2C_REGS];
	struct sim_reg_write writes[SIM_I2C_MAX_WRITES];
	int nr_writes;
};

struct regmap {
	struct sim_i2c_device *chip;
	unsigned int max_register;
};

static LIST_HEAD(drivers);
static LIST_HEAD(clients);
static int next_adapter_nr;

struct sim_i2c_adapter *sim_i2c_adapter_create(unsigned int functionality)
{
	struct sim_i2c_adapter *a = libc_calloc(1, sizeof(*a));

	a->adapter.nr = next_adapter_nr++;
	a->adapter.functionality = functionality;
	device_initialize(&a->adapter.dev);
	dev_set_name(&a->adapter.dev, "i2c-%d", a->adapter.nr);
	return a;
}

void sim_i2c_adapter_destroy(struct sim_i2c_adapter *a) { libc_free(a); }

static const struct i2c_device_id *match_id(const struct i2c_driver *driver,
					    const struct i2c_client *client)
{
	const struct i2c_device_id *id;

	for (id = driver->id_table; id && id->name[0]; id++)
		if (!strcmp(id->name, client->name))
			return id;
	return NULL;
}

static int probe_client(struct i2c_driver *driver, struct i2c_client *client)
{
	const struct i2c_device_id *id = match_id(driver, client);
	int ret;

	if (!id)
		return 1;
	client->driver = driver;
	client->dev.driver = &driver->driver;
	ret = driver->probe(client, id);
	client->probe_result = ret;
	if (ret) {
		/* A failed probe gives back what it took through devres. */
		devres_release_all(&client->dev);
		client->driver = NULL;
		client->dev.driver = NULL;
		i2c_set_clientdata(client, NULL);
	}
	return ret;
}

static void unbind_client(struct i2c_client *client)
{
	if (!client->driver)
		return;
	if (client->driver->remove)
		client->driver->remove(client);
	devres_release_all(&client->dev);
	client->driver = NULL;
	client->dev.driver = NULL;
	i2c_set_clientdata(client, NULL);
}

int i2c_register_driver(struct module *owner, struct i2c_driver *driver)
{
	struct i2c_client *client;

	list_add_tail(&driver->node, &drivers);
	list_for_each_entry(client, &clients, node) if (!client->driver)
	    probe_client(driver, client);
	return 0;
}

void i2c_del_driver(struct i2c_driver *driver)
{
	struct i2c_client *client;

	list_for_each_entry(client, &clients,
			    node) if (client->driver == driver)
	    unbind_client(client);
	list_del(&driver->node);
}

struct sim_i2c_device *sim_i2c_device_create(struct sim_i2c_adapter *adapter,
					     const char *name,
					     unsigned short addr,
					     void *platform_data)
{
	struct sim_i2c_device *d = libc_calloc(1, sizeof(*d));

	d->client.addr = addr;
	strlcpy(d->client.name, name, sizeof(d->client.name));
	d->client.adapter = &adapter->adapter;
	d->client.sim = d;
	device_initialize(&d->client.dev);
	d->client.dev.parent = &adapter->adapter.dev;
	d->client.dev.platform_data = platform_data;
	dev_set_name(&d->client.dev, "%d-%04x", adapter->adapter.nr, addr);
	INIT_LIST_HEAD(&d->client.node);
	return d;
}

int sim_i2c_device_add(struct sim_i2c_device *d)
{
	struct i2c_driver *driver;
	int ret;

	list_add_tail(&d->client.node, &clients);
	d->added = true;
	list_for_each_entry(driver, &drivers, node)
	{
		ret = probe_client(driver, &d->client);
		if (ret != 1)
			return ret;
	}
	return 1;
}

void sim_i2c_device_unbind(struct sim_i2c_device *d)
{
	unbind_client(&d->client);
}

void sim_i2c_device_destroy(struct sim_i2c_device *d)
{
	if (!d)
		return;
	if (d->added) {
		unbind_client(&d->client);
		list_del(&d->client.node);
	}
	libc_free(d);
}

int sim_i2c_device_bound(struct sim_i2c_device *d)
{
	return d->client.driver != NULL;
}

void sim_i2c_set_reg(struct sim_i2c_device *d, unsigned int reg,
		     unsigned char value)
{
	d->regs[reg % SIM_I2C_REGS] = value;
}

unsigned char sim_i2c_reg(struct sim_i2c_device *d, unsigned int reg)
{
	return d->regs[reg % SIM_I2C_REGS];
}

void sim_i2c_fail_read(struct sim_i2c_device *d, unsigned int reg, int error)
{
	d->read_error[reg % SIM_I2C_REGS] = error;
}

void sim_i2c_fail_write(struct sim_i2c_device *d, unsigned int reg, int error)
{
	d->write_error[reg % SIM_I2C_REGS] = error;
}

int sim_i2c_writes(struct sim_i2c_device *d, struct sim_reg_write *out, int max)
{
	int i;

	for (i = 0; i < d->nr_writes && i < max; i++)
		out[i] = d->writes[i];
	return d->nr_writes;
}

void sim_i2c_clear_writes(struct sim_i2c_device *d) { d->nr_writes = 0; }

/* Register maps */

static void regmap_release(void *data) { kfree(data); }

struct regmap *devm_regmap_init_i2c(struct i2c_client *client,
				    const struct regmap_config *config)
{
	struct regmap *map;

	if (config->reg_bits != 8 || config->val_bits != 8)
		return ERR_PTR(-EINVAL);
	map = kzalloc(sizeof(*map), GFP_KERNEL);
	if (!map)
		return ERR_PTR(-ENOMEM);
	map->chip = client->sim;
	map->max_register = config->max_register;
	if (shim_devres_add(&client->dev, regmap_release, map)) {
		kfree(map);
		return ERR_PTR(-ENOMEM);
	}
	return map;
}

static int check_access(struct regmap *map, unsigned int reg)
{
	shim_might_sleep("I2C register access");
	if (!map->chip) {
		shim_fault("register map without a chip");
		return -ENXIO;
	}
	return reg > map->max_register ? -EIO : 0;
}

int regmap_read(struct regmap *map, unsigned int reg, unsigned int *val)
{
	int ret = check_access(map, reg);

	if (ret)
		return ret;
	if (map->chip->read_error[reg])
		return map->chip->read_error[reg];
	*val = map->chip->regs[reg];
	return 0;
}

int regmap_write(struct regmap *map, unsigned int reg, unsigned int val)
{
	struct sim_i2c_device *chip = map->chip;
	int ret = check_access(map, reg);

	if (ret)
		return ret;
	if (chip->write_error[reg])
		return chip->write_error[reg];
	chip->regs[reg] = (u8)val;
	if (chip->nr_writes < SIM_I2C_MAX_WRITES) {
		chip->writes[chip->nr_writes].reg = reg;
		chip->writes[chip->nr_writes].value = (u8)val;
		chip->nr_writes++;
	}
	return 0;
}

int regmap_update_bits(struct regmap *map, unsigned int reg, unsigned int mask,
		       unsigned int val)
{
	unsigned int old, new;
	int ret;

	ret = regmap_read(map, reg, &old);
	if (ret)
		return ret;
	new = (old & ~mask) | (val & mask);
	if (new == old)
		return 0;
	return regmap_write(map, reg, new);
}
