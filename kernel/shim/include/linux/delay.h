/*
 * Busy-wait delays on the simulated clock: they advance time and return at
 * once.  msleep may sleep and is refused in atomic context.
 */
#ifndef _SHIM_LINUX_DELAY_H
#define _SHIM_LINUX_DELAY_H

void __const_udelay(unsigned long usecs);
void shim_mdelay(unsigned long msecs);
void msleep(unsigned int msecs);

#define udelay(n) __const_udelay(n)
#define ndelay(n) __const_udelay(((n) + 999) / 1000)
#define mdelay(n) shim_mdelay(n)

#endif
