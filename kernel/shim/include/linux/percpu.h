/*
 * Per-CPU data over the simulation's CPUs (sim_set_cpus), the current one
 * chosen by the test (sim_set_cpu).  An allocation holds one record for
 * every possible CPU.
 */
#ifndef _SHIM_LINUX_PERCPU_H
#define _SHIM_LINUX_PERCPU_H

#include <linux/smp.h>
#include <linux/types.h>

#define NR_CPUS 8

void __percpu *__alloc_percpu(size_t size, size_t align);
void free_percpu(void __percpu *ptr);
void *shim_per_cpu_ptr(const void __percpu *ptr, int cpu);
int shim_cpu_possible(int cpu);

#define alloc_percpu(type)                                                     \
	((type __percpu *)__alloc_percpu(sizeof(type), __alignof__(type)))
#define per_cpu_ptr(ptr, cpu) ((typeof(ptr))shim_per_cpu_ptr(ptr, cpu))
#define this_cpu_ptr(ptr) per_cpu_ptr(ptr, smp_processor_id())
#define for_each_possible_cpu(cpu)                                             \
	for ((cpu) = 0; (cpu) < NR_CPUS; (cpu)++)                              \
		if (shim_cpu_possible(cpu))

#endif
