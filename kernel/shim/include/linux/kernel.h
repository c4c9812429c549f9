/*
 * The kernel's everyday helpers: log levels and printk, min/max,
 * container_of, and the string formatting and parsing functions.  printk
 * output is captured by the simulation as (level, device, text) records.
 * The formatting functions keep the kernel's names but link to the
 * stand-in's own code so they never clash with the C library's.
 */
#ifndef _SHIM_LINUX_KERNEL_H
#define _SHIM_LINUX_KERNEL_H

#include <linux/bug.h>
#include <linux/compiler.h>
#include <linux/err.h>
#include <linux/errno.h>
#include <linux/types.h>
#include <stdarg.h>

/* Since 3.6 a level is the start-of-header byte followed by a digit. */
#define KERN_SOH "\001"
#define KERN_EMERG KERN_SOH "0"
#define KERN_ALERT KERN_SOH "1"
#define KERN_CRIT KERN_SOH "2"
#define KERN_ERR KERN_SOH "3"
#define KERN_WARNING KERN_SOH "4"
#define KERN_NOTICE KERN_SOH "5"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEBUG KERN_SOH "7"
#define KERN_CONT KERN_SOH "c"

#define printk shim_printk
int printk(const char *fmt, ...) __printf(1, 2);

#define pr_err(fmt, ...) printk(KERN_ERR fmt, ##__VA_ARGS__)
#define pr_warn(fmt, ...) printk(KERN_WARNING fmt, ##__VA_ARGS__)
#define pr_notice(fmt, ...) printk(KERN_NOTICE fmt, ##__VA_ARGS__)
#define pr_info(fmt, ...) printk(KERN_INFO fmt, ##__VA_ARGS__)
#define pr_debug(fmt, ...) ((void)0)

#define sprintf shim_sprintf
#define snprintf shim_snprintf
#define scnprintf shim_scnprintf
#define vsnprintf shim_vsnprintf
#define sscanf shim_sscanf
int sprintf(char *buf, const char *fmt, ...) __printf(2, 3);
int snprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
int scnprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
int vsnprintf(char *buf, size_t size, const char *fmt, va_list args);
int sscanf(const char *buf, const char *fmt, ...)
    __attribute__((format(scanf, 2, 3)));

int __must_check kstrtoull(const char *s, unsigned int base,
			   unsigned long long *res);
int __must_check kstrtoul(const char *s, unsigned int base, unsigned long *res);
int __must_check kstrtouint(const char *s, unsigned int base,
			    unsigned int *res);
int __must_check kstrtoint(const char *s, unsigned int base, int *res);

#define ARRAY_SIZE(arr) (sizeof(arr) / sizeof((arr)[0]))
#define DIV_ROUND_UP(n, d) (((n) + (d)-1) / (d))
#define ALIGN(x, a) (((x) + (a)-1) & ~((typeof(x))(a)-1))

#define min(x, y)                                                              \
	({                                                                     \
		typeof(x) _min1 = (x);                                         \
		typeof(y) _min2 = (y);                                         \
		(void)(&_min1 == &_min2);                                      \
		_min1 < _min2 ? _min1 : _min2;                                 \
	})
#define max(x, y)                                                              \
	({                                                                     \
		typeof(x) _max1 = (x);                                         \
		typeof(y) _max2 = (y);                                         \
		(void)(&_max1 == &_max2);                                      \
		_max1 > _max2 ? _max1 : _max2;                                 \
	})
#define min_t(type, x, y)                                                      \
	({                                                                     \
		type __min1 = (x);                                             \
		type __min2 = (y);                                             \
		__min1 < __min2 ? __min1 : __min2;                             \
	})
#define max_t(type, x, y)                                                      \
	({                                                                     \
		type __max1 = (x);                                             \
		type __max2 = (y);                                             \
		__max1 > __max2 ? __max1 : __max2;                             \
	})

#define container_of(ptr, type, member)                                        \
	({                                                                     \
		const typeof(((type *)0)->member) *__mptr = (ptr);             \
		(type *)((char *)__mptr - offsetof(type, member));             \
	})

#endif
