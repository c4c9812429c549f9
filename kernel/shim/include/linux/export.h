/*
 * Exported symbols: each EXPORT_SYMBOL records the name and address with
 * the simulation at program start, so tests can check what a module offers
 * to other modules.
 */
#ifndef _SHIM_LINUX_EXPORT_H
#define _SHIM_LINUX_EXPORT_H

void shim_export_symbol(const char *name, const void *addr);

#define EXPORT_SYMBOL(sym)                                                     \
	static void __attribute__((constructor)) __shim_export_##sym(void)     \
	{                                                                      \
		shim_export_symbol(#sym, (const void *)&sym);                  \
	}
#define EXPORT_SYMBOL_GPL(sym) EXPORT_SYMBOL(sym)

struct module;
#define THIS_MODULE ((struct module *)0)

#endif
