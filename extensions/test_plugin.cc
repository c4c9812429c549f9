// test.so: the sample PIL plug-in.  On initialisation it registers itself with
// its six operations and one interface of type "test" named "test", logging
// each step through the loader, and logs again when the loader closes the
// interface.  Only the entry point is exported.

#include "pil_plugin.h"

#define TEST_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

TEST_PLUGIN_EXPORT int test_LTX_test_pil_plugin_init(PilPluginUniv* universe,
                                                     const PilImports* imports, void* user_ptr);

namespace {

constexpr int kLogLevel = 4;
constexpr const char* kPluginName = "test";
constexpr const char* kInterfaceType = "test";

const PilImports* test_imports = nullptr;
PilPluginUniv* test_universe = nullptr;
int test_debug_level = 0;
// The interface offers no operations of its own.
void* test_interface_ops[1] = {nullptr};
PilInterface* test_interface_handle = nullptr;
void* test_interface_imports = nullptr;

const char* test_plugin_version(void) {
    return "1.0";
}
int test_plugin_get_debug(void) {
    return test_debug_level;
}
void test_plugin_set_debug(int level) {
    test_debug_level = level;
}
const char* test_plugin_license(void) {
    return "lgpl";
}
const char* test_plugin_license_url(void) {
    return "https://www.gnu.org/licenses/lgpl.html";
}
void test_plugin_close(void) {}

const PilPluginOps test_plugin_ops = {
    test_plugin_version, test_plugin_get_debug,   test_plugin_set_debug,
    test_plugin_license, test_plugin_license_url, test_plugin_close,
};

int test_interface_close(PilInterface* interface, void* user_data) {
    test_imports->log(kLogLevel, "In Ifclose (test plugin)");
    return 0;
}

}  // namespace

// Keeps the loader's import table and universe for later calls and returns
// the interface registration's result.
int test_LTX_test_pil_plugin_init(PilPluginUniv* universe, const PilImports* imports,
                                  void* user_ptr) {
    test_imports = imports;
    test_universe = universe;
    imports->log(kLogLevel, "Plugin %s: user_ptr = %lx", kPluginName,
                 reinterpret_cast<unsigned long>(user_ptr));
    imports->log(kLogLevel, "Registering ourselves as a plugin");
    imports->register_plugin(universe, &test_plugin_ops);
    imports->log(kLogLevel, "Registering our interfaces");
    int result = imports->register_interface(
        universe, kInterfaceType, kPluginName, test_interface_ops, test_interface_close,
        &test_interface_handle, &test_interface_imports, nullptr);
    imports->log(kLogLevel, "test init function: returning %d", result);
    return result;
}
