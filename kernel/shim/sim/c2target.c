/*
 * Simulated C2 target and the board driver that wires it to the C2 port
 * class.
 *
 * The target works on clock edges.  A rising edge ends a clock cycle: the
 * target samples C2D when the host drives it, and drives it itself for
 * the bit the host will sample after that edge.  A clock-low of 20 us or
 * more resets the target.  Frames: START, INS (2 bits, least significant
 * first: 00 data read, 01 data write, 10 address read, 11 address write),
 * LENGTH (2 bits, 00 = one byte) for data transfers, DATA or ADDRESS,
 * WAIT (C2D low until ready) for data transfers, STOP.  An address read
 * returns the status bits InBusy (0x02) and OutReady (0x01) of FPDAT.
 */
#include <linux/irqflags.h>
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/slab.h>
#include <linux/string.h>

#include "c2port.h"
#include "internal.h"
#include "sim_c2.h"

#define C2SIM_MAX_TARGETS 8
#define C2SIM_RESET_LOW_NS 20000ULL
#define C2SIM_MAX_FPCTL 16
#define C2SIM_FIFO 260

#define REG_DEVICEID 0x00
#define REG_REVID 0x01
#define REG_FPCTL 0x02
#define REG_FPDAT 0xB4
#define STATUS_IN_BUSY 0x02
#define STATUS_OUT_READY 0x01
#define COMMAND_OK 0x0D

enum frame_field {
	F_IDLE,
	F_INS,
	F_LEN,
	F_ADDR_IN,
	F_ADDR_OUT,
	F_DATA_IN,
	F_WAIT,
	F_DATA_OUT,
	F_STOP,
};

enum frame_ins {
	INS_DR_READ = 0,
	INS_DR_WRITE = 1,
	INS_AR_READ = 2,
	INS_AR_WRITE = 3
};

enum flash_state {
	FL_COMMAND,
	FL_ERASE_KEY,
	FL_ADDR_HI,
	FL_ADDR_LO,
	FL_LEN,
	FL_WRITE_DATA,
};

struct c2sim_target {
	struct c2sim_config cfg;
	struct c2port_board_ops ops;
	struct c2port_device *port;
	char name[C2PORT_NAME_LEN];
	bool registered_name;

	/* lines */
	bool connected;
	int clock;
	int host_input; /* host's data direction: 1 input */
	int host_level;
	int target_level;
	unsigned long long low_since;

	/* frame decoder */
	enum frame_field field;
	enum frame_ins ins;
	int bits;
	u8 shift;
	int wait_left;
	u8 ar;

	/* flash interface */
	bool flash_enabled;
	u8 fpctl[C2SIM_MAX_FPCTL];
	int nr_fpctl;
	unsigned long long flash_enabled_at;
	enum flash_state fl_state;
	u8 fl_command;
	int erase_key_pos;
	unsigned int fl_addr;
	unsigned int fl_len;
	int in_busy_left;
	u8 fifo[C2SIM_FIFO];
	int fifo_head, fifo_count;
	int ready_left;
	u8 *flash;

	long address_reads;
	int resets;
};

static struct c2sim_target *targets[C2SIM_MAX_TARGETS];

static const u8 erase_key[] = {0xDE, 0xAD, 0xA5};

static struct c2sim_target *target_of(struct c2port_device *port)
{
	int i;

	for (i = 0; i < C2SIM_MAX_TARGETS; i++)
		if (targets[i] && targets[i]->registered_name &&
		    !strcmp(targets[i]->name, port->name))
			return targets[i];
	shim_fault("C2 line operation on unknown port \"%s\"", port->name);
	return NULL;
}

static size_t flash_size(const struct c2sim_target *t)
{
	return (size_t)t->cfg.blocks * t->cfg.block_size;
}

/* Flash interface answers */

static void fifo_clear(struct c2sim_target *t)
{
	t->fifo_head = 0;
	t->fifo_count = 0;
}

static void fifo_push(struct c2sim_target *t, u8 value)
{
	if (t->fifo_count == C2SIM_FIFO) {
		shim_fault("C2 target answer queue overflow");
		return;
	}
	if (!t->fifo_count)
		t->ready_left = t->cfg.ready_polls;
	t->fifo[(t->fifo_head + t->fifo_count++) % C2SIM_FIFO] = value;
}

static bool out_ready(const struct c2sim_target *t)
{
	return t->fifo_count > 0 && t->ready_left <= 0 && !t->cfg.never_ready;
}

static u8 fifo_pop(struct c2sim_target *t)
{
	u8 value = t->fifo[t->fifo_head];

	t->fifo_head = (t->fifo_head + 1) % C2SIM_FIFO;
	t->fifo_count--;
	t->ready_left = t->cfg.ready_polls;
	return value;
}

static void flash_command(struct c2sim_target *t, u8 command)
{
	/* A new command drops an answer the host chose not to read. */
	fifo_clear(t);
	t->fl_command = command;
	if (!t->flash_enabled) {
		shim_fault("C2 flash command 0x%02x before the FPCTL key",
			   command);
		fifo_push(t, 0);
		return;
	}
	fifo_push(t, t->cfg.command_status);
	if (t->cfg.command_status != COMMAND_OK)
		return;
	switch (command) {
	case 0x03:
		t->fl_state = FL_ERASE_KEY;
		t->erase_key_pos = 0;
		break;
	case 0x06:
	case 0x07:
		t->fl_state = FL_ADDR_HI;
		break;
	default:
		shim_fault("C2 flash command 0x%02x unknown", command);
		break;
	}
}

static void flash_block_start(struct c2sim_target *t)
{
	unsigned int len = t->fl_len ? t->fl_len : 256;
	unsigned int i;

	if (t->fl_addr + len > flash_size(t)) {
		shim_fault("C2 block 0x%x+%u beyond the flash", t->fl_addr,
			   len);
		fifo_push(t, 0);
		t->fl_state = FL_COMMAND;
		return;
	}
	fifo_push(t, COMMAND_OK);
	t->fl_len = len;
	if (t->fl_command == 0x06) {
		for (i = 0; i < len; i++)
			fifo_push(t, t->flash[t->fl_addr + i]);
		t->fl_state = FL_COMMAND;
	} else {
		t->fl_state = FL_WRITE_DATA;
	}
}

static void fpdat_write(struct c2sim_target *t, u8 value)
{
	if (t->in_busy_left > 0)
		shim_fault("C2 FPDAT written while InBusy");
	t->in_busy_left = t->cfg.busy_polls;

	switch (t->fl_state) {
	case FL_COMMAND:
		flash_command(t, value);
		break;
	case FL_ERASE_KEY:
		if (value != erase_key[t->erase_key_pos]) {
			shim_fault("C2 erase key byte %d is 0x%02x",
				   t->erase_key_pos, value);
			t->fl_state = FL_COMMAND;
			break;
		}
		if (++t->erase_key_pos == ARRAY_SIZE(erase_key)) {
			memset(t->flash, 0xff, flash_size(t));
			fifo_push(t, COMMAND_OK);
			t->fl_state = FL_COMMAND;
		}
		break;
	case FL_ADDR_HI:
		t->fl_addr = value << 8;
		t->fl_state = FL_ADDR_LO;
		break;
	case FL_ADDR_LO:
		t->fl_addr |= value;
		t->fl_state = FL_LEN;
		break;
	case FL_LEN:
		t->fl_len = value;
		flash_block_start(t);
		break;
	case FL_WRITE_DATA:
		/* Programming only clears bits, as on the real flash. */
		t->flash[t->fl_addr++] &= value;
		if (--t->fl_len == 0) {
			fifo_push(t, COMMAND_OK);
			t->fl_state = FL_COMMAND;
		}
		break;
	}
}

static void fpctl_write(struct c2sim_target *t, u8 value)
{
	if (t->nr_fpctl < C2SIM_MAX_FPCTL)
		t->fpctl[t->nr_fpctl++] = value;
	if (value == 0x01 && t->nr_fpctl >= 2 &&
	    t->fpctl[t->nr_fpctl - 2] == 0x02) {
		t->flash_enabled = true;
		t->flash_enabled_at = sim_clock_ns();
	}
}

static void register_write(struct c2sim_target *t, u8 value)
{
	if (t->ar == REG_FPCTL)
		fpctl_write(t, value);
	else if (t->ar == REG_FPDAT)
		fpdat_write(t, value);
}

static u8 register_read(struct c2sim_target *t)
{
	switch (t->ar) {
	case REG_DEVICEID:
		return t->cfg.device_id;
	case REG_REVID:
		return t->cfg.revision_id;
	case REG_FPDAT:
		if (!out_ready(t)) {
			shim_fault("C2 FPDAT read without OutReady");
			return 0;
		}
		return fifo_pop(t);
	default:
		return 0;
	}
}

static u8 address_status(struct c2sim_target *t)
{
	u8 status = 0;

	t->address_reads++;
	if (t->in_busy_left > 0) {
		status |= STATUS_IN_BUSY;
		t->in_busy_left--;
	}
	if (out_ready(t))
		status |= STATUS_OUT_READY;
	else if (t->fifo_count && t->ready_left > 0)
		t->ready_left--;
	return status;
}

/* Frame decoder: one call per clock cycle, at its rising edge. */

static int host_bit(struct c2sim_target *t)
{
	if (t->host_input)
		shim_fault("C2 target expects host data but C2D is an input");
	return t->host_level;
}

static void drive_bit(struct c2sim_target *t, int level)
{
	if (!t->host_input)
		shim_fault("C2 target drives C2D while the host does");
	t->target_level = level;
}

static void shift_in(struct c2sim_target *t)
{
	t->shift |= host_bit(t) << t->bits;
	t->bits++;
}

static void begin_field(struct c2sim_target *t, enum frame_field field)
{
	t->field = field;
	t->bits = 0;
	t->shift = 0;
}

static void cycle_ins(struct c2sim_target *t)
{
	shift_in(t);
	if (t->bits < 2)
		return;
	t->ins = (enum frame_ins)t->shift;
	switch (t->ins) {
	case INS_AR_WRITE:
		begin_field(t, F_ADDR_IN);
		break;
	case INS_AR_READ:
		begin_field(t, F_ADDR_OUT);
		t->shift = address_status(t);
		break;
	default:
		begin_field(t, F_LEN);
		break;
	}
}

static void cycle_wait(struct c2sim_target *t)
{
	if (t->wait_left > 0) {
		t->wait_left--;
		drive_bit(t, 0);
		return;
	}
	drive_bit(t, 1);
	if (t->ins == INS_DR_WRITE) {
		register_write(t, t->shift);
		begin_field(t, F_STOP);
	} else {
		begin_field(t, F_DATA_OUT);
		t->shift = register_read(t);
	}
}

static void clock_cycle(struct c2sim_target *t)
{
	switch (t->field) {
	case F_IDLE:
		begin_field(t, F_INS);
		break;
	case F_INS:
		cycle_ins(t);
		break;
	case F_LEN:
		shift_in(t);
		if (t->bits < 2)
			break;
		if (t->shift)
			shim_fault("C2 LENGTH %d: the target moves one byte",
				   t->shift + 1);
		t->wait_left = t->cfg.wait_cycles;
		begin_field(t, t->ins == INS_DR_WRITE ? F_DATA_IN : F_WAIT);
		break;
	case F_ADDR_IN:
		shift_in(t);
		if (t->bits == 8) {
			t->ar = t->shift;
			begin_field(t, F_STOP);
		}
		break;
	case F_DATA_IN:
		shift_in(t);
		if (t->bits == 8) {
			u8 value = t->shift;

			begin_field(t, F_WAIT);
			t->shift = value;
		}
		break;
	case F_ADDR_OUT:
	case F_DATA_OUT:
		drive_bit(t, (t->shift >> t->bits) & 1);
		if (++t->bits == 8)
			begin_field(t, F_STOP);
		break;
	case F_WAIT:
		cycle_wait(t);
		break;
	case F_STOP:
		begin_field(t, F_IDLE);
		break;
	}
}

static void target_reset(struct c2sim_target *t)
{
	t->resets++;
	begin_field(t, F_IDLE);
	t->ar = 0;
	t->flash_enabled = false;
	t->fl_state = FL_COMMAND;
	t->in_busy_left = 0;
	fifo_clear(t);
}

/* Board operations */

static void check_sequence(struct c2sim_target *t, struct c2port_device *port,
			   const char *what)
{
	if (!mutex_is_locked(&port->mutex))
		shim_fault("C2 %s outside the port mutex", what);
}

static void board_set_access(struct c2port_device *port, int on)
{
	struct c2sim_target *t = target_of(port);

	if (!t)
		return;
	if (on)
		check_sequence(t, port, "set_access");
	t->connected = on != 0;
	if (t->connected)
		begin_field(t, F_IDLE);
}

static void board_set_data_dir(struct c2port_device *port, int input)
{
	struct c2sim_target *t = target_of(port);

	if (!t)
		return;
	check_sequence(t, port, "set_data_dir");
	t->host_input = input != 0;
}

static int board_get_data(struct c2port_device *port)
{
	struct c2sim_target *t = target_of(port);

	if (!t)
		return 0;
	check_sequence(t, port, "get_data");
	return t->host_input ? t->target_level : t->host_level;
}

static void board_set_data(struct c2port_device *port, int level)
{
	struct c2sim_target *t = target_of(port);

	if (!t)
		return;
	check_sequence(t, port, "set_data");
	t->host_level = level != 0;
}

static void board_set_clock(struct c2port_device *port, int level)
{
	struct c2sim_target *t = target_of(port);
	int was = t ? t->clock : 1;

	if (!t)
		return;
	check_sequence(t, port, "set_clock");
	level = level != 0;
	t->clock = level;
	if (level == was)
		return; /* no edge: the lone clock-high before access */
	if (!irqs_disabled())
		shim_fault("C2 clock pulse with interrupts enabled");
	if (!level) {
		t->low_since = sim_clock_ns();
		return;
	}
	if (!t->connected)
		return;
	if (sim_clock_ns() - t->low_since >= C2SIM_RESET_LOW_NS)
		target_reset(t);
	else
		clock_cycle(t);
}

/* Test control */

struct c2sim_config c2sim_default_config(void)
{
	struct c2sim_config cfg;

	memset(&cfg, 0, sizeof(cfg));
	cfg.device_id = 0x0F;
	cfg.revision_id = 0x01;
	cfg.block_size = 512;
	cfg.blocks = 32;
	cfg.command_status = COMMAND_OK;
	cfg.busy_polls = 1;
	cfg.ready_polls = 2;
	cfg.wait_cycles = 1;
	return cfg;
}

struct c2sim_target *c2sim_create(const struct c2sim_config *config)
{
	struct c2sim_target *t = libc_calloc(1, sizeof(*t));
	int i;

	if (!t)
		return NULL;
	t->cfg = *config;
	t->flash = libc_malloc(flash_size(t) ? flash_size(t) : 1);
	memset(t->flash, 0, flash_size(t));
	t->clock = 1;
	t->host_input = 1;
	t->ops.block_size = config->block_size;
	t->ops.blocks = config->blocks;
	t->ops.set_access = board_set_access;
	t->ops.set_data_dir = board_set_data_dir;
	t->ops.get_data = config->omit_get_data ? NULL : board_get_data;
	t->ops.set_data = board_set_data;
	t->ops.set_clock = board_set_clock;
	for (i = 0; i < C2SIM_MAX_TARGETS; i++) {
		if (!targets[i]) {
			targets[i] = t;
			return t;
		}
	}
	libc_free(t->flash);
	libc_free(t);
	return NULL;
}

void c2sim_destroy(struct c2sim_target *t)
{
	int i;

	if (!t)
		return;
	for (i = 0; i < C2SIM_MAX_TARGETS; i++)
		if (targets[i] == t)
			targets[i] = NULL;
	libc_free(t->flash);
	libc_free(t);
}

long c2sim_register(struct c2sim_target *t, const char *name)
{
	struct c2port_device *port;

	strlcpy(t->name, name, sizeof(t->name));
	t->registered_name = true;
	port = c2port_device_register(name, &t->ops);
	if (IS_ERR(port)) {
		t->port = NULL;
		t->registered_name = false;
		return PTR_ERR(port);
	}
	t->port = port;
	return 0;
}

void c2sim_unregister(struct c2sim_target *t)
{
	c2port_device_unregister(t->port);
	t->port = NULL;
	t->registered_name = false;
}

int c2sim_port_id(struct c2sim_target *t) { return t->port ? t->port->id : -1; }

void c2sim_set_command_status(struct c2sim_target *t, unsigned char st)
{
	t->cfg.command_status = st;
}

void c2sim_set_never_ready(struct c2sim_target *t, int never)
{
	t->cfg.never_ready = never;
}

unsigned char *c2sim_flash(struct c2sim_target *t) { return t->flash; }

size_t c2sim_flash_size(struct c2sim_target *t) { return flash_size(t); }

int c2sim_fpctl_writes(struct c2sim_target *t, unsigned char *out, int max)
{
	int i;

	for (i = 0; i < t->nr_fpctl && i < max; i++)
		out[i] = t->fpctl[i];
	return t->nr_fpctl;
}

unsigned long long c2sim_flash_enabled_at(struct c2sim_target *t)
{
	return t->flash_enabled_at;
}

int c2sim_flash_enabled(struct c2sim_target *t) { return t->flash_enabled; }

long c2sim_address_reads(struct c2sim_target *t) { return t->address_reads; }

int c2sim_resets(struct c2sim_target *t) { return t->resets; }

int c2sim_connected(struct c2sim_target *t) { return t->connected; }
