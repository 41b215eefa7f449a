#pragma once
// "local-api.json": how another program finds the running app (its port and bearer token).

#include <cstdint>
#include <string>

#include "base/report.hpp"

namespace tavrin::local_api::discovery {

struct DiscoveryDocument {
  std::uint16_t port = 0;
  std::string token;
  std::uint32_t api_version = 0;
  std::uint32_t pid = 0;
};

// Reads "local-api.json" from the app data folder.
base::Result<DiscoveryDocument> read();

// Why a control request did not reach the app: "not-running" or "transport", with a message.
struct ControlError {
  std::string code;
  std::string message;
};

inline constexpr const char* NOT_RUNNING_MESSAGE = "Tavrin is not running; run `tavrin start`";

}  // namespace tavrin::local_api::discovery
