// The calls between a PIL plug-in loader and its plug-ins, as the sample
// plug-in test.so uses them: the loader's import table, the plug-in's table
// of operations and the interface close function.
//
// Only the slots named here are used; the table is a row of 8-byte function
// pointers whose offsets are part of the interface, checked below.  Loaders
// and plug-ins compile against this one header.

#pragma once

#include <cstddef>

extern "C" {

// The loader's own context; plug-ins only hand it back.
struct PilPluginUniv;
// A registered interface as the loader knows it; plug-ins only hand it back.
struct PilInterface;

// The plug-in's operations, in the order the loader expects them.
struct PilPluginOps {
    const char* (*version)(void);
    int (*get_debug)(void);
    void (*set_debug)(int level);
    const char* (*license)(void);
    const char* (*license_url)(void);
    void (*close)(void);
};

// Called by the loader when it closes an interface; returns 0 on success.
typedef int (*PilInterfaceCloseFn)(PilInterface* interface, void* user_data);

// Placeholder of the slots the sample plug-in never calls.
typedef void (*PilUnusedFn)(void);

struct PilImports {
    // Slot 0: registers the plug-in with its operations.
    int (*register_plugin)(PilPluginUniv* universe, const PilPluginOps* ops);
    PilUnusedFn slot1;
    // Slot 2: registers one interface; the loader stores the interface
    // handle and the interface's own import table through the two out
    // pointers.  Returns the loader's verdict.
    int (*register_interface)(PilPluginUniv* universe, const char* type, const char* name,
                              void* ops, PilInterfaceCloseFn close, PilInterface** handle,
                              void** imports, void* user_data);
    PilUnusedFn slot3;
    PilUnusedFn slot4;
    // Slot 5: printf-style log line at a level.
    void (*log)(int level, const char* format, ...);
    PilUnusedFn slot6;
    PilUnusedFn slot7;
};

static_assert(offsetof(PilImports, register_plugin) == 0);
static_assert(offsetof(PilImports, register_interface) == 16);
static_assert(offsetof(PilImports, log) == 40);
static_assert(sizeof(PilImports) == 64);

// The plug-in's entry point, looked up by name with dlsym.
typedef int (*PilPluginInitFn)(PilPluginUniv* universe, const PilImports* imports, void* user_ptr);
}
