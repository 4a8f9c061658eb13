#include "wire_vectors.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

const nlohmann::json& WireVectors() {
    static const nlohmann::json vectors = [] {
        std::ifstream file(TQ_WIRE_VECTORS);
        nlohmann::json parsed = nlohmann::json::parse(file, nullptr, false);
        if (parsed.is_discarded()) {
            std::fprintf(stderr, "cannot read the wire vectors %s\n", TQ_WIRE_VECTORS);
            std::abort();
        }
        return parsed;
    }();
    return vectors;
}

std::string VectorText(const nlohmann::json& text) {
    if (text.is_string()) return text.get<std::string>();
    std::string joined;
    for (const nlohmann::json& piece : text) {
        if (piece.is_string()) {
            joined += piece.get<std::string>();
        } else {
            for (int i = 0; i < piece[1].get<int>(); ++i) joined += piece[0].get<std::string>();
        }
    }
    return joined;
}

std::vector<std::pair<std::string, nlohmann::json>> VectorCases(const nlohmann::json& group) {
    std::vector<std::pair<std::string, nlohmann::json>> cases;
    if (group.is_array()) {
        for (const nlohmann::json& c : group) cases.emplace_back("", c);
        return cases;
    }
    for (const auto& [name, members] : group.items()) {
        for (const nlohmann::json& c : members) cases.emplace_back(name, c);
    }
    return cases;
}
