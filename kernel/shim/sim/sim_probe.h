/* Plain C entry points of the stand-in's self-test; see probe.c. */
#ifndef SHIM_SIM_PROBE_H
#define SHIM_SIM_PROBE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void probe_mutex_under_spin_lock(void);
void probe_mutex_with_irqs_off(void);
void probe_spin_lock_twice(void);
void probe_unlock_free_mutex(void);
void probe_uninitialised_mutex(void);
void probe_sleeping_alloc_in_atomic(void);
void probe_atomic_alloc_in_atomic(void);
void probe_balanced_locks(void);
int probe_kstrtouint(const char *s, unsigned int base, unsigned int *res);
int probe_sscanf_int(const char *s, int *value);
unsigned int probe_crc32_le(const unsigned char *p, size_t len);
unsigned int probe_bitrev32(unsigned int x);
int probe_idr_sequence(int *ids, int n);

#ifdef __cplusplus
}
#endif

#endif
