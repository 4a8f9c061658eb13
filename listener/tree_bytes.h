// The memory a value tree holds, as the listener's budget counts it.
#ifndef TARQUEN_LISTENER_TREE_BYTES_H
#define TARQUEN_LISTENER_TREE_BYTES_H

#include <cstdint>

#include "value/value.h"

// Each block's size as the decoder counts it against a budget, plus
// VxBlockOverheadBytes, summed over the tree; 0 for the empty value and
// integers. Recurses once per level of arrays (trees a client sent are no
// deeper than the decoder's limit). Thread rule: value's, which is only read.
std::int64_t TqTreeBytes(data_any* value);

// What a string of length characters takes, counted the same way.
std::int64_t TqStringBytes(std::int64_t length);

#endif
