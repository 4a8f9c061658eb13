// Conversions of any value to an integer, a double or text, and the accessors
// of binary values. Numbers read from text accept a decimal comma. Values that
// cannot convert end the process through VxError.
#ifndef TARQUEN_VALUE_CONVERT_H
#define TARQUEN_VALUE_CONVERT_H

#include "value/value.h"

// Rounded half away from zero; empty gives 0.
int VxIntFromDataPtr(data_any* v);
// The same two conversions for values that may not convert (a client's): 1 and
// the number in *out, or 0 (and *out untouched) where the fatal forms would
// end the process.
int VxTryIntFromDataPtr(data_any* v, int* out);
int VxTryFloatFromDataPtr(data_any* v, double* out);
// Empty gives 0.0; text must be one number with optional white space around.
double VxFloatFromDataPtr(data_any* v);
// strtod that reads a ',' as '.'; *end receives the position after the number.
double VxStrToDouble(const char* text, char** end);
// A string's own text (lent), a formatted number in storage kept for the life
// of the process, or "" for empty. Thread safe.
const char* VxStrFromDataPtr(data_any* v);

// Room for a number as the text conversion formats it, and its zero byte.
constexpr int VxNumberTextBytes = 24;
// The text of v as VxStrFromDataPtr gives it, keeping nothing: a string's own
// text (lent), a number formatted into scratch, or "" for empty; null for the
// values the text conversion refuses (arrays, binaries). For text taken from
// a client, which must leave nothing behind. Thread safe.
const char* VxTryTextFromDataPtr(data_any* v, char (&scratch)[VxNumberTextBytes]);
int VxBinarySize(data_any* v);                       // empty gives 0
int VxBinaryFromDataPtr(data_any* v, char** bytes);  // *bytes lent; null for empty

#endif
