// pil_loader_stub: a stand-in for the PIL plug-in loader, for the tests of
// test.so.  It loads the plug-in with dlopen, calls its entry point with a
// made-up universe and an import table whose used slots record what they
// receive, then drives the registered operations and the interface close
// function, writing one transcript line per event on standard output.
//
// Usage: pil_loader_stub PLUGIN_FILE REGISTRATION_RESULT
// Exit status 0 when the transcript is complete, 1 when the plug-in cannot be
// loaded; a call through a slot the plug-in must not use aborts.

#include "pil_plugin.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

struct PilPluginUniv {
    int tag;
};
struct PilInterface {
    int tag;
};

namespace {

constexpr const char* kEntryPoint = "test_LTX_test_pil_plugin_init";
constexpr std::size_t kLogLineSize = 1024;
// A user pointer the plug-in only prints.
const auto kUserPointer = reinterpret_cast<void*>(0x5eed1234abcdUL);

PilPluginUniv stub_universe = {1};
PilInterface stub_interface = {2};
int stub_interface_imports = 3;
int registration_result = 0;

const PilPluginOps* registered_ops = nullptr;
PilInterfaceCloseFn registered_close = nullptr;
void* registered_user_data = nullptr;

const char* universe_word(PilPluginUniv* universe) {
    return universe == &stub_universe ? "ours" : "foreign";
}
const char* set_word(const void* pointer) {
    return pointer != nullptr ? "set" : "null";
}

int stub_register_plugin(PilPluginUniv* universe, const PilPluginOps* ops) {
    std::printf("register_plugin universe=%s ops=%s\n", universe_word(universe), set_word(ops));
    registered_ops = ops;
    return 0;
}

int stub_register_interface(PilPluginUniv* universe, const char* type, const char* name, void* ops,
                            PilInterfaceCloseFn close, PilInterface** handle, void** imports,
                            void* user_data) {
    std::printf(
        "register_interface universe=%s type=%s name=%s ops=%s close=%s handle=%s imports=%s "
        "user_data=%s\n",
        universe_word(universe), type, name, set_word(ops),
        set_word(reinterpret_cast<void*>(close)), set_word(handle), set_word(imports),
        set_word(user_data));
    *handle = &stub_interface;
    *imports = &stub_interface_imports;
    registered_close = close;
    registered_user_data = user_data;
    return registration_result;
}

void stub_log(int level, const char* format, ...) {
    char line[kLogLineSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::printf("log %d %s\n", level, line);
}

void stub_unused_slot(void) {
    std::printf("unused slot called\n");
    std::fflush(stdout);
    std::abort();
}

void drive_operations(const PilPluginOps* ops) {
    std::printf("version %s\n", ops->version());
    std::printf("license %s\n", ops->license());
    std::printf("license_url %s\n", ops->license_url());
    std::printf("debug %d\n", ops->get_debug());
    ops->set_debug(7);
    std::printf("debug %d\n", ops->get_debug());
    ops->close();
    std::printf("plugin closed\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Usage: pil_loader_stub PLUGIN_FILE REGISTRATION_RESULT\n");
        return EXIT_FAILURE;
    }
    registration_result = std::atoi(argv[2]);
    void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        std::fprintf(stderr, "dlopen %s: %s\n", argv[1], dlerror());
        return EXIT_FAILURE;
    }
    auto init = reinterpret_cast<PilPluginInitFn>(dlsym(plugin, kEntryPoint));
    if (init == nullptr) {
        std::fprintf(stderr, "dlsym %s: %s\n", kEntryPoint, dlerror());
        dlclose(plugin);
        return EXIT_FAILURE;
    }
    const PilImports imports = {stub_register_plugin, stub_unused_slot, stub_register_interface,
                                stub_unused_slot,     stub_unused_slot, stub_log,
                                stub_unused_slot,     stub_unused_slot};
    std::printf("init returned %d\n", init(&stub_universe, &imports, kUserPointer));
    if (registered_ops != nullptr) {
        drive_operations(registered_ops);
    }
    if (registered_close != nullptr) {
        std::printf("interface close returned %d\n",
                    registered_close(&stub_interface, registered_user_data));
    }
    dlclose(plugin);
    return EXIT_SUCCESS;
}
