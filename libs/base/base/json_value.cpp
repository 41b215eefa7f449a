#include "base/json_value.hpp"

// The one copy of the members that base/json_value.hpp declares instantiated elsewhere.
template class nlohmann::basic_json<nlohmann::ordered_map>;
template class std::vector<nlohmann::ordered_json>;
