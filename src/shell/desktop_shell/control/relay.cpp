// The way control requests take to their answers: the relay "tavrin-control" between the local
// API and the main thread, which answers off the main thread what needs no main thread from the
// services the main thread publishes, and the main thread's own loops over the requests waiting.
#include <condition_variable>
#include <mutex>

#include "base/log.hpp"
#include "desktop_shell/control/command_steps.hpp"
#include "desktop_shell/control/control.hpp"

namespace tavrin::desktop_shell::inline control {

namespace {

namespace ctl = ::tavrin::control;
namespace cmd = ctl::command;
using command_steps::send;
constexpr const char* kRelayTarget = "tavrin::macos_kivra::control";

}  // namespace

std::size_t execute_waiting(CommandContext& context, base::Receiver<local_api::ControlMessage>& control) {
  std::size_t count = 0;
  while (auto message = control.try_recv()) {
    ++count;
    execute_request(context, std::move(message->first), std::move(message->second));
  }
  return count;
}

void follow_meeting_event(CommandContext& context, const meeting::MeetingEvent& event) {
  resolve_meeting_replies(context, &event);
  apply_meeting_event(context, event);
}

bool needs_main_thread(const ctl::ControlCommand& command) {
  return std::holds_alternative<cmd::MeetingRecord>(command) || std::holds_alternative<cmd::MeetingStop>(command) ||
         std::holds_alternative<cmd::WindowHide>(command);
}

namespace {

// The context's services field by field: the meeting phase and its waiting replies are the main
// thread's and stay there.
void copy_services(const CommandContext& from, CommandContext& to) {
  to.shell = from.shell;
  to.window = from.window;
  to.clock = from.clock;
  to.runtime = from.runtime;
  to.meetings = from.meetings;
  to.controller = from.controller;
  to.history = from.history;
  to.meeting_board = from.meeting_board;
  to.meetings_enabled = from.meetings_enabled;
  to.labs_enabled = from.labs_enabled;
  to.updater = from.updater;
  to.updates_managed = from.updates_managed;
  to.clipboard = from.clipboard;
  to.last_meeting_markdown = from.last_meeting_markdown;
  to.chapter_text = from.chapter_text;
  to.signed_in = from.signed_in;
  to.picker = from.picker;
  to.take_screenshot = from.take_screenshot;
  to.launch_at_login = from.launch_at_login;
  to.captures = from.captures;
  to.start_thread = from.start_thread;
  to.meeting_reply_wait = from.meeting_reply_wait;
  to.onboarding_wait = from.onboarding_wait;
  to.listener_wait = from.listener_wait;
}

}  // namespace

void RelayServices::publish(const CommandContext& context) {
  auto copied = std::make_shared<CommandContext>();
  copy_services(context, *copied);
  {
    std::lock_guard lock(mutex_);
    context_ = std::move(copied);
  }
  published_.notify_all();
}

std::optional<CommandContext> RelayServices::copy(std::chrono::milliseconds wait) const {
  std::shared_ptr<const CommandContext> published;
  {
    std::unique_lock lock(mutex_);
    published_.wait_for(lock, wait, [&] { return context_ != nullptr; });
    published = context_;
  }
  if (!published) return std::nullopt;
  std::optional<CommandContext> context(std::in_place);
  copy_services(*published, *context);
  // The phase as the main thread last published it, as the status reads it.
  if (published->meeting_board) context->meeting = published->meeting_board->read().first;
  return context;
}

std::optional<ctl::ControlCommand> answer_off_main(const RelayServices& services, ctl::ControlCommand command,
                                                   Reply& reply) {
  if (needs_main_thread(command)) return command;
  // A request that came between the local API's start and the services' is answered once they
  // are there; the pump would take it only later, once the event loop runs.
  auto context = services.copy(std::chrono::seconds(5));
  if (!context) return command;
  // A fault in one command must not end the relay: the others still need their answers.
  try {
    if (auto outcome = execute_command(*context, std::move(command), reply))
      send(std::move(reply), std::move(*outcome));
  } catch (const std::exception& failure) {
    BASE_ERROR(kRelayTarget, "control command failed", {"error", failure.what()});
  }
  return std::nullopt;
}

void relay_control(base::Receiver<local_api::ControlMessage>& input, const ListenerRoute& route,
                   base::Sender<local_api::ControlMessage>& pump, const std::function<void()>& wake,
                   const std::function<void()>& hold, const RelayServices* services) {
  for (;;) {
    if (hold) hold();
    auto message = input.recv();
    if (!message) return;
    auto& [request, reply] = *message;
    if (request.version == ctl::CONTROL_VERSION) {
      auto command = dispatch_listener_command(route, std::move(request.command), reply);
      if (!command) continue;
      if (services) {
        command = answer_off_main(*services, std::move(*command), reply);
        if (!command) continue;
      }
      request.command = std::move(*command);
    }
    if (!pump.send(std::move(*message))) return;
    if (wake) wake();
  }
}

void execute(base::Receiver<local_api::ControlMessage>& channel, CommandContext& context,
             base::Receiver<meeting::MeetingEvent>* meeting_events) {
  for (;;) {
    // The phase and the waiting replies follow the watcher before the next request is read, so
    // a stop sent after a recording started finds it recording.
    if (meeting_events) {
      while (auto event = meeting_events->try_recv()) follow_meeting_event(context, *event);
    }
    auto message = channel.recv_timeout(std::chrono::milliseconds(meeting_events ? 100 : 250));
    // The deadlines of waiting meeting replies pass between requests too.
    resolve_meeting_replies(context, nullptr);
    if (!message) {
      if (message.error() == base::RecvTimeoutError::disconnected) return;
      continue;
    }
    // A fault in one command must not end the loop: the others still need their answers.
    try {
      execute_request(context, std::move(message->first), std::move(message->second));
    } catch (const std::exception& error) {
      BASE_ERROR(kRelayTarget, "control command failed", {"error", error.what()});
    }
  }
}

}  // namespace tavrin::desktop_shell::control
