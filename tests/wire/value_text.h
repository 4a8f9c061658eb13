// A text form of value trees for tests and fuzz targets, and its reader:
//   ~            the empty value        12        an immediate integer
//   d:1.5        a double block         "ab\x01"  a string (\xNN, \" and \\ escapes)
//   b:4142       a binary (hex)         [1,~,"a"] an array
#ifndef TARQUEN_TESTS_WIRE_VALUE_TEXT_H
#define TARQUEN_TESTS_WIRE_VALUE_TEXT_H

#include <string>

#include "value/value.h"

// How DescribeValue writes doubles: exactly ("%.17g"), or as they come back
// from the wire ("%.15g" read back, integral ones in range as integers).
enum class Doubles { kExact, kAsSent };

std::string DescribeValue(data_any* v, Doubles doubles = Doubles::kExact);

// Builds the tree a description stands for; the caller owns it. Ends the test
// program on a malformed description.
data_any* ValueFromText(const std::string& text);

// "21 05 2A 05" to those bytes.
std::string BytesFromHex(const char* hex);
std::string HexFromBytes(const std::string& bytes);

// piece, times times over.
std::string Repeat(const std::string& piece, int times);

#endif
