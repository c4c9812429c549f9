/*
 * Compiler annotations the modules use.  Sections and address spaces mean
 * nothing in userspace, so most expand to nothing.
 */
#ifndef _SHIM_LINUX_COMPILER_H
#define _SHIM_LINUX_COMPILER_H

#define __user
#define __iomem
#define __percpu
#define __force
#define __must_check __attribute__((warn_unused_result))
#define __used __attribute__((used))
#define __maybe_unused __attribute__((unused))
#define __packed __attribute__((packed))
#define __printf(a, b) __attribute__((format(printf, a, b)))
#define __always_unused __attribute__((unused))
#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)
#define barrier() __asm__ __volatile__("" : : : "memory")

#endif
