// A VARIANT of a function's own, cleared when it goes out of scope.
#ifndef TARQUEN_AUTOMATION_SCOPED_VARIANT_H
#define TARQUEN_AUTOMATION_SCOPED_VARIANT_H

#include "tarquen/platform/variant.h"

struct CTqScopedVariant {
    CTqScopedVariant() { VariantInit(&value); }
    ~CTqScopedVariant() { VariantClear(&value); }
    CTqScopedVariant(const CTqScopedVariant&) = delete;
    CTqScopedVariant& operator=(const CTqScopedVariant&) = delete;

    VARIANT value;
};

#endif
