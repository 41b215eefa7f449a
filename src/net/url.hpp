#pragma once
// Absolute URLs taken apart by the one URL parser of the code base (libcurl's), for code that
// classifies links by their host and path.

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::net {

struct ParsedUrl {
  std::string text;    // the URL as the parser writes it back
  std::string scheme;  // lower case
  std::string host;    // as written, may be empty
  std::string path;    // always starts with "/"
};

// None when `text` is not an absolute URL with a scheme the parser accepts.
std::optional<ParsedUrl> parse_url(std::string_view text);

}  // namespace tavrin::net
