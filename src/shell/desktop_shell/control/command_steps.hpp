#pragma once
// The steps the control table's files share (the table, the relay, the status actions): building
// and sending a reply, and asking the command context for a Labs switch or a runtime call. Only
// those files include it.

#include <string>
#include <utility>

#include "control/response.hpp"
#include "desktop_shell/control/command_context.hpp"
#include "labs/labs.hpp"

namespace tavrin::desktop_shell::inline control::command_steps {

inline ::tavrin::control::ControlResponse reply_of(::tavrin::control::ControlPayload payload) {
  return ::tavrin::control::ControlResponse{::tavrin::control::CONTROL_VERSION, std::move(payload)};
}

inline ::tavrin::control::ControlResponse failure_reply(const ::tavrin::control::ControlFailure& failure) {
  return ::tavrin::control::error_reply(std::string(failure.code), failure.message);
}

inline ::tavrin::control::ControlResponse done(std::string message) {
  return reply_of(::tavrin::control::payload::Done{std::move(message), true});
}

inline ::tavrin::control::ControlResponse done_with(std::string message, bool changed) {
  return reply_of(::tavrin::control::payload::Done{std::move(message), changed});
}

inline ::tavrin::control::ControlResponse error(std::string code, std::string message) {
  return ::tavrin::control::error_reply(std::move(code), std::move(message));
}

inline void send(base::OneshotSender<::tavrin::control::ControlResponse> reply,
                 ::tavrin::control::ControlResponse response) {
  // A client that gave up has dropped its end; nothing waits for the answer any more.
  (void)std::move(reply).send(std::move(response));
}

inline void send_runtime(const CommandContext& context, RuntimeCall call) {
  // The runtime's queue closes only at quit; a reload nobody reads is not an error.
  if (context.runtime) (void)context.runtime(std::move(call));
}

inline bool labs_on(const CommandContext& context, labs::LabsFeature feature) {
  return context.labs_enabled && context.labs_enabled(feature);
}

}  // namespace tavrin::desktop_shell::control::command_steps
