/*
 * The I2C core as a 3.6 client driver sees it: adapters with a
 * functionality mask, clients matched to drivers by id table, two-argument
 * probe and an int-returning remove.  Unbinding calls remove and then
 * releases the client's device-managed resources.
 */
#ifndef _SHIM_LINUX_I2C_H
#define _SHIM_LINUX_I2C_H

#include <linux/device.h>
#include <linux/module.h>
#include <linux/types.h>

#define I2C_NAME_SIZE 20

#define I2C_FUNC_I2C 0x00000001
#define I2C_FUNC_SMBUS_BYTE_DATA 0x00180000

typedef unsigned long kernel_ulong_t;

struct i2c_device_id {
	char name[I2C_NAME_SIZE];
	kernel_ulong_t driver_data;
};

struct i2c_adapter {
	int nr;
	unsigned int functionality;
	struct device dev;
};

struct i2c_client {
	unsigned short addr;
	char name[I2C_NAME_SIZE];
	struct i2c_adapter *adapter;
	struct device dev;
	struct i2c_driver *driver;
	struct list_head node;
	int probe_result;
	void *sim; /* the simulated chip behind the address */
};

struct i2c_driver {
	int (*probe)(struct i2c_client *client, const struct i2c_device_id *id);
	int (*remove)(struct i2c_client *client);
	struct device_driver driver;
	const struct i2c_device_id *id_table;
	struct list_head node;
};

static inline u32 i2c_get_functionality(struct i2c_adapter *adap)
{
	return adap->functionality;
}

static inline int i2c_check_functionality(struct i2c_adapter *adap, u32 func)
{
	return (func & i2c_get_functionality(adap)) == func;
}

static inline void *i2c_get_clientdata(const struct i2c_client *client)
{
	return dev_get_drvdata(&client->dev);
}

static inline void i2c_set_clientdata(struct i2c_client *client, void *data)
{
	dev_set_drvdata(&client->dev, data);
}

int i2c_register_driver(struct module *owner, struct i2c_driver *driver);
void i2c_del_driver(struct i2c_driver *driver);
#define i2c_add_driver(driver) i2c_register_driver(THIS_MODULE, driver)

#define module_i2c_driver(__i2c_driver)                                        \
	static int __init __i2c_driver##_init(void)                            \
	{                                                                      \
		return i2c_add_driver(&(__i2c_driver));                        \
	}                                                                      \
	module_init(__i2c_driver##_init);                                      \
	static void __exit __i2c_driver##_exit(void)                           \
	{                                                                      \
		i2c_del_driver(&(__i2c_driver));                               \
	}                                                                      \
	module_exit(__i2c_driver##_exit)

#endif
