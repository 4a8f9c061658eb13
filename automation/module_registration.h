// The module's registration in the registry at TqRegistryPath(): its
// registration script (resource REGISTRY 101) run with the replacement
// Module set to the module's full path, and its type library, loaded from
// the module file or else from the .tlb file beside it, registered with the
// path it was loaded from and, as help folder, that path's folder. Both run
// in one write transaction, so that a registration is whole or absent,
// whatever another process registers at the same time. Thread safe.
#ifndef TARQUEN_AUTOMATION_MODULE_REGISTRATION_H
#define TARQUEN_AUTOMATION_MODULE_REGISTRATION_H

#include <string>

#include "tarquen/platform/object_runtime.h"

// Registers the module: S_OK. Otherwise the first failure, with *message
// telling it and naming the file: the registry's (REG_E_LOCKED,
// REG_E_ACCESS_DENIED, REG_E_CORRUPT, ...; nothing is then written), or the
// type library loader's (TYPE_E_CANTLOADLIBRARY, TYPE_E_INVDATAREAD), which
// leaves the class registered without its type library.
HRESULT TqRegisterModule(std::string* message);

// Removes what registration writes, except the key CLSID that every class
// shares: S_OK, also when nothing was registered or there is no registry.
// Otherwise the failure as for TqRegisterModule; a type library that cannot
// be loaded leaves its registration, and the class is still unregistered.
HRESULT TqUnregisterModule(std::string* message);

#endif
