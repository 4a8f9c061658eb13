// Reading the parts of a client's hello and requests. Clients are not
// trusted, so nothing here reaches the value library's fatal reporter: a part
// of the wrong kind reads as absent. Values are only read; results are lent.
#ifndef TARQUEN_LISTENER_MESSAGE_PARTS_H
#define TARQUEN_LISTENER_MESSAGE_PARTS_H

#include "value/convert.h"
#include "value/value.h"

// Element index of message when message is an array, else the empty value.
data_any* TqAnyPart(data_any* message, int index);

// Element index of message when it is an array, else the empty value.
data_any* TqArrayPart(data_any* message, int index);

// Element index as an integer (rounded half away from zero, numeric text
// read), or 0 when absent or not convertible.
int TqIntPart(data_any* message, int index);

// Element index as text, or "" when absent or not convertible: a string's
// own text (lent, valid while message is), or a number formatted into scratch,
// so that nothing of a client's input is kept for the life of the process.
const char* TqTextPart(data_any* message, int index, char (&scratch)[VxNumberTextBytes]);

#endif
