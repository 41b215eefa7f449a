#include "local_api/command_line_link.hpp"

#include "local_api/discovery/control_client.hpp"
#include "local_api/discovery/discovery.hpp"
#include "local_api/running_app.hpp"

namespace tavrin::local_api {

control::cli::AppLink command_line_link() {
  return {
      []() -> std::optional<std::uint32_t> {
        auto document = discovery::read();
        if (!document) return std::nullopt;
        return document->pid;
      },
      [](const control::ControlRequest& request) { return discovery::send_control(request); },
      labs::set_in_running_app,
  };
}

}  // namespace tavrin::local_api
