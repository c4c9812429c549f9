/* The CPU the simulation runs on now. */
#ifndef _SHIM_LINUX_SMP_H
#define _SHIM_LINUX_SMP_H

int smp_processor_id(void);

#endif
