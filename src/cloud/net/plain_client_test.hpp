#pragma once
// The download client for tests: plain HTTP to a loopback server, redirects followed as the
// real download client follows them.

#include <string_view>

#include "net/http.hpp"

namespace tavrin::net::testing {

inline Client plain_client(std::string_view) {
  ClientOptions options;
  options.max_redirects = 10;
  return Client(std::move(options));
}

}  // namespace tavrin::net::testing
