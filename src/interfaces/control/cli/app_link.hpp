#pragma once
// The command line's way to the running app. The local API provides it (its discovery record and
// its "/control" endpoint), and the entry hands it down: the local API's server is built on the
// control records, so the control side cannot name it.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "capture_host/coded_error.hpp"
#include "control/request.hpp"
#include "control/response.hpp"
#include "labs/labs.hpp"

namespace tavrin::control::cli {

struct AppLink {
  // The process id of the app whose discovery record is valid and live; none when no app answers.
  std::function<std::optional<std::uint32_t>()> running;
  // One request sent and its reply, or a code ("not-running", "transport") and a sentence.
  std::function<std::expected<ControlResponse, capture_host::CodedError>(const ControlRequest&)> send;
  // Asks the running app to set one setting; `value` is "true" or "false".
  std::function<labs::RunningAppAnswer(std::string_view key, std::string_view value)> set_in_running_app;
};

}  // namespace tavrin::control::cli
