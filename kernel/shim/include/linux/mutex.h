/*
 * Sleeping locks that check their use: a mutex taken in atomic context
 * (interrupts off or a spin lock held), taken twice, released while free,
 * or used uninitialised is reported as a fault.
 */
#ifndef _SHIM_LINUX_MUTEX_H
#define _SHIM_LINUX_MUTEX_H

#include <linux/spinlock.h>
#include <linux/types.h>

struct mutex {
	unsigned int magic;
	int locked;
	const char *name;
	int owner; /* context that holds it: 0 process, 1 interrupt */
};

#define __MUTEX_INITIALIZER(lockname)                                          \
	{                                                                      \
		SHIM_LOCK_MAGIC, 0, #lockname                                  \
	}
#define DEFINE_MUTEX(x) struct mutex x = __MUTEX_INITIALIZER(x)

void shim_mutex_init(struct mutex *lock, const char *name);
void mutex_lock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
int mutex_is_locked(struct mutex *lock);
void mutex_destroy(struct mutex *lock);

#define mutex_init(lock) shim_mutex_init(lock, #lock)

#endif
