#include "local_api/running_app.hpp"

#include <string>

#include "local_api/discovery/control_client.hpp"
#include "local_api/discovery/discovery.hpp"

namespace tavrin::labs {

RunningAppAnswer set_in_running_app(std::string_view key, std::string_view value) {
  // A discovery file that can be read names the running app; when the app then cannot be
  // reached, the command fails rather than changing a file the app may overwrite.
  if (!local_api::discovery::read_document()) return NotRunning{};
  control::ControlRequest request{control::CONTROL_VERSION,
                                  control::command::SettingsSet{std::string(key), std::string(value)}};
  auto reply = local_api::discovery::post_control(request);
  if (!reply) return base::Result<void>(std::unexpected(std::move(reply).error()));
  if (const auto* error = std::get_if<control::payload::Error>(&reply->payload)) {
    return base::Result<void>(std::unexpected(base::Report(error->message)));
  }
  if (!std::holds_alternative<control::payload::Done>(reply->payload)) {
    return base::Result<void>(std::unexpected(base::Report("the running Tavrin sent an unexpected reply")));
  }
  return base::Result<void>();
}

}  // namespace tavrin::labs
