/*
 * BUG and WARN: in the stand-in a broken assertion is recorded as a fault
 * the test fails on, instead of stopping the machine.
 */
#ifndef _SHIM_LINUX_BUG_H
#define _SHIM_LINUX_BUG_H

#include <linux/compiler.h>

void shim_fault(const char *fmt, ...) __printf(1, 2);

#define BUG() shim_fault("BUG at %s:%d", __FILE__, __LINE__)
#define BUG_ON(cond)                                                           \
	do {                                                                   \
		if (unlikely(cond))                                            \
			BUG();                                                 \
	} while (0)
#define WARN_ON(cond)                                                          \
	({                                                                     \
		int __ret_warn = !!(cond);                                     \
		if (unlikely(__ret_warn))                                      \
			shim_fault("WARN_ON(%s) at %s:%d", #cond, __FILE__,    \
				   __LINE__);                                  \
		__ret_warn;                                                    \
	})

#endif
