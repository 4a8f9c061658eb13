// Inside the platform library: the rules for registry key paths and names,
// and the folded form by which names are compared.
#ifndef TARQUEN_PLATFORM_REGISTRY_REGISTRY_NAMES_H
#define TARQUEN_PLATFORM_REGISTRY_REGISTRY_NAMES_H

#include <string>
#include <string_view>
#include <vector>

// Splits path at each "\" into *names (views into path); the empty path
// gives no names (the root). False, with *names unspecified, when a name is
// empty or the path holds a zero character.
bool TqSplitKeyPath(std::string_view path, std::vector<std::string_view>* names);

// Whether name may name a value: it holds no zero character.
bool TqIsValidValueName(std::string_view name);

// The form in which names compare equal without regard to case: every
// well-formed UTF-8 character in upper case, every other byte as it is (so
// two different ill-formed names never fold to the same text).
std::string TqFoldName(std::string_view name);

// name between quotes, with every control character, quote and byte that is
// not part of a well-formed UTF-8 character written as \xNN: safe to put
// into a message.
std::string TqQuoteName(std::string_view name);

#endif
