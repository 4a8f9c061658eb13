// Values written as JSON, for the tools' command lines and output:
//   null                    the empty value
//   numbers                 integers and doubles
//   "text"                  a string (no zero characters)
//   [ ... ]                 an array, of any depth; null elements are empty slots
//   {"binary": "<hex>"}     a binary, two hex digits per byte (either case;
//                           printed in lower case)
// Booleans and other objects have no value form and are refused.
#ifndef TARQUEN_TOOLS_JSON_VALUE_H
#define TARQUEN_TOOLS_JSON_VALUE_H

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tarquen/tq_data.h"

// What to write, for messages about a value that is refused.
constexpr char kJsonValueForms[] =
    "write JSON: null, a number, \"text\", [an array] or {\"binary\": \"<hex>\"}";

// Deepest nesting of arrays accepted from JSON; the decoder's default limit.
constexpr int kJsonMaxDepth = 1024;

// Parses text and stores its value in *out. Returns true on success; on
// failure returns false, leaves *out unchanged and puts a one-line reason in
// *error (with the place of the fault, e.g. "at [2][0]: ...").
bool ParseJsonValue(std::string_view text, CTqData* out, std::string* error);

// The same for an already parsed document.
bool JsonToValue(const nlohmann::json& json, CTqData* out, std::string* error);

// The value as JSON. Integral doubles that a double holds exactly print as
// integers (so values outside the immediate range read back the same);
// doubles that are not finite print as the strings "nan", "inf" and "-inf",
// which JSON has no number for. value is only read.
nlohmann::json ValueToJson(CTqData& value);

// ValueToJson on one line; bytes that are not UTF-8 print as U+FFFD.
std::string FormatJsonValue(CTqData& value);

#endif
