#include "automation/registration_port.h"

#include <utility>

#include "automation/scoped_variant.h"
#include "net/socket_internal.h"
#include "tarquen/platform/code_page.h"

namespace {

bool ReadServiceText(BSTR text, TqRegistrationPort* port) {
    unsigned length = SysStringLen(text);
    if (length == 0) return false;
    for (unsigned i = 0; i < length; ++i) {
        if (text[i] == 0) return false;
    }
    port->service = TqTextFromBstr(text);
    port->port = TqServicePort(port->service.c_str());
    return true;
}

}  // namespace

bool TqReadRegistrationPort(const VARIANT& argument, std::int32_t defaultPort,
                            TqRegistrationPort* port) {
    CTqScopedVariant held;
    if (FAILED(VariantCopyInd(&held.value, &argument))) return false;
    const VARIANT& value = held.value;
    TqRegistrationPort read;
    switch (value.vt) {
        case VT_ERROR:
        case VT_EMPTY:
            read.port = defaultPort;
            break;
        case VT_I2:
            read.port = value.i2;
            break;
        case VT_I4:
            read.port = value.i4;
            break;
        case VT_UI1:
            read.port = value.ui1;
            break;
        case VT_BSTR: {
            CTqScopedVariant number;
            // "8080" converts and leaves service empty; "http" does not convert and goes to the
            // service lookup.
            if (SUCCEEDED(VariantChangeType(&number.value, &value, VT_I4))) {
                read.port = number.value.i4;
            } else if (!ReadServiceText(value.bstr, &read)) {
                return false;
            }
            break;
        }
        default:
            return false;
    }
    *port = std::move(read);
    return true;
}
