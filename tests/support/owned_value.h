// Test helper: releases a value tree at the end of a scope.
#ifndef TARQUEN_TESTS_OWNED_VALUE_H
#define TARQUEN_TESTS_OWNED_VALUE_H

#include "value/value.h"

struct Owned {
    data_any* v;
    explicit Owned(data_any* value) : v(value) {}
    ~Owned() { VxTaskFreeData(v); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
};

#endif
