#pragma once
// nlohmann::json, in which the tests write the records they expect and read what the cloud
// stand-in heard, compiled once (nlohmann_json.cpp): see base/json_value.hpp for why.

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern template class nlohmann::basic_json<>;
extern template class std::vector<nlohmann::json>;
