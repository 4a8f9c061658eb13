// tqregsvr: registers or unregisters a server module through its own entry
// points, or lists the classes that the registry holds.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tarquen/platform/class_registry.h"
#include "tarquen/platform/error_info.h"
#include "tarquen/platform/registry.h"
#include "tarquen/platform/server_module.h"
#include "tarquen/platform/type_library_file.h"
#include "tool_arguments.h"

namespace {

// Loads a server module and calls its entry point for registering or unregistering, or prints the
// classes that the registry holds. main checks the options together and settles the registry path
// before it calls Register or List. That order matters because the path is state of the whole
// process: neither the module's entry points nor TqListRegisteredClasses are given it as an
// argument. Failures carry an HRESULT, which Hex prints and Advice turns into a next step for the
// user.
const char kTool[] = "tqregsvr";

// An empty registry means that --registry was not given. modules holds the operands as typed; main
// lets Register run only with exactly one of them, and List only with none.
struct Options {
    bool unregister = false;
    bool list = false;
    std::string registry;
    std::vector<std::string> modules;
};

void AddOptions(CLI::App& app, Options& o) {
    app.add_flag("-u,--unregister", o.unregister,
                 "unregister MODULE: remove what its registration entered");
    app.add_flag("--list", o.list,
                 "print the registered classes instead, one a line: class identity, program "
                 "identifier, module (- for none)");
    // Refusing the empty path here lets main read an empty string as "option not given".
    app.add_option("--registry", o.registry,
                   "the registry database to change or list; without it TARQUEN_REGISTRY names "
                   "it, else $XDG_DATA_HOME/tarquen/registry.db (~/.local/share/tarquen/...)")
        ->check(Expecting("the path of a registry database file",
                          [](const std::string& text) { return !text.empty(); }));
    app.footer(
        "MODULE: the path of a server module, a shared library that exports DllRegisterServer "
        "and DllUnregisterServer (the TarquenListener module, libTarquenListener.so, is one). "
        "The module enters its classes with its own full path, as tqregsvr loaded it.");
}

// A failing HRESULT is negative, and the cast to unsigned gives its usual form: -2147467259 prints
// as 0x80004005. The text is always 10 characters, which fits the buffer with its terminating
// zero.
std::string Hex(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(result));
    return text;
}

// What the user can do about a failure with result.
std::string Advice(HRESULT result) {
    // The default also serves results that are no failure: Register comes here with a success code
    // when only the error object told of a fault.
    switch (result) {
        case REG_E_LOCKED:
            return "another program holds the registry; try again when it has finished";
        case REG_E_ACCESS_DENIED:
            return "check that the registry and its folder may be written, or name another "
                   "with --registry";
        case REG_E_CORRUPT:
            return "that file is not a registry this version reads; name another with "
                   "--registry";
        case REG_E_DATABASE_MISSING:
            return "register a module first, or name another registry with --registry";
        case TYPE_E_CANTLOADLIBRARY:
        case TYPE_E_INVDATAREAD:
            return "the module carries no type library that can be read, nor does a .tlb file "
                   "beside it; rebuild the module";
        default:
            return "check the module and the registry, then run tqregsvr again";
    }
}

// The module's path, absolute, as the module is loaded and registered by it.
std::string ModulePath(const std::string& operand) {
    // The error_code form does not throw; if the working directory cannot be found, the operand is
    // used as typed. In /srv, "./lib/../m.so" becomes "/srv/m.so". Normalising works on the text
    // alone, so symbolic links are not resolved.
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(operand, error);
    return error ? operand : path.lexically_normal().string();
}

// registry is used only in the closing message; the module itself works on the path that main set
// for the process.
int Register(const Options& o, const std::string& registry) {
    std::string path = ModulePath(o.modules[0]);
    CTqServerModule module;
    std::string message;
    HRESULT result = module.Load(path, &message);
    if (FAILED(result)) {
        return ReportFailure(kTool, message + " (" + Hex(result) +
                                        "); give the path of a server module, a shared library "
                                        "that exports DllRegisterServer");
    }
    // DllUnregisterServer succeeds whatever it met: what failed is told by
    // the error object it leaves.
    SetErrorInfo(0, nullptr);
    result = o.unregister ? module.UnregisterServer() : module.RegisterServer();
    // The error object was emptied just before the call, so text found here was left by this call
    // and not by an earlier one.
    std::string told = TqTakeErrorDescription();
    const char* doing = o.unregister ? "unregister" : "register";
    if (FAILED(result) || !told.empty()) {
        // A bare result code still yields a readable message, built from the entry point's name:
        // "DllUnregisterServer failed (0x80004005)".
        if (told.empty())
            told = std::string("Dll") + (o.unregister ? "Unr" : "R") + "egisterServer failed (" +
                   Hex(result) + ")";
        return ReportFailure(kTool, std::string("cannot ") + doing + " " + path + ": " + told +
                                        "; " + Advice(result));
    }
    // The verb gets its ending here: "registered /srv/m.so in ..." or "unregistered /srv/m.so from
    // ...".
    std::cout << doing << "ed " << path << (o.unregister ? " from " : " in ") << registry
              << std::endl;
    return kExitSuccess;
}

int List() {
    std::vector<TqRegisteredClass> classes;
    std::string message;
    HRESULT result = TqListRegisteredClasses(&classes, &message);
    if (FAILED(result)) {
        return ReportFailure(kTool, "cannot list the classes: " + message + " (" + Hex(result) +
                                        "); " + Advice(result));
    }
    for (const TqRegisteredClass& registered : classes) {
        // One more than the text length, for the terminating zero.
        char clsid[kGuidTextLength + 1];
        TqGuidToText(registered.clsid, clsid);
        // The "-" keeps three fields on every line for scripts that split at spaces. The module
        // path stands last, so spaces in it do not shift the other fields.
        std::cout << clsid << ' ' << (registered.progId.empty() ? "-" : registered.progId) << ' '
                  << (registered.modulePath.empty() ? "-" : registered.modulePath) << '\n';
    }
    std::cout << std::flush;
    return kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Registers a server module in the registry through its own entry points, prints what it "
        "did in one line, or lists the registered classes.\n"
        "  tqregsvr [-u] [--registry PATH] MODULE\n"
        "  tqregsvr --list [--registry PATH]",
        kTool};
    Options o;
    AddOptions(app, o);
    if (int status = ParseToolArguments(app, argc, argv, &o.modules); status >= 0) return status;
    // Comes before the count check, which then has to deal with registering and unregistering
    // only.
    if (o.list && (o.unregister || !o.modules.empty())) {
        return ReportBadArgument(kTool, "--list takes neither -u nor a MODULE; give --list alone");
    }
    if (!o.list && o.modules.size() != 1) {
        return ReportBadArgument(kTool, o.modules.empty() ? "give the MODULE to register, or --list"
                                                          : "give one MODULE at a time, not " +
                                                                std::to_string(o.modules.size()));
    }
    // Must happen before the module is loaded or the classes are listed. The path is then read
    // back, so the messages name the registry in use even when it came from the environment or the
    // default.
    if (!o.registry.empty()) TqSetRegistryPath(o.registry);
    std::string registry = TqRegistryPath();
    if (registry.empty()) {
        return ReportFailure(kTool,
                             "there is no home folder for the default registry; give --registry "
                             "PATH or set TARQUEN_REGISTRY");
    }
    return o.list ? List() : Register(o, registry);
}
