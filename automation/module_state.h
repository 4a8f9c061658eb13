// The module's state: made by its load routine when the process loads it,
// freed by its unload routine when the process lets it go or ends. It holds
// the module's full path, its class table (one class, TqListener, with the
// class object once made) and its resources.
#ifndef TARQUEN_AUTOMATION_MODULE_STATE_H
#define TARQUEN_AUTOMATION_MODULE_STATE_H

#include <string>

#include "tarquen/platform/guid.h"
#include "tarquen/platform/module_resources.h"
#include "tarquen/platform/object_runtime.h"

// The module's file as the process loaded it, made absolute: lent for the
// module's life. Empty when the module state could not be made.
const std::string& TqModulePath();

// The class object of clsid, asked for iid, in *object. The first request
// makes it, under the class table's lock with a second look for one made
// meanwhile, so that concurrent first requests get one object. S_OK, or the
// class object's answer (E_NOINTERFACE); CLASS_E_CLASSNOTAVAILABLE for a
// class the module does not serve; E_POINTER for a null object;
// E_OUTOFMEMORY. *object is null on failure. Thread safe.
HRESULT TqModuleGetClassObject(const CLSID& clsid, const IID& iid, void** object);

// The module's resources, lent for its life; null when the module state
// could not be made. Thread safe.
const TqResourceTable* TqModuleResources();

#endif
