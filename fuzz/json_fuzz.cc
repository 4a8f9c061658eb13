// tqclient's JSON input: any text as DATA words and as lines of standard
// input (CRequestInput), and as one value (ParseJsonValue). A refusal
// leaves the value as it was and says why in one line; a value printed as
// JSON reads back to a value that prints the same (JSON -> CTqData -> JSON
// is a fixed point after the first step); lines give one value each, blank
// ones none, until the first line that is not a value.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "json_value.h"
#include "request_input.h"

namespace {

void CheckReason(const std::string& error) {
    FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos,
               "a reason that is not one line: %s\n", error.c_str());
}

// value printed reads back to a value that prints the same.
void CheckPrinted(CTqData& value) {
    std::string printed = FormatJsonValue(value);
    CTqData back;
    std::string error;
    FUZZ_CHECK(ParseJsonValue(printed, &back, &error), "%s does not read back: %s\n",
               printed.c_str(), error.c_str());
    std::string again = FormatJsonValue(back);
    FUZZ_CHECK(again == printed, "printed %s\nback    %s\n", printed.c_str(), again.c_str());
}

void CheckOneValue(const std::string& text) {
    CTqData value("unchanged");
    std::string error;
    if (!ParseJsonValue(text, &value, &error)) {
        CheckReason(error);
        FUZZ_CHECK(value.IsString() && std::string(value.GetStr()) == "unchanged",
                   "a refused text changed the value\n");
        return;
    }
    CheckPrinted(value);
}

bool IsBlank(const std::string& line) {
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

// DATA words first (none starts with @: files are not read here), then "-"
// for the lines.
void CheckRequests(const std::vector<std::string>& words, const std::string& lines) {
    std::istringstream stream(lines);
    CRequestInput input(stream);
    std::string error;
    bool taken = input.Take(words, false, &error);
    if (!taken) {
        CheckReason(error);
        return;
    }
    std::size_t expectedLines = 0;
    std::istringstream counting(lines);
    for (std::string line; std::getline(counting, line);) expectedLines += IsBlank(line) ? 0 : 1;

    std::size_t values = 0;
    for (;;) {
        CTqData value;
        CRequestInput::Next next = input.Read(&value, &error);
        if (next == CRequestInput::Next::kEnd) {
            FUZZ_CHECK(values == words.size() - 1 + expectedLines, "%zu values of %zu + %zu\n",
                       values, words.size() - 1, expectedLines);
            return;
        }
        if (next == CRequestInput::Next::kFault) {
            CheckReason(error);
            FUZZ_CHECK(values >= words.size() - 1, "a fault among the DATA words\n");
            return;
        }
        CheckPrinted(value);
        ++values;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CFuzzInput input(data, size);
    unsigned wordCount = input.Below(4);
    std::vector<std::string> words;
    for (unsigned i = 0; i < wordCount; ++i) {
        std::string word = input.CountedBytes();
        if (word.empty() || word[0] == '@' || word == "-") word.insert(0, " ");
        words.push_back(word);
    }
    words.push_back("-");
    std::string rest = input.Bytes(input.Left());
    CheckOneValue(rest);
    CheckRequests(words, rest);
    return 0;
}
