// A shared library for tests that is no server module, though it depends on
// one (fake_module.cc), whose entry points a lookup in it may find.
#include "tarquen/platform/object_runtime.h"

extern "C" HRESULT DllCanUnloadNow();

extern "C" __attribute__((visibility("default"))) int TqPlainLibraryCanUnload() {
    return DllCanUnloadNow() == S_OK;
}
