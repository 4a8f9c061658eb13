// Registration scripts: the keys and values that a module enters into the
// registry (registry.h) for its classes, written as text, and run to
// register (make them) or to unregister (remove them).
//
// A script is UTF-8 text, one statement a line; blank lines and lines whose
// first character other than a space or tab is "#" are left out. Texts are
// written between single quotes, a single quote inside one twice ('it''s').
//   create 'KEY' [= 'DATA']      register: opens KEY, making it (and the keys
//                                above it) when missing, and sets its default
//                                value to DATA. Unregister: removes KEY with
//                                all its subkeys.
//   replace 'KEY' [= 'DATA']     register: first removes KEY with all its
//                                subkeys when it exists, then as create.
//                                Unregister: as create.
//   keep 'KEY'                   register: opens KEY, making it when missing.
//                                Unregister: leaves it (and is why a shared
//                                key such as CLSID is written so).
//   value 'KEY' 'NAME' = 'DATA'  register: sets the value NAME of KEY, which
//                                an earlier statement made. Unregister:
//                                removes it when KEY is still there.
// KEY is a key path from the class root ("CLSID\{...}"). Before a line is
// read, every "%Name%" in it is replaced by the value of the replacement
// Name, with each single quote of the value doubled, so that it stays one
// text; the value is not read for replacements again.
#ifndef TARQUEN_PLATFORM_REGISTRATION_SCRIPT_H
#define TARQUEN_PLATFORM_REGISTRATION_SCRIPT_H

#include <string>
#include <string_view>
#include <vector>

#include "tarquen/platform/export.h"
#include "tarquen/platform/object_runtime.h"
#include "tarquen/platform/registry.h"

enum class TqScriptMode { kRegister, kUnregister };

struct TqScriptReplacement {
    std::string name;  // as written between the "%"s, compared exactly
    std::string value;
};

// Runs script in mode inside the caller's write transaction: register runs
// the statements in their order, unregister in the opposite order. The
// whole script is read before anything is changed. S_OK; E_INVALIDARG when
// a line is not a statement above or names a replacement not in
// replacements, with *problem telling the line and what is wrong (nothing
// is then changed); the registry's failure otherwise (CTqRegistry::Message()
// tells it; *problem is left empty). The caller's transaction rolls back on
// any failure it returns. Thread rule: the transaction's. REQUIRES: problem
// is not null.
TQ_PLATFORM_EXPORT HRESULT TqRunRegistrationScript(
    CTqRegistryTransaction& registry, std::string_view script,
    const std::vector<TqScriptReplacement>& replacements, TqScriptMode mode, std::string* problem);

#endif
