/*
 * Spin locks that check their use: taking a lock already held (a deadlock
 * on one CPU), releasing one not held, or using one never initialised is
 * reported as a fault.  A held spin lock puts the CPU in atomic context.
 */
#ifndef _SHIM_LINUX_SPINLOCK_H
#define _SHIM_LINUX_SPINLOCK_H

#include <linux/irqflags.h>
#include <linux/types.h>

#define SHIM_LOCK_MAGIC 0x5350494eu

typedef struct spinlock {
	unsigned int magic;
	int locked;
	const char *name;
	int owner; /* context that holds it: 0 process, 1 interrupt */
} spinlock_t;

#define __SPIN_LOCK_UNLOCKED(lockname)                                         \
	{                                                                      \
		SHIM_LOCK_MAGIC, 0, #lockname                                  \
	}
#define DEFINE_SPINLOCK(x) spinlock_t x = __SPIN_LOCK_UNLOCKED(x)

void shim_spin_lock_init(spinlock_t *lock, const char *name);
void spin_lock(spinlock_t *lock);
void spin_unlock(spinlock_t *lock);
void spin_lock_irq(spinlock_t *lock);
void spin_unlock_irq(spinlock_t *lock);
unsigned long shim_spin_lock_irqsave(spinlock_t *lock);
void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags);
int spin_is_locked(spinlock_t *lock);

#define spin_lock_init(lock) shim_spin_lock_init(lock, #lock)
#define spin_lock_irqsave(lock, flags)                                         \
	do {                                                                   \
		(flags) = shim_spin_lock_irqsave(lock);                        \
	} while (0)
#define spin_lock_bh(lock) spin_lock(lock)
#define spin_unlock_bh(lock) spin_unlock(lock)

#endif
