/*
 * Register maps over I2C: 8-bit registers of 8-bit values up to
 * max_register.  Every access is an I2C transfer and may sleep.
 */
#ifndef _SHIM_LINUX_REGMAP_H
#define _SHIM_LINUX_REGMAP_H

#include <linux/types.h>

struct i2c_client;
struct regmap;

struct regmap_config {
	int reg_bits;
	int val_bits;
	unsigned int max_register;
};

/* A map released with the client's device-managed resources. */
struct regmap *devm_regmap_init_i2c(struct i2c_client *client,
				    const struct regmap_config *config);
int regmap_read(struct regmap *map, unsigned int reg, unsigned int *val);
int regmap_write(struct regmap *map, unsigned int reg, unsigned int val);
/* Writes (old & ~mask) | (val & mask), and only when that changes it. */
int regmap_update_bits(struct regmap *map, unsigned int reg, unsigned int mask,
		       unsigned int val);

#endif
