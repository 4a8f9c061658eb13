// The text form of a number on the wire: written as "%.15g" in the C locale,
// read as the C library's atof reads it with the decimal point '.'. Both are
// locale independent and thread safe.
#ifndef TARQUEN_WIRE_NUMBER_TEXT_H
#define TARQUEN_WIRE_NUMBER_TEXT_H

// Room for any "%.15g" text and its zero byte.
constexpr int VxNumberTextBytes = 32;
// The longest number text a reader takes (it is read through a buffer of
// this many characters and a zero byte).
constexpr int VxMaxNumberText = 99;

// Writes x as "%.15g" would, with a zero byte, and returns the text's length.
// REQUIRES: out has VxNumberTextBytes bytes.
int VxFormatNumber(double x, char* out);

// The number at the start of length characters (atof rules: leading white
// space, a sign, decimal or hexadecimal forms, inf and nan; 0.0 when nothing
// parses). A zero byte ends the text early; none is needed after it.
// REQUIRES: 0 <= length <= VxMaxNumberText.
double VxParseNumber(const char* text, int length);
// The same number, read without a copy where readable bytes from text on
// (readable >= length) leave room for eight-byte loads; bytes past length are
// loaded but not read as part of the number.
double VxParseNumberInPlace(const char* text, int length, int readable);

#endif
