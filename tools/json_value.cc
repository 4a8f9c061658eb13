/*
 * Converts between JSON and CTqData by recursion in both directions. Reading runs from
 * ParseJsonValue through JsonToValue to FromJson, which hands arrays to ArrayFromJson, and that
 * calls FromJson again for each element; one path string, shared by all levels, names the place of
 * a fault. Writing alternates between ValueToJson and ArrayToJson in the same way. The depth limit
 * applies to reading only.
 */
#include "json_value.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace {

using Json = nlohmann::json;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads {"binary": "<hex>"}; anything else is refused with a reason.
bool BinaryFromJson(const Json& json, CTqData* out, std::string* reason) {
    auto field = json.find("binary");
    if (json.size() != 1 || field == json.end() || !field->is_string()) {
        *reason = "objects other than {\"binary\": \"<hex>\"} have no value form";
        return false;
    }
    const std::string& hex = field->get_ref<const std::string&>();
    // An odd count is refused first, since the loop below reads the digits in pairs, at 2 * i and
    // 2 * i + 1.
    if (hex.size() % 2 != 0) {
        *reason = "a binary needs two hex digits per byte, but has " + std::to_string(hex.size()) +
                  " digits";
        return false;
    }
    std::string bytes(hex.size() / 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        int high = HexDigit(hex[2 * i]);
        int low = HexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            *reason = "a binary holds hex digits 0-9, a-f and A-F only, not \"" +
                      hex.substr(2 * i, 2) + "\"";
            return false;
        }
        // For "4f" high is 4 and low is 15, which gives 4 * 16 + 15 = 79.
        bytes[i] = char(high * 16 + low);
    }
    if (bytes.size() > std::size_t(std::numeric_limits<int>::max())) {
        *reason = "a binary this long has no value form";
        return false;
    }
    *out = CTqData(int(bytes.size()), bytes.data());
    return true;
}

// Integers that fit an int keep CTqData's own rule (an immediate, or a double
// beyond the immediate range); larger ones can only be doubles.
CTqData NumberFromJson(const Json& json) {
    if (json.is_number_integer()) {
        // The parser keeps non-negative integers as unsigned and negative ones as signed, so each
        // kind needs its own range test. 2147483647 stays an int, while 2147483648 becomes a
        // double; above 2^53 that double may be rounded.
        if (json.is_number_unsigned()) {
            auto n = json.get<std::uint64_t>();
            if (n <= std::uint64_t(std::numeric_limits<int>::max())) return CTqData(int(n));
            return CTqData(double(n));
        }
        auto n = json.get<std::int64_t>();
        if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max()) {
            return CTqData(int(n));
        }
        return CTqData(double(n));
    }
    return CTqData(json.get<double>());
}

bool FromJson(const Json& json, int depth, std::string& path, CTqData* out, std::string* error);

bool ArrayFromJson(const Json& json, int depth, std::string& path, CTqData* out,
                   std::string* error) {
    // The outermost array has depth 0, so 1024 nested arrays pass and one more inside them is
    // refused before the recursion goes further.
    if (depth >= kJsonMaxDepth) {
        *error =
            "at " + path + ": arrays nest deeper than " + std::to_string(kJsonMaxDepth) + " levels";
        return false;
    }
    if (json.size() > std::size_t(std::numeric_limits<int>::max())) {
        *error = "at " + path + ": too many elements";
        return false;
    }
    CTqData array;
    array.MakeArray(int(json.size()));
    std::size_t pathLength = path.size();
    for (std::size_t i = 0; i < json.size(); ++i) {
        // For a fault "at [2][0]" the outer level appends [2] and the inner one [0]. Each level
        // cuts the path back to its own length once an element succeeds; after a failure the path
        // no longer matters, since the error text already holds it.
        path += "[" + std::to_string(i) + "]";
        CTqData element;
        if (!FromJson(json[i], depth + 1, path, &element, error)) return false;
        path.resize(pathLength);
        // An empty element leaves the slot empty, as null means.
        if (!element.IsEmpty()) array.AddDataToArray(int(i), &element);
    }
    *out = array;
    return true;
}

bool FromJson(const Json& json, int depth, std::string& path, CTqData* out, std::string* error) {
    std::string reason;
    switch (json.type()) {
        case Json::value_t::null:
            out->Empty();
            return true;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            *out = NumberFromJson(json);
            return true;
        case Json::value_t::string: {
            const std::string& text = json.get_ref<const std::string&>();
            // The text is handed on below as a C string, which would end at the first zero
            // character and lose the rest.
            if (text.find('\0') != std::string::npos) {
                reason = "a string cannot hold the character \\u0000";
                break;
            }
            *out = text.c_str();
            return true;
        }
        case Json::value_t::array:
            // Returned directly, because an array's error already carries its path; the cases that
            // break get theirs added after the switch.
            return ArrayFromJson(json, depth, path, out, error);
        case Json::value_t::object:
            if (BinaryFromJson(json, out, &reason)) return true;
            break;
        case Json::value_t::boolean:
            reason = "true and false have no value form; write -1 or 0";
            break;
        default:
            reason = "this JSON value has no value form";
            break;
    }
    *error = (path.empty() ? std::string() : "at " + path + ": ") + reason;
    return false;
}

Json NumberToJson(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    // 2^63 is exact as a double; integral doubles below it fit an int64.
    constexpr double kInt64Bound = 9223372036854775808.0;
    // 1000.0 passes and prints as 1000, while 2.5 stays a double. The upper bound is exclusive
    // because 2^63 itself does not fit an int64, and converting it would be undefined.
    if (x == std::floor(x) && x >= -kInt64Bound && x < kInt64Bound) {
        return std::int64_t(x);
    }
    return x;
}

std::string Hex(const char* bytes, int length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex(std::size_t(length) * 2, '0');
    for (int i = 0; i < length; ++i) {
        // The unsigned type keeps bytes above 127 from turning negative, which would make the
        // shift below index outside kDigits. The byte 0x4f gives '4' and then 'f'.
        auto byte = static_cast<unsigned char>(bytes[i]);
        hex[2 * std::size_t(i)] = kDigits[byte >> 4];
        hex[2 * std::size_t(i) + 1] = kDigits[byte & 15];
    }
    return hex;
}

Json BinaryToJson(const char* bytes, int length) {
    return Json::object({{"binary", Hex(bytes, length)}});
}

Json ArrayToJson(CTqData& array) {
    Json json = Json::array();
    int size = array.ArraySize();
    for (int i = 0; i < size; ++i) {
        if (array.ArrayElementIsEmpty(i)) {
            json.push_back(nullptr);
            continue;
        }
        std::unique_ptr<CTqData> element(array.GetElement(i));
        if (element->IsBinary()) {
            // The array at hand already holds the binary, so its bytes come straight from there,
            // without the extra holder that ValueToJson needs.
            char* bytes = nullptr;
            int length = array.DataFromArray(i, &bytes);
            json.push_back(BinaryToJson(bytes, length));
        } else {
            json.push_back(ValueToJson(*element));
        }
    }
    return json;
}

}  // namespace

bool JsonToValue(const nlohmann::json& json, CTqData* out, std::string* error) {
    std::string path;
    CTqData value;
    // The conversion fills a local value, so a fault halfway through leaves *out as it was.
    if (!FromJson(json, 0, path, &value, error)) return false;
    *out = value;
    return true;
}

bool ParseJsonValue(std::string_view text, CTqData* out, std::string* error) {
    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::parse_error& e) {
        *error = "not valid JSON (the fault is at character " + std::to_string(e.byte) + ")";
        return false;
    } catch (const Json::exception&) {
        // The one other fault that parsing finds: a number beyond a double's range.
        *error = "a number too large for a double";
        return false;
    }
    return JsonToValue(json, out, error);
}

nlohmann::json ValueToJson(CTqData& value) {
    if (value.IsEmpty()) return nullptr;
    if (value.IsInt()) return value.GetInt();
    if (value.IsDouble()) return NumberToJson(value.GetDouble());
    if (value.IsString()) return value.GetStr();
    if (value.IsArray()) return ArrayToJson(value);
    // A binary's bytes are reached through an array that holds it.
    CTqData holder;
    holder.AddDataToArray(0, &value);
    char* bytes = nullptr;
    int length = holder.DataFromArray(0, &bytes);
    return BinaryToJson(bytes, length);
}

std::string FormatJsonValue(CTqData& value) {
    // The arguments ask for no line breaks and leave UTF-8 text unescaped; the library's strict
    // default handler would throw on bytes that are not UTF-8.
    return ValueToJson(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
