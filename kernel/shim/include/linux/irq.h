/* The kernel's <linux/irq.h>: the interrupt calls of <linux/interrupt.h>. */
#ifndef _SHIM_LINUX_IRQ_H
#define _SHIM_LINUX_IRQ_H
#include <linux/interrupt.h>
#endif
