// The byte examples that the C++ and the Python codecs are both checked
// against: tests/vectors/wire.json (its "about" says how texts are written).
#ifndef TARQUEN_TESTS_WIRE_WIRE_VECTORS_H
#define TARQUEN_TESTS_WIRE_WIRE_VECTORS_H

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

// The file, read once; ends the test program when it cannot be read.
const nlohmann::json& WireVectors();

// A text of the file: a string, or a list of pieces joined, each a string
// or [string, times] for that string repeated.
std::string VectorText(const nlohmann::json& text);

// (group name, case) for each case of a group of named lists, or of a list
// (the name is empty then).
std::vector<std::pair<std::string, nlohmann::json>> VectorCases(const nlohmann::json& group);

#endif
