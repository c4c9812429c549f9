/*
 * A simulated C2 target behind a simulated board driver, for tests of the
 * C2 port class.  The target decodes C2 frames from the clock and data
 * lines as the published C2 interface description gives them and holds a
 * flash behind FPCTL and FPDAT.  Misuse of the lines (a clock pulse with
 * interrupts on, a line operation outside the port mutex, a frame the
 * target cannot parse, FPDAT used against its InBusy or OutReady bits) is
 * recorded as a fault of the stand-in.
 */
#ifndef SHIM_SIM_C2_H
#define SHIM_SIM_C2_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct c2sim_target;

struct c2sim_config {
	unsigned char device_id;
	unsigned char revision_id;
	unsigned short block_size;
	unsigned short blocks;
	/* Answer to every flash command (0x0D accepts). */
	unsigned char command_status;
	/* Address reads that show InBusy after each FPDAT write. */
	int busy_polls;
	/* Address reads before each FPDAT answer shows OutReady. */
	int ready_polls;
	/* OutReady never rises. */
	int never_ready;
	/* WAIT cycles the target holds the data line low. */
	int wait_cycles;
	/* The board leaves its get_data operation out. */
	int omit_get_data;
};

/* A config with ids 0x0F/0x01, 32 blocks of 512 bytes, status 0x0D. */
struct c2sim_config c2sim_default_config(void);
struct c2sim_target *c2sim_create(const struct c2sim_config *config);
void c2sim_destroy(struct c2sim_target *target);

/* Registers the board's port; returns 0 or the negative errno. */
long c2sim_register(struct c2sim_target *target, const char *name);
void c2sim_unregister(struct c2sim_target *target);
/* Id of the registered port, or -1. */
int c2sim_port_id(struct c2sim_target *target);

void c2sim_set_command_status(struct c2sim_target *target, unsigned char st);
void c2sim_set_never_ready(struct c2sim_target *target, int never);

unsigned char *c2sim_flash(struct c2sim_target *target);
size_t c2sim_flash_size(struct c2sim_target *target);
/* Bytes written to FPCTL since creation, oldest first. */
int c2sim_fpctl_writes(struct c2sim_target *target, unsigned char *out,
		       int max);
/* Simulated time of the FPCTL write that enabled programming, or 0. */
unsigned long long c2sim_flash_enabled_at(struct c2sim_target *target);
int c2sim_flash_enabled(struct c2sim_target *target);
long c2sim_address_reads(struct c2sim_target *target);
int c2sim_resets(struct c2sim_target *target);
int c2sim_connected(struct c2sim_target *target);

#ifdef __cplusplus
}
#endif

#endif
