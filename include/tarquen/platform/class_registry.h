// What the registry says of classes, as a module's registration writes it
// under the class root: a program identifier's class identity
// ("<ProgID>\CLSID", or the one of the version that "<ProgID>\CurVer" names),
// a class identity's program identifier ("CLSID\{...}\ProgID"), and the
// classes that are registered with their modules. Each lookup reads the
// database at TqRegistryPath() in one read transaction. Thread safe.
#ifndef TARQUEN_PLATFORM_CLASS_REGISTRY_H
#define TARQUEN_PLATFORM_CLASS_REGISTRY_H

#include <string>
#include <vector>

#include "tarquen/platform/export.h"
#include "tarquen/platform/guid.h"
#include "tarquen/platform/object_runtime.h"

// The (version-dependent) program identifier registered for clsid in
// *progId: S_OK. REG_E_NOT_FOUND when the class or its ProgID key is not
// registered; the registry's failure (registry.h) when the database cannot
// be read, with *message naming the file. REQUIRES: progId, message not null.
TQ_PLATFORM_EXPORT HRESULT ProgIDFromCLSID(const CLSID& clsid, std::string* progId,
                                           std::string* message);

// The class identity of progId in *clsid: S_OK. A version-independent
// identifier is followed through its CurVer to the current version's.
// REG_E_NOT_FOUND when progId is not registered, REG_E_CORRUPT when its
// CLSID value is not a braced GUID, E_INVALIDARG for an identifier that is
// empty or holds "\"; the registry's failure otherwise, with *message naming
// the file. REQUIRES: clsid, message not null.
TQ_PLATFORM_EXPORT HRESULT CLSIDFromProgID(const std::string& progId, CLSID* clsid,
                                           std::string* message);

struct TqRegisteredClass {
    CLSID clsid = GUID_NULL;
    std::string progId;      // CLSID\{...}\ProgID; empty when it has none
    std::string modulePath;  // CLSID\{...}\InprocServer32; empty when it has none
};

// Every class registered under CLSID (each subkey named by a braced GUID;
// other subkeys are passed over), in case-insensitive order of their keys,
// in *classes: S_OK, and no classes when there is no CLSID key. The
// registry's failure otherwise, with *message naming the file and *classes
// empty. REQUIRES: classes, message not null.
TQ_PLATFORM_EXPORT HRESULT TqListRegisteredClasses(std::vector<TqRegisteredClass>* classes,
                                                   std::string* message);

#endif
