#pragma once
// Plain HTTP over loopback for tests that must see the bytes a server writes: one request text
// out, everything until the server closes back.

#include <chrono>
#include <cstdint>
#include <string>

#include "base/fd.hpp"

namespace support {

// Connects to 127.0.0.1:port, writes `request` as it is and reads until the peer closes or
// `limit` passes. Empty when the connection fails. The default is a wait for an answer, generous
// for a busy machine, where a sanitizer server can take seconds: a test that expects no answer
// passes its own short limit.
std::string raw_exchange(std::uint16_t port, const std::string& request,
                         std::chrono::milliseconds limit = std::chrono::seconds(30));

// "GET path HTTP/1.1" with a Host header, the bearer token when given, and any extra header
// lines (each ending in "\r\n").
std::string get_request(const std::string& path, const std::string& token, const std::string& extra = "");

// The parts of a reply read whole: its first line, and what follows the blank line (empty
// without one).
std::string status_line(const std::string& reply);
std::string body_of(const std::string& reply);

// A blocking socket connected to 127.0.0.1:port; none (not valid) on failure.
base::Fd connect_loopback(std::uint16_t port);

}  // namespace support
