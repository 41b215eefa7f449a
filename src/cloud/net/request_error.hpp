#pragma once
// The one sentence a user sees for a failed request: the host, the proxy when one was in the
// way, and a short reason.

#include <string>
#include <string_view>

#include "net/http.hpp"

namespace tavrin::net {

// The URL's host as the URL parser gives it; "the server" when there is none.
std::string request_host(std::string_view url);

// A short lower-case phrase for the error ("the connection timed out").
std::string request_error_reason(const HttpError& error);

// "Couldn't reach {host}: {reason}", or "Couldn't reach {host} through the proxy {proxy}:
// {reason}" when a proxy applies to `url`.
std::string describe_request_error(std::string_view url, const HttpError& error);

}  // namespace tavrin::net
