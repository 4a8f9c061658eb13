#include "listener/host_log.h"

#include <cstdarg>
#include <cstdio>

#include "listener/connection.h"
#include "listener/listener_access.h"
#include "listener/listener_core.h"

void TqLogForConnection(CTqConnection* connection, int level, const char* format, ...) {
    auto* record = static_cast<CTqConnectionRecord*>(connection);
    char line[400];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    record->Core()->Log(level, "connection %llu: %s", static_cast<unsigned long long>(record->Id()),
                        line);
}

void TqLogForListener(CTqListener& listener, int level, const char* format, ...) {
    CTqListenerCore* core = CTqListenerAccess::Core(listener);
    if (core == nullptr) return;
    va_list arguments;
    va_start(arguments, format);
    core->LogV(level, format, arguments);
    va_end(arguments);
}
