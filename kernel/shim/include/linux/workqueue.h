/*
 * Work items on the system work queue.  Queued items run when the test
 * says (sim_work_run), in process context; cancel_work_sync waits for a
 * running item and so may sleep.
 */
#ifndef _SHIM_LINUX_WORKQUEUE_H
#define _SHIM_LINUX_WORKQUEUE_H

#include <linux/list.h>
#include <linux/types.h>

struct work_struct;
typedef void (*work_func_t)(struct work_struct *work);

struct work_struct {
	work_func_t func;
	bool pending;
	struct list_head entry;
};

#define INIT_WORK(work, fn)                                                    \
	do {                                                                   \
		(work)->func = (fn);                                           \
		(work)->pending = false;                                       \
		INIT_LIST_HEAD(&(work)->entry);                                \
	} while (0)

/* Queues @work unless already queued; returns true when it queued it. */
bool schedule_work(struct work_struct *work);
/* Takes @work off the queue; returns true when it was pending. */
bool cancel_work_sync(struct work_struct *work);
void flush_scheduled_work(void);

#endif
