// The engine's configuration records.
//
// A `VeltoConfig` is one loaded configuration: what the command line and the
// configuration file set and what the parser and detection engine build from
// them.  Three process-wide pointers name the configurations in play:
// `cmdline_config` (built by the command line), `parse_config` (the one being
// parsed) and `current_config` (the one in force, read by every subsystem).
//
// Only the flag words the message functions route on are fixed here; the
// rest of the record grows with the subsystems that own its fields.
#pragma once

#include <cstdint>

// Run flags.
inline constexpr uint32_t RUN_FLAG_READ_CAPTURE_FILES = 0x1;
inline constexpr uint32_t RUN_FLAG_DAEMON = 0x2;
inline constexpr uint32_t RUN_FLAG_DAEMON_RESTART = 0x4;

// Logging flags.
inline constexpr uint32_t LOGGING_FLAG_VERBOSE = 0x1;
inline constexpr uint32_t LOGGING_FLAG_QUIET = 0x2;
inline constexpr uint32_t LOGGING_FLAG_SYSLOG = 0x4;

// Queue statistics of the queued multi-pattern matchers, always those of the
// configuration current at search time.
struct MultiSearchQueueStats {
    uint32_t max_queue_fill;
    uint64_t flushes;
    uint64_t inserts;
    uint64_t unique_inserts;
};

struct VeltoConfig {
    uint32_t run_mode;
    uint32_t mode_flags;
    uint32_t run_flags;
    uint32_t output_flags;
    uint32_t logging_flags;
    MultiSearchQueueStats mpse_queue_stats;
};

extern VeltoConfig* cmdline_config;
extern VeltoConfig* current_config;
extern VeltoConfig* parse_config;
