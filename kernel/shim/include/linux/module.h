/*
 * Module glue.  A test binary holds exactly one module: module_init and
 * module_exit name its entry points for the simulation's loader, and the
 * MODULE_* texts are kept where tests can read them.
 */
#ifndef _SHIM_LINUX_MODULE_H
#define _SHIM_LINUX_MODULE_H

#include <linux/export.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/moduleparam.h>
#include <linux/types.h>

typedef int (*initcall_t)(void);
typedef void (*exitcall_t)(void);

extern initcall_t shim_module_init_fn;
extern exitcall_t shim_module_exit_fn;
void shim_module_info(const char *tag, const char *value);

#define module_init(fn)                                                        \
	static void __attribute__((constructor)) __shim_module_init(void)      \
	{                                                                      \
		shim_module_init_fn = fn;                                      \
	}
#define module_exit(fn)                                                        \
	static void __attribute__((constructor)) __shim_module_exit(void)      \
	{                                                                      \
		shim_module_exit_fn = fn;                                      \
	}

#define __SHIM_MODULE_INFO(tag, value, id)                                     \
	static void __attribute__((constructor)) __shim_modinfo_##id(void)     \
	{                                                                      \
		shim_module_info(tag, value);                                  \
	}
#define __SHIM_MODULE_INFO_ID(tag, value, id) __SHIM_MODULE_INFO(tag, value, id)
#define MODULE_INFO(tag, value) __SHIM_MODULE_INFO_ID(#tag, value, __LINE__)
#define MODULE_LICENSE(s) MODULE_INFO(license, s)
#define MODULE_DESCRIPTION(s) MODULE_INFO(description, s)
#define MODULE_AUTHOR(s) MODULE_INFO(author, s)
#define MODULE_ALIAS(s) MODULE_INFO(alias, s)
#define MODULE_VERSION(s) MODULE_INFO(version, s)
#define MODULE_DEVICE_TABLE(type, name)

#endif
