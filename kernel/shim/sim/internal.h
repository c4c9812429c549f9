/*
 * What the stand-in's runtime files share: fault and failure points, the
 * atomic-context test, and the C library calls the runtime makes under
 * other names (the kernel names are taken by the modules).
 */
#ifndef SHIM_SIM_INTERNAL_H
#define SHIM_SIM_INTERNAL_H

#include <linux/kernel.h>
#include <linux/types.h>
#include <stdarg.h>

#include "sim.h"

void *libc_malloc(size_t size) __asm__("malloc");
void *libc_calloc(size_t n, size_t size) __asm__("calloc");
void libc_free(void *p) __asm__("free");
int libc_vsnprintf(char *buf, size_t size, const char *fmt,
		   va_list args) __asm__("vsnprintf");
int libc_vsscanf(const char *buf, const char *fmt,
		 va_list args) __asm__("vsscanf");

/* True when the armed failure of this point is due now. */
bool shim_should_fail(enum sim_fail_point point);
/* True in atomic context: interrupts off, a spin lock held, an IRQ. */
bool shim_in_atomic(void);
/* Reports a sleeping call made in atomic context. */
void shim_might_sleep(const char *what);
/* Adds one record to the kernel log; text carries no level prefix. */
void shim_log_add(int level, const char *device, const char *text);
/* Formats a printk-style message with its level prefix stripped. */
int shim_format_level(const char *fmt, va_list args, char *out, size_t size);

/* Per-area resets, run by sim_reset. */
void shim_device_reset(void);
void shim_net_reset(void);

#endif
