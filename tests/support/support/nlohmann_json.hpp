#pragma once
// nlohmann::json, in which the tests write the records they expect and read what the cloud
// stand-in heard, compiled once (nlohmann_json.cpp): see base/json_value.hpp for why.
//
// The reader of a text held in a string (json::parse of a std::string, the form of every answer
// and file a test reads) is compiled there too. The end-to-end tests read the app's whole listing
// of its elements at every ask of a wait, which at -O0 under the address sanitizer took more than
// half of the test process's time in MainWindowSpeakers (perf); the sanitizer builds compile that
// file optimised (cmake/tavrin_hot.cmake).

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern template class nlohmann::basic_json<>;
extern template class std::vector<nlohmann::json>;

namespace support::json_reader {
using Text = nlohmann::detail::iterator_input_adapter<std::string::const_iterator>;
}  // namespace support::json_reader

extern template class nlohmann::detail::lexer<nlohmann::json, support::json_reader::Text>;
extern template class nlohmann::detail::parser<nlohmann::json, support::json_reader::Text>;
extern template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
extern template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;
