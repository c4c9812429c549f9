/*
 * The core of the kernel stand-in: module loading and parameters, faults
 * and failure injection, the captured kernel log, counted allocation, the
 * simulated clock, interrupt state, spin locks and mutexes, and the
 * kernel's formatting and number-parsing functions.
 *
 * Everything runs on one simulated CPU in one thread; "atomic context"
 * means local interrupts off, a spin lock held or an interrupt handler
 * running, and any sleeping call made there is recorded as a fault.
 */
#include <linux/delay.h>
#include <linux/interrupt.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>

#include "internal.h"

#define SHIM_MAX_FAULTS 64
#define SHIM_FAULT_LEN 256
#define SHIM_MAX_LOG 512
#define SHIM_LOG_LEN 512
#define SHIM_MAX_SYMBOLS 64
#define SHIM_MAX_PARAMS 16
#define SHIM_MAX_INFO 16
#define SHIM_MAX_IRQ 64
#define NSEC_PER_USEC 1000ULL
#define NSEC_PER_MSEC 1000000ULL
#define NSEC_PER_JIFFY (1000000000ULL / HZ)
#define ALLOC_MAGIC 0x414c4c4fu

initcall_t shim_module_init_fn;
exitcall_t shim_module_exit_fn;
unsigned long volatile jiffies;

static char faults[SHIM_MAX_FAULTS][SHIM_FAULT_LEN];
static int nr_faults;

struct log_record {
	int level;
	char device[64];
	char text[SHIM_LOG_LEN];
};
static struct log_record log_records[SHIM_MAX_LOG];
static int nr_log;

static struct {
	const char *name;
	const void *addr;
} symbols[SHIM_MAX_SYMBOLS];
static int nr_symbols;

static struct {
	const char *name;
	void *var;
	enum shim_param_type type;
	umode_t perm;
	const char *desc;
} params[SHIM_MAX_PARAMS];
static int nr_params;

static struct {
	const char *tag;
	const char *value;
} infos[SHIM_MAX_INFO];
static int nr_infos;

static int fail_countdown[SIM_FAIL_POINTS];
static long live_allocs;
static unsigned long long clock_ns;
static int irqs_off;
static int spin_depth;
static int irq_depth[SHIM_MAX_IRQ];
static int in_hardirq;

/* Allocations carry a header so kfree can check what it is given. */
struct alloc_header {
	unsigned int magic;
	size_t size;
	long long pad;
};

void shim_fault(const char *fmt, ...)
{
	va_list args;

	if (nr_faults >= SHIM_MAX_FAULTS)
		return;
	va_start(args, fmt);
	libc_vsnprintf(faults[nr_faults], SHIM_FAULT_LEN, fmt, args);
	va_end(args);
	nr_faults++;
}

int sim_fault_count(void) { return nr_faults; }

const char *sim_fault_text(int index)
{
	return index >= 0 && index < nr_faults ? faults[index] : NULL;
}

void sim_fail_at(enum sim_fail_point point, int nth)
{
	if (point >= 0 && point < SIM_FAIL_POINTS)
		fail_countdown[point] = nth;
}

bool shim_should_fail(enum sim_fail_point point)
{
	if (fail_countdown[point] <= 0)
		return false;
	return --fail_countdown[point] == 0;
}

void sim_reset(void)
{
	int i;

	nr_faults = 0;
	nr_log = 0;
	clock_ns = 0;
	jiffies = 0;
	irqs_off = 0;
	spin_depth = 0;
	in_hardirq = 0;
	for (i = 0; i < SIM_FAIL_POINTS; i++)
		fail_countdown[i] = 0;
	for (i = 0; i < SHIM_MAX_IRQ; i++)
		irq_depth[i] = 0;
	shim_device_reset();
	shim_net_reset();
}

/* Module glue */

int sim_module_load(void)
{
	if (!shim_module_init_fn)
		return 0;
	return shim_module_init_fn();
}

void sim_module_unload(void)
{
	if (shim_module_exit_fn)
		shim_module_exit_fn();
}

void shim_module_info(const char *tag, const char *value)
{
	if (nr_infos < SHIM_MAX_INFO) {
		infos[nr_infos].tag = tag;
		infos[nr_infos].value = value;
		nr_infos++;
	}
}

const char *sim_module_info(const char *tag)
{
	int i;

	for (i = 0; i < nr_infos; i++)
		if (!strcmp(infos[i].tag, tag))
			return infos[i].value;
	return NULL;
}

void shim_export_symbol(const char *name, const void *addr)
{
	if (nr_symbols < SHIM_MAX_SYMBOLS) {
		symbols[nr_symbols].name = name;
		symbols[nr_symbols].addr = addr;
		nr_symbols++;
	}
}

int sim_symbol_exported(const char *name)
{
	int i;

	for (i = 0; i < nr_symbols; i++)
		if (!strcmp(symbols[i].name, name))
			return 1;
	return 0;
}

void shim_param_register(const char *name, void *var, enum shim_param_type type,
			 umode_t perm)
{
	if (nr_params < SHIM_MAX_PARAMS) {
		params[nr_params].name = name;
		params[nr_params].var = var;
		params[nr_params].type = type;
		params[nr_params].perm = perm;
		nr_params++;
	}
}

static int find_param(const char *name)
{
	int i;

	for (i = 0; i < nr_params; i++)
		if (!strcmp(params[i].name, name))
			return i;
	return -1;
}

void shim_param_describe(const char *name, const char *desc)
{
	int i = find_param(name);

	if (i >= 0)
		params[i].desc = desc;
}

int sim_param_set_int(const char *name, int value)
{
	int i = find_param(name);

	if (i < 0)
		return -ENOENT;
	if (params[i].type == shim_param_type_bool)
		*(bool *)params[i].var = value != 0;
	else
		*(int *)params[i].var = value;
	return 0;
}

int sim_param_perm(const char *name)
{
	int i = find_param(name);

	return i < 0 ? -ENOENT : params[i].perm;
}

const char *sim_param_desc(const char *name)
{
	int i = find_param(name);

	return i < 0 ? NULL : params[i].desc;
}

/* Kernel log */

void shim_log_add(int level, const char *device, const char *text)
{
	struct log_record *rec;

	if (nr_log >= SHIM_MAX_LOG) {
		shim_fault("kernel log full");
		return;
	}
	rec = &log_records[nr_log++];
	rec->level = level;
	strlcpy(rec->device, device ? device : "", sizeof(rec->device));
	strlcpy(rec->text, text, sizeof(rec->text));
}

int sim_log_count(void) { return nr_log; }

struct sim_log_entry sim_log_get(int index)
{
	struct sim_log_entry entry = {-1, "", ""};

	if (index >= 0 && index < nr_log) {
		entry.level = log_records[index].level;
		entry.device = log_records[index].device;
		entry.text = log_records[index].text;
	}
	return entry;
}

void sim_log_clear(void) { nr_log = 0; }

/* The level is "\001" and a digit; without one printk uses level 4. */
int shim_format_level(const char *fmt, va_list args, char *out, size_t size)
{
	int level = 4;

	if (fmt[0] == KERN_SOH[0] && fmt[1] >= '0' && fmt[1] <= '7') {
		level = fmt[1] - '0';
		fmt += 2;
	}
	libc_vsnprintf(out, size, fmt, args);
	return level;
}

int printk(const char *fmt, ...)
{
	char text[SHIM_LOG_LEN];
	va_list args;
	int level;

	va_start(args, fmt);
	level = shim_format_level(fmt, args, text, sizeof(text));
	va_end(args);
	shim_log_add(level, NULL, text);
	return (int)strlen(text);
}

/* Formatting and parsing */

int vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	return libc_vsnprintf(buf, size, fmt, args);
}

int snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	int n;

	va_start(args, fmt);
	n = libc_vsnprintf(buf, size, fmt, args);
	va_end(args);
	return n;
}

int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	int n;

	if (!size)
		return 0;
	va_start(args, fmt);
	n = libc_vsnprintf(buf, size, fmt, args);
	va_end(args);
	return n < (int)size ? n : (int)size - 1;
}

/* The kernel's sprintf has no bound either; callers size the buffer. */
int sprintf(char *buf, const char *fmt, ...)
{
	va_list args;
	int n;

	va_start(args, fmt);
	n = libc_vsnprintf(buf, ~0UL >> 1, fmt, args);
	va_end(args);
	return n;
}

int sscanf(const char *buf, const char *fmt, ...)
{
	va_list args;
	int n;

	va_start(args, fmt);
	n = libc_vsscanf(buf, fmt, args);
	va_end(args);
	return n < 0 ? 0 : n;
}

static unsigned int digit_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return 16;
}

/*
 * As the kernel parses: an optional '+', base 0 meaning C prefixes, one
 * trailing newline allowed, nothing else; -ERANGE on overflow.
 */
int kstrtoull(const char *s, unsigned int base, unsigned long long *res)
{
	unsigned long long value = 0;
	int digits = 0;

	if (*s == '+')
		s++;
	if (base == 0 || base == 16) {
		if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') &&
		    digit_value(s[2]) < 16) {
			s += 2;
			base = 16;
		} else if (base == 0) {
			base = s[0] == '0' ? 8 : 10;
		}
	}
	for (; digit_value(*s) < base; s++, digits++) {
		unsigned int d = digit_value(*s);

		if (value > (~0ULL - d) / base)
			return -ERANGE;
		value = value * base + d;
	}
	if (!digits)
		return -EINVAL;
	if (*s == '\n')
		s++;
	if (*s)
		return -EINVAL;
	*res = value;
	return 0;
}

int kstrtoul(const char *s, unsigned int base, unsigned long *res)
{
	unsigned long long v;
	int ret = kstrtoull(s, base, &v);

	if (ret)
		return ret;
	*res = v;
	return 0;
}

int kstrtouint(const char *s, unsigned int base, unsigned int *res)
{
	unsigned long long v;
	int ret = kstrtoull(s, base, &v);

	if (ret)
		return ret;
	if (v > 0xffffffffULL)
		return -ERANGE;
	*res = (unsigned int)v;
	return 0;
}

int kstrtoint(const char *s, unsigned int base, int *res)
{
	unsigned long long v;
	int neg = *s == '-';
	int ret = kstrtoull(s + neg, base, &v);

	if (ret)
		return ret;
	if (v > (neg ? 0x80000000ULL : 0x7fffffffULL))
		return -ERANGE;
	*res = neg ? (int)-(long long)v : (int)v;
	return 0;
}

size_t strlcpy(char *dest, const char *src, size_t size)
{
	size_t len = strlen(src);

	if (size) {
		size_t n = len >= size ? size - 1 : len;

		memcpy(dest, src, n);
		dest[n] = '\0';
	}
	return len;
}

char *kstrdup(const char *s, gfp_t gfp)
{
	size_t len;
	char *p;

	if (!s)
		return NULL;
	len = strlen(s) + 1;
	p = kmalloc(len, gfp);
	if (p)
		memcpy(p, s, len);
	return p;
}

/* Allocation */

void shim_might_sleep(const char *what)
{
	if (shim_in_atomic())
		shim_fault("%s called in atomic context", what);
}

void *kmalloc(size_t size, gfp_t flags)
{
	struct alloc_header *h;

	if (flags & __GFP_WAIT)
		shim_might_sleep("sleeping allocation");
	if (shim_should_fail(SIM_FAIL_KMALLOC))
		return NULL;
	h = libc_malloc(sizeof(*h) + (size ? size : 1));
	if (!h)
		return NULL;
	h->magic = ALLOC_MAGIC;
	h->size = size;
	live_allocs++;
	if (flags & __GFP_ZERO)
		memset(h + 1, 0, size);
	return h + 1;
}

void *kzalloc(size_t size, gfp_t flags)
{
	return kmalloc(size, flags | __GFP_ZERO);
}

void *kcalloc(size_t n, size_t size, gfp_t flags)
{
	if (size && n > ~(size_t)0 / size)
		return NULL;
	return kzalloc(n * size, flags);
}

void kfree(const void *ptr)
{
	struct alloc_header *h;

	if (!ptr)
		return;
	h = (struct alloc_header *)ptr - 1;
	if (h->magic != ALLOC_MAGIC) {
		shim_fault("kfree of a pointer kmalloc did not return");
		return;
	}
	h->magic = 0;
	live_allocs--;
	libc_free(h);
}

long sim_alloc_live(void) { return live_allocs; }

/* Clock */

static void clock_advance(unsigned long long ns)
{
	clock_ns += ns;
	jiffies = (unsigned long)(clock_ns / NSEC_PER_JIFFY);
}

unsigned long long sim_clock_ns(void) { return clock_ns; }

void sim_clock_advance_ns(unsigned long long ns) { clock_advance(ns); }

unsigned long sim_jiffies(void) { return jiffies; }

void __const_udelay(unsigned long usecs)
{
	clock_advance(usecs * NSEC_PER_USEC);
}

void shim_mdelay(unsigned long msecs) { clock_advance(msecs * NSEC_PER_MSEC); }

void msleep(unsigned int msecs)
{
	shim_might_sleep("msleep");
	clock_advance(msecs * NSEC_PER_MSEC);
}

void cond_resched(void) { shim_might_sleep("cond_resched"); }

/* Interrupt state */

void sim_irq_enter(void) { in_hardirq++; }

void sim_irq_exit(void) { in_hardirq--; }

bool shim_in_atomic(void)
{
	return irqs_off || spin_depth > 0 || in_hardirq > 0;
}

int sim_in_atomic(void) { return shim_in_atomic(); }

int sim_irqs_disabled(void) { return irqs_off; }

void local_irq_disable(void) { irqs_off = 1; }

void local_irq_enable(void) { irqs_off = 0; }

unsigned long shim_local_irq_save(void)
{
	unsigned long flags = irqs_off;

	irqs_off = 1;
	return flags;
}

void local_irq_restore(unsigned long flags) { irqs_off = flags != 0; }

int irqs_disabled(void) { return irqs_off; }

static int *irq_slot(unsigned int irq)
{
	if (irq >= SHIM_MAX_IRQ) {
		shim_fault("interrupt line %u out of range", irq);
		return NULL;
	}
	return &irq_depth[irq];
}

void disable_irq_nosync(unsigned int irq)
{
	int *depth = irq_slot(irq);

	if (depth)
		(*depth)++;
}

void disable_irq(unsigned int irq)
{
	shim_might_sleep("disable_irq");
	disable_irq_nosync(irq);
}

void enable_irq(unsigned int irq)
{
	int *depth = irq_slot(irq);

	if (!depth)
		return;
	if (*depth == 0)
		shim_fault("unbalanced enable_irq(%u)", irq);
	else
		(*depth)--;
}

int sim_irq_depth(unsigned int irq)
{
	return irq < SHIM_MAX_IRQ ? irq_depth[irq] : -1;
}

/* Spin locks */

static int lock_context(void) { return in_hardirq > 0; }

/* A lock is released by the context that took it. */
static void check_owner(int owner, const char *what, const char *name)
{
	if (owner != lock_context())
		shim_fault("%s %s released by another context than took it",
			   what, name);
}

static bool lock_valid(unsigned int magic, const char *what, const char *name)
{
	if (magic == SHIM_LOCK_MAGIC)
		return true;
	shim_fault("%s on an uninitialised lock %s", what, name ? name : "?");
	return false;
}

void shim_spin_lock_init(spinlock_t *lock, const char *name)
{
	lock->magic = SHIM_LOCK_MAGIC;
	lock->locked = 0;
	lock->name = name;
}

void spin_lock(spinlock_t *lock)
{
	if (!lock_valid(lock->magic, "spin_lock", NULL))
		return;
	if (lock->locked)
		shim_fault("spin lock %s taken twice (deadlock)", lock->name);
	lock->locked = 1;
	lock->owner = lock_context();
	spin_depth++;
}

void spin_unlock(spinlock_t *lock)
{
	if (!lock_valid(lock->magic, "spin_unlock", NULL))
		return;
	if (!lock->locked) {
		shim_fault("spin lock %s released while free", lock->name);
		return;
	}
	check_owner(lock->owner, "spin lock", lock->name);
	lock->locked = 0;
	spin_depth--;
}

void spin_lock_irq(spinlock_t *lock)
{
	local_irq_disable();
	spin_lock(lock);
}

void spin_unlock_irq(spinlock_t *lock)
{
	spin_unlock(lock);
	local_irq_enable();
}

unsigned long shim_spin_lock_irqsave(spinlock_t *lock)
{
	unsigned long flags = shim_local_irq_save();

	spin_lock(lock);
	return flags;
}

void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags)
{
	spin_unlock(lock);
	local_irq_restore(flags);
}

int spin_is_locked(spinlock_t *lock) { return lock->locked; }

/* Mutexes */

void shim_mutex_init(struct mutex *lock, const char *name)
{
	lock->magic = SHIM_LOCK_MAGIC;
	lock->locked = 0;
	lock->name = name;
}

void mutex_lock(struct mutex *lock)
{
	if (!lock_valid(lock->magic, "mutex_lock", NULL))
		return;
	shim_might_sleep("mutex_lock");
	if (lock->locked)
		shim_fault("mutex %s taken twice (deadlock)", lock->name);
	lock->locked = 1;
	lock->owner = lock_context();
}

void mutex_unlock(struct mutex *lock)
{
	if (!lock_valid(lock->magic, "mutex_unlock", NULL))
		return;
	if (!lock->locked) {
		shim_fault("mutex %s released while free", lock->name);
		return;
	}
	check_owner(lock->owner, "mutex", lock->name);
	lock->locked = 0;
}

int mutex_is_locked(struct mutex *lock)
{
	return lock->magic == SHIM_LOCK_MAGIC && lock->locked;
}

void mutex_destroy(struct mutex *lock)
{
	if (lock->locked)
		shim_fault("mutex %s destroyed while held", lock->name);
	lock->magic = 0;
}
