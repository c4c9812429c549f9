/*
 * Calls into the stand-in from kernel C for its self-test: the checks a
 * module relies on (lock misuse, sleeping in atomic context) and the
 * kernel's parsing and checksum functions, each behind a plain C call.
 */
#include <linux/bitrev.h>
#include <linux/crc32.h>
#include <linux/idr.h>
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>

#include "sim_probe.h"

void probe_mutex_under_spin_lock(void)
{
	DEFINE_SPINLOCK(lock);
	DEFINE_MUTEX(mutex);

	spin_lock(&lock);
	mutex_lock(&mutex);
	mutex_unlock(&mutex);
	spin_unlock(&lock);
}

void probe_mutex_with_irqs_off(void)
{
	DEFINE_MUTEX(mutex);
	unsigned long flags;

	local_irq_save(flags);
	mutex_lock(&mutex);
	mutex_unlock(&mutex);
	local_irq_restore(flags);
}

void probe_spin_lock_twice(void)
{
	DEFINE_SPINLOCK(lock);

	spin_lock(&lock);
	spin_lock(&lock);
	spin_unlock(&lock);
}

void probe_unlock_free_mutex(void)
{
	DEFINE_MUTEX(mutex);

	mutex_unlock(&mutex);
}

void probe_uninitialised_mutex(void)
{
	struct mutex mutex;

	memset(&mutex, 0, sizeof(mutex));
	mutex_lock(&mutex);
}

void probe_sleeping_alloc_in_atomic(void)
{
	DEFINE_SPINLOCK(lock);
	void *p;

	spin_lock(&lock);
	p = kmalloc(16, GFP_KERNEL);
	spin_unlock(&lock);
	kfree(p);
}

void probe_atomic_alloc_in_atomic(void)
{
	DEFINE_SPINLOCK(lock);
	void *p;

	spin_lock(&lock);
	p = kmalloc(16, GFP_ATOMIC);
	spin_unlock(&lock);
	kfree(p);
}

void probe_balanced_locks(void)
{
	DEFINE_SPINLOCK(lock);
	DEFINE_MUTEX(mutex);
	unsigned long flags;

	mutex_lock(&mutex);
	spin_lock_irqsave(&lock, flags);
	spin_unlock_irqrestore(&lock, flags);
	mutex_unlock(&mutex);
}

int probe_kstrtouint(const char *s, unsigned int base, unsigned int *res)
{
	return kstrtouint(s, base, res);
}

int probe_sscanf_int(const char *s, int *value)
{
	return sscanf(s, "%d", value);
}

unsigned int probe_crc32_le(const unsigned char *p, size_t len)
{
	return crc32_le(~0u, p, len);
}

unsigned int probe_bitrev32(unsigned int x) { return bitrev32(x); }

int probe_idr_sequence(int *ids, int n)
{
	DEFINE_IDR(idr);
	int i, ret;

	idr_init(&idr);
	for (i = 0; i < n; i++) {
		if (!idr_pre_get(&idr, GFP_KERNEL))
			return -ENOMEM;
		ret = idr_get_new(&idr, &idr, &ids[i]);
		if (ret)
			return ret;
		/* free every second id again: the next one reuses it */
		if (i % 2)
			idr_remove(&idr, ids[i]);
	}
	return 0;
}
