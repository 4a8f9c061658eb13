#include "server_lookup.h"

#include <memory>

#include "host/server_registry_store.h"
#include "host/store_text.h"
#include "registry_options.h"
#include "tool_arguments.h"

std::string TqFindRegisteredServer(const std::string& registry, const std::string& serverName,
                                   std::chrono::milliseconds timeLimit, std::string* host,
                                   int* port) {
    TqServerStoreOptions options = TqStoreOptionsWithin(timeLimit, 1);  // Find
    options.makeTable = false;
    std::unique_ptr<CTqServerRegistryStore> store;
    std::string message;
    if (HRESULT opened = TqOpenServerRegistryStore(registry, options, &store, &message);
        FAILED(opened)) {
        return message + "; " + TqRegistryAdvice(opened, "--timeout");
    }
    const std::string name = "server " + TqQuoteForMessage(serverName);
    TqServerRecord record;
    HRESULT found = store->Find(serverName, &record);
    if (FAILED(found)) return store->Message() + "; " + TqRegistryAdvice(found, "--timeout");
    if (found == S_FALSE) {
        return "no " + name + " in the server registry; start it with tqserve --register, or " +
               "check --server-name";
    }
    long long number = 0;
    if (!ParseInteger(record.hostPort, &number) || number < 1 || number > 65535) {
        return "the server registry gives " + name + " the port " +
               TqQuoteForMessage(record.hostPort) + ", which is no port number; register it " +
               "again";
    }
    *host = record.hostName;
    *port = int(number);
    return "";
}
