/*
 * Module parameters: each is recorded by name with its variable, so a test
 * sets the value before it runs the module's init, as insmod would.
 */
#ifndef _SHIM_LINUX_MODULEPARAM_H
#define _SHIM_LINUX_MODULEPARAM_H

#include <linux/types.h>

enum shim_param_type {
	shim_param_type_int,
	shim_param_type_uint,
	shim_param_type_bool,
};

void shim_param_register(const char *name, void *var, enum shim_param_type type,
			 umode_t perm);
void shim_param_describe(const char *name, const char *desc);

#define module_param(name, type, perm)                                         \
	static void __attribute__((constructor)) __shim_param_##name(void)     \
	{                                                                      \
		shim_param_register(#name, &name, shim_param_type_##type,      \
				    perm);                                     \
	}
#define MODULE_PARM_DESC(name, desc)                                           \
	static void __attribute__((constructor)) __shim_parmdesc_##name(void)  \
	{                                                                      \
		shim_param_describe(#name, desc);                              \
	}

#endif
