#include "support/nlohmann_json.hpp"

// The one copy of the members that support/nlohmann_json.hpp declares instantiated elsewhere.
template class nlohmann::basic_json<>;
template class std::vector<nlohmann::json>;
template class nlohmann::detail::lexer<nlohmann::json, support::json_reader::Text>;
template class nlohmann::detail::parser<nlohmann::json, support::json_reader::Text>;
template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;
