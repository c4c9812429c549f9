/* Scheduler calls: on the one simulated CPU a yield does nothing. */
#ifndef _SHIM_LINUX_SCHED_H
#define _SHIM_LINUX_SCHED_H

#include <linux/jiffies.h>

void cond_resched(void);

#endif
