/*
 * Local interrupt state of the one simulated CPU.  Saving returns the
 * previous state; restoring puts it back, so nested save/restore pairs
 * behave as on the real machine.
 */
#ifndef _SHIM_LINUX_IRQFLAGS_H
#define _SHIM_LINUX_IRQFLAGS_H

void local_irq_disable(void);
void local_irq_enable(void);
unsigned long shim_local_irq_save(void);
void local_irq_restore(unsigned long flags);
int irqs_disabled(void);

#define local_irq_save(flags)                                                  \
	do {                                                                   \
		(flags) = shim_local_irq_save();                               \
	} while (0)

#endif
