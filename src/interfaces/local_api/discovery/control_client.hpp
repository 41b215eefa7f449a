#pragma once
// The command line's way to the running app: one control request posted to "/control" on the
// loopback API with the bearer token of the discovery document, one reply read back. Every
// failure comes back as a short code and a sentence the command line prints.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "base/report.hpp"
#include "capture_host/coded_error.hpp"
#include "control/request.hpp"
#include "control/response.hpp"

namespace tavrin::local_api::discovery {

// The code is "not-running" or "transport". The command line's failures are the capture host's
// coded refusals, one record for every side that answers programs.
using CodedError = capture_host::CodedError;

// "not-running" with "Tavrin is not running; run `tavrin start`" when no live discovery document
// can be read; "transport" with the failure and its causes when anything after that fails.
std::expected<control::ControlResponse, CodedError> send_control(const control::ControlRequest& request);

// The transport behind `send_control`: reads the discovery document (without the liveness
// probe: the connection tells), posts the request and reads the reply.
base::Result<control::ControlResponse> post_control(const control::ControlRequest& request);

// The user id owning the socket that listens for 127.0.0.1 at `port`: asked of the kernel's
// socket monitor, else read from /proc/net/tcp.
base::Result<std::uint32_t> listening_owner(std::uint16_t port);
// The same from a table in the form of /proc/net/tcp.
base::Result<std::uint32_t> listening_owner(std::uint16_t port, const std::filesystem::path& table);

}  // namespace tavrin::local_api::discovery
