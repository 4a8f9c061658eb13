// The text form of a number on the wire: written byte for byte as "%.15g"
// writes it in the C locale, read as the C library's atof reads it with the
// decimal point '.'. Both are locale independent and thread safe, and neither
// calls the C library's formatted input or output for the forms the encoder
// writes.
#ifndef TARQUEN_WIRE_NUMBER_TEXT_H
#define TARQUEN_WIRE_NUMBER_TEXT_H

// Room for any "%.15g" text and its zero byte, and for the fixed-size stores
// that lay it out.
constexpr int VxNumberTextBytes = 32;
// The longest number text a reader takes (it is read through a buffer of
// this many characters and a zero byte).
constexpr int VxMaxNumberText = 99;

// Writes x as "%.15g" would, with a zero byte, and returns the text's length.
// Bytes of out after the zero byte may be overwritten. REQUIRES: out has
// VxNumberTextBytes bytes.
int VxFormatNumber(double x, char* out);

// The number at the start of length characters (atof rules: leading white
// space, a sign, decimal or hexadecimal forms, inf and nan; 0.0 when nothing
// parses). A zero byte ends the text early; none is needed after it.
// REQUIRES: 0 <= length <= VxMaxNumberText.
double VxParseNumber(const char* text, int length);
// The same number, read without a copy where the readable bytes from text on
// (readable >= length) leave room for the reader's fixed-size loads; bytes
// past length are loaded but are no part of the number.
double VxParseNumberInPlace(const char* text, int length, int readable);

#endif
