#pragma once
// Arbitrary JSON (nlohmann's ordered_json), compiled once. A build without optimisation compiles
// every member of the class that a file uses into that file, which made this one class a large
// share of the whole build: the members are instantiated in json_value.cpp alone, and every other
// file calls them there. (An optimising build still sees the bodies, to inline them.)

#include <vector>

#include <nlohmann/json.hpp>

namespace base::json {

// Objects keep their members in insertion order (the order read from a file), so writing one
// back is deterministic and keeps the user's order.
using Value = nlohmann::ordered_json;

}  // namespace base::json

extern template class nlohmann::basic_json<nlohmann::ordered_map>;
extern template class std::vector<nlohmann::ordered_json>;
