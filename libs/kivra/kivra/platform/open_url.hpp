#pragma once
// Opening a link in the application the desktop chooses for it (a browser for web links, the
// mail program for mail links, the owner of a custom scheme), through the platform's opener.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kivra/runtime/requests/window_requests.hpp"

namespace kivra::open_url {

// The text handed to the opener: each byte of 0x80 or above becomes "%" and two upper-case
// hexadecimal digits; every other byte is kept. An all-ASCII link is unchanged.
std::string escaped(std::string_view url);

// Whether `text` (already escaped) parses as an RFC 3986 URI: a scheme and ":", then only the
// characters a URI may hold, each "%" followed by two hexadecimal digits. No blank or control
// character passes, and a text starting with "-" has no scheme, so no link reads as an option.
bool is_link(std::string_view text);

// Starts the opener on the escaped link, as its one argument, and answers once it has started:
// `Invalid` for a text that is no link, `Failed` "xdg-open unavailable" when the opener cannot be
// run. A thread of its own waits for the opener; when it ends with a non-zero status `report`
// gets the line "kivra: open_url(URL): couldn't open the link: no app opened it".
std::optional<OpenUrlError> open_reporting(std::string_view url, std::function<void(std::string)> report);

// The same, reporting on standard error. The caller never waits for another program.
std::optional<OpenUrlError> open(std::string_view url);

}  // namespace kivra::open_url
