#include "support/nlohmann_json.hpp"

// The one copy of the members that support/nlohmann_json.hpp declares instantiated elsewhere.
template class nlohmann::basic_json<>;
template class std::vector<nlohmann::json>;
