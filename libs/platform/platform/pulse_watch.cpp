#include "platform/pulse_watch.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <mutex>
#include <string>

#include "base/thread.hpp"
#include "platform/pulse_connection.hpp"
#include "platform/pulse_state.hpp"

namespace platform::pulse {

namespace {

struct Subscription {
  Connection* connection = nullptr;
  const WatchEvents* events = nullptr;
  std::string default_source;
  std::string default_sink;
};

void fire(const std::function<void()>& callback) {
  if (callback) callback();
}

void on_server_info(pa_context*, const pa_server_info* info, void* data) {
  auto* sub = static_cast<Subscription*>(data);
  if (info == nullptr) return;
  const std::string source = info->default_source_name == nullptr ? "" : info->default_source_name;
  const std::string sink = info->default_sink_name == nullptr ? "" : info->default_sink_name;
  if (source != sub->default_source) {
    sub->default_source = source;
    fire(sub->events->default_source_changed);
  }
  if (sink != sub->default_sink) {
    sub->default_sink = sink;
    fire(sub->events->default_sink_changed);
  }
}

void on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t, void* data) {
  auto* sub = static_cast<Subscription*>(data);
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    // The event does not say what changed; the defaults are compared with the ones last seen.
    if (auto* op = pa_context_get_server_info(context, on_server_info, sub)) pa_operation_unref(op);
    return;
  }
  if (kind == PA_SUBSCRIPTION_EVENT_CHANGE) return;  // volume, state or port changes are not device changes
  if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) fire(sub->events->sources_changed);
  if (facility == PA_SUBSCRIPTION_EVENT_SINK) fire(sub->events->sinks_changed);
}

void run(std::stop_token stop, const WatchEvents& events) {
  bool connected_before = false;
  while (!stop.stop_requested()) {
    auto connection = Connection::open("Tavrin device watch");
    if (!connection) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    Subscription sub{connection->get(), &events, {}, {}};
    if (auto info = (*connection)->server_info()) {
      sub.default_source = info->default_source;
      sub.default_sink = info->default_sink;
    }
    auto& state = (*connection)->state();
    {
      LoopLock lock(state.loop);
      pa_context_set_subscribe_callback(state.context, on_event, &sub);
      const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK |
                                                            PA_SUBSCRIPTION_MASK_SERVER);
      struct Answer {
        pa_threaded_mainloop* loop;
        bool ok = false;
      } answer{state.loop};
      const bool done = state.finish(pa_context_subscribe(
          state.context, mask,
          [](pa_context*, int success, void* data) {
            auto* answer = static_cast<Answer*>(data);
            answer->ok = success != 0;
            pa_threaded_mainloop_signal(answer->loop, 0);
          },
          &answer));
      if ((!done || !answer.ok) && state.good() && events.subscribe_failed) events.subscribe_failed(state.last_error());
    }
    if (connected_before) fire(events.server_restarted);
    connected_before = true;
    while (!stop.stop_requested() && (*connection)->alive()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    LoopLock lock(state.loop);
    pa_context_set_subscribe_callback(state.context, nullptr, nullptr);
  }
}

}  // namespace

std::unique_ptr<Watch> Watch::start(WatchEvents events) {
  std::unique_ptr<Watch> watch(new Watch());
  watch->thread_ = base::spawn("audio-device-watch", [events = std::move(events)](std::stop_token stop) { run(stop, events); });
  return watch;
}

Watch::~Watch() = default;

}  // namespace platform::pulse
