#include "platform/pulse_connection.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <cmath>
#include <string_view>

#include "base/log.hpp"
#include "platform/process_state.hpp"
#include "platform/pulse_state.hpp"

namespace platform::pulse {

std::atomic<Connection*> the_connection{nullptr};

namespace {

constexpr const char* kTarget = "platform::pulse";
constexpr std::chrono::seconds kLongestWait{30};

std::string property(pa_proplist* list, const char* key) {
  const char* value = list == nullptr ? nullptr : pa_proplist_gets(list, key);
  return value == nullptr ? std::string() : std::string(value);
}

std::map<std::string, std::string> properties(pa_proplist* list) {
  std::map<std::string, std::string> out;
  if (list == nullptr) return out;
  void* cursor = nullptr;
  while (const char* key = pa_proplist_iterate(list, &cursor)) out[key] = property(list, key);
  return out;
}

double linear(pa_volume_t volume) { return pa_sw_volume_to_linear(volume); }

ClientStream client_stream(std::uint32_t index, std::uint32_t device, pa_proplist* props, int corked) {
  ClientStream stream;
  stream.index = index;
  stream.device = device;
  const std::string pid = property(props, PA_PROP_APPLICATION_PROCESS_ID);
  if (!pid.empty()) {
    try {
      stream.pid = static_cast<std::uint32_t>(std::stoul(pid));
    } catch (const std::exception&) {
    }
  }
  stream.binary = property(props, PA_PROP_APPLICATION_PROCESS_BINARY);
  stream.application = property(props, PA_PROP_APPLICATION_NAME);
  stream.corked = corked != 0;
  return stream;
}

Source source_of(const pa_source_info& info, const std::map<std::uint32_t, std::string>& modules) {
  Source source;
  source.index = info.index;
  source.name = info.name == nullptr ? "" : info.name;
  source.description = info.description == nullptr ? "" : info.description;
  source.monitor = info.monitor_of_sink != PA_INVALID_INDEX;
  source.spec = {from_pa(info.sample_spec.format), info.sample_spec.rate, info.sample_spec.channels};
  if (info.active_port != nullptr && info.active_port->name != nullptr) source.active_port = info.active_port->name;
  if (auto found = modules.find(info.owner_module); found != modules.end()) source.module = found->second;
  source.properties = properties(info.proplist);
  return source;
}

Sink sink_of(const pa_sink_info& info, const std::map<std::uint32_t, std::string>& modules) {
  Sink sink;
  sink.index = info.index;
  sink.name = info.name == nullptr ? "" : info.name;
  sink.description = info.description == nullptr ? "" : info.description;
  if (auto found = modules.find(info.owner_module); found != modules.end()) sink.module = found->second;
  for (unsigned channel = 0; channel < info.volume.channels; ++channel) sink.volumes.push_back(linear(info.volume.values[channel]));
  return sink;
}

using State = Connection::State;

void fire(State& s, std::function<void()> WatchEvents::*event) {
  for (auto& [number, listener] : s.listeners)
    if (listener.*event) (listener.*event)();
}

// One list query: its items so far and where they land when the list has ended.
template <class T>
struct ListQuery final : State::Query {
  std::vector<T> items;
  void (*land)(State&, std::vector<T>&&) = nullptr;
};

void settle_if_done(State& s) {
  if (s.pending == 0 && s.ready) s.settled = true;
  pa_threaded_mainloop_signal(s.loop, 0);
}

template <class T>
void answered(ListQuery<T>* query) {
  State& s = *query->state;
  auto items = std::move(query->items);
  const auto land = query->land;
  std::erase_if(s.queries, [&](const auto& held) { return held.get() == query; });
  land(s, std::move(items));
  --s.pending;
  settle_if_done(s);
}

template <class T>
ListQuery<T>* start_query(State& s, void (*land)(State&, std::vector<T>&&)) {
  auto query = std::make_unique<ListQuery<T>>();
  query->state = &s;
  query->land = land;
  auto* raw = query.get();
  s.queries.push_back(std::move(query));
  ++s.pending;
  return raw;
}

// Drops a query the server would not take.
void refused(State& s, pa_operation* op) {
  if (op != nullptr) {
    pa_operation_unref(op);
    return;
  }
  s.queries.pop_back();
  --s.pending;
  settle_if_done(s);
}

void land_server(State& s, std::vector<ServerInfo>&& answer) {
  if (answer.empty()) return;
  ServerInfo info = std::move(answer.front());
  // The server's event does not say what changed: the defaults are compared with the ones last seen.
  const bool known = s.server_known;
  const bool source_changed = info.default_source != s.server.default_source;
  const bool sink_changed = info.default_sink != s.server.default_sink;
  s.server = std::move(info);
  s.server_known = true;
  if (known && source_changed) fire(s, &WatchEvents::default_source_changed);
  if (known && sink_changed) fire(s, &WatchEvents::default_sink_changed);
}

void ask_server(State& s) {
  auto* query = start_query<ServerInfo>(s, land_server);
  refused(s, pa_context_get_server_info(
                 s.context,
                 [](pa_context*, const pa_server_info* info, void* data) {
                   auto* query = static_cast<ListQuery<ServerInfo>*>(data);
                   if (info != nullptr) {
                     ServerInfo answer;
                     answer.default_source = info->default_source_name == nullptr ? "" : info->default_source_name;
                     answer.default_sink = info->default_sink_name == nullptr ? "" : info->default_sink_name;
                     query->items.push_back(std::move(answer));
                   }
                   answered(query);
                 },
                 query));
}

// Module names tell null, remap and combine devices apart. The server answers in order, so the
// names are in before the device lists asked after them.
void ask_modules(State& s) {
  using Named = std::pair<std::uint32_t, std::string>;
  auto* query = start_query<Named>(s, [](State& s, std::vector<Named>&& names) {
    s.modules.clear();
    for (auto& [index, name] : names) s.modules[index] = std::move(name);
  });
  refused(s, pa_context_get_module_info_list(
                 s.context,
                 [](pa_context*, const pa_module_info* info, int eol, void* data) {
                   auto* query = static_cast<ListQuery<Named>*>(data);
                   if (eol != 0) return answered(query);
                   query->items.emplace_back(info->index, info->name == nullptr ? "" : info->name);
                 },
                 query));
}

void ask_sources(State& s) {
  auto* query = start_query<Source>(s, [](State& s, std::vector<Source>&& items) { s.sources = std::move(items); });
  refused(s, pa_context_get_source_info_list(
                 s.context,
                 [](pa_context*, const pa_source_info* info, int eol, void* data) {
                   auto* query = static_cast<ListQuery<Source>*>(data);
                   if (eol != 0) return answered(query);
                   query->items.push_back(source_of(*info, query->state->modules));
                 },
                 query));
}

void ask_sinks(State& s) {
  auto* query = start_query<Sink>(s, [](State& s, std::vector<Sink>&& items) { s.sinks = std::move(items); });
  refused(s, pa_context_get_sink_info_list(
                 s.context,
                 [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                   auto* query = static_cast<ListQuery<Sink>*>(data);
                   if (eol != 0) return answered(query);
                   query->items.push_back(sink_of(*info, query->state->modules));
                 },
                 query));
}

void ask_recordings(State& s) {
  auto* query =
      start_query<ClientStream>(s, [](State& s, std::vector<ClientStream>&& items) {
        s.recordings = std::move(items);
        fire(s, &WatchEvents::streams_changed);
      });
  refused(s, pa_context_get_source_output_info_list(
                 s.context,
                 [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
                   auto* query = static_cast<ListQuery<ClientStream>*>(data);
                   if (eol != 0) return answered(query);
                   query->items.push_back(client_stream(info->index, info->source, info->proplist, info->corked));
                 },
                 query));
}

void ask_playbacks(State& s) {
  auto* query =
      start_query<ClientStream>(s, [](State& s, std::vector<ClientStream>&& items) {
        s.playbacks = std::move(items);
        fire(s, &WatchEvents::streams_changed);
      });
  refused(s, pa_context_get_sink_input_info_list(
                 s.context,
                 [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
                   auto* query = static_cast<ListQuery<ClientStream>*>(data);
                   if (eol != 0) return answered(query);
                   query->items.push_back(client_stream(info->index, info->sink, info->proplist, info->corked));
                 },
                 query));
}

void on_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* data) {
  State& s = *static_cast<State*>(data);
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  // Volume, state and port changes change the lists but are not device changes.
  const bool came_or_went = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE;
  switch (facility) {
    case PA_SUBSCRIPTION_EVENT_SERVER: ask_server(s); break;
    case PA_SUBSCRIPTION_EVENT_SOURCE:
      ask_modules(s);
      ask_sources(s);
      if (came_or_went) fire(s, &WatchEvents::sources_changed);
      break;
    case PA_SUBSCRIPTION_EVENT_SINK:
      ask_modules(s);
      ask_sinks(s);
      if (came_or_went) fire(s, &WatchEvents::sinks_changed);
      break;
    case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT: ask_recordings(s); break;
    case PA_SUBSCRIPTION_EVENT_SINK_INPUT: ask_playbacks(s); break;
    default: break;
  }
}

void attempt(State& s);

void on_retry(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* data) {
  State& s = *static_cast<State*>(data);
  api->time_free(event);
  s.retry = nullptr;
  attempt(s);
}

// Forgets the current context, its queries and what it had read.
void drop(State& s) {
  s.queries.clear();
  s.pending = 0;
  s.ready = false;
  s.server = {};
  s.server_known = false;
  s.modules.clear();
  s.sources.clear();
  s.sinks.clear();
  s.recordings.clear();
  s.playbacks.clear();
  if (s.context != nullptr) {
    pa_context_set_state_callback(s.context, nullptr, nullptr);
    pa_context_set_subscribe_callback(s.context, nullptr, nullptr);
    pa_context_disconnect(s.context);
    pa_context_unref(s.context);
    s.context = nullptr;
  }
}

// The attempt failed or the connection went: the next attempt after the back-off.
void failed(State& s, std::string why) {
  const bool was_ready = s.ready;
  if (was_ready) BASE_INFO(kTarget, "lost the connection to the sound server", {"error", why});
  BASE_DEBUG(kTarget, "no connection to the sound server", {"error", why},
             {"next attempt in", std::to_string(s.backoff.count()) + " s"});
  drop(s);
  s.error = std::move(why);
  s.settled = true;
  if (s.retry == nullptr) {
    auto* api = pa_threaded_mainloop_get_api(s.loop);
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(s.backoff.count()) * PA_USEC_PER_SEC);
    s.retry = api->time_new(api, &when, on_retry, &s);
    s.backoff = std::min(s.backoff * 2, kLongestWait);
  }
  pa_threaded_mainloop_signal(s.loop, 0);
}

void subscribed(pa_context* context, int success, void* data) {
  State& s = *static_cast<State*>(data);
  if (success != 0 || context != s.context) return;
  const std::string status = pa_strerror(pa_context_errno(context));
  for (auto& [number, listener] : s.listeners)
    if (listener.subscribe_failed) listener.subscribe_failed(status);
}

void on_context(pa_context* context, void* data) {
  State& s = *static_cast<State*>(data);
  if (context != s.context) return;
  const auto state = pa_context_get_state(context);
  if (state == PA_CONTEXT_READY) {
    s.ready = true;
    s.error.clear();
    s.backoff = std::chrono::seconds(1);
    pa_context_set_subscribe_callback(context, on_event, &s);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                                          PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK |
                                                          PA_SUBSCRIPTION_MASK_SERVER);
    if (auto* op = pa_context_subscribe(context, mask, subscribed, &s)) pa_operation_unref(op);
    ask_server(s);
    ask_modules(s);
    ask_sources(s);
    ask_sinks(s);
    ask_recordings(s);
    ask_playbacks(s);
    if (s.ever_ready) fire(s, &WatchEvents::server_restarted);
    s.ever_ready = true;
    return;
  }
  if (!PA_CONTEXT_IS_GOOD(state)) failed(s, pa_strerror(pa_context_errno(context)));
}

void attempt(State& s) {
  drop(s);
  s.settled = false;
  s.context = pa_context_new(pa_threaded_mainloop_get_api(s.loop), "Tavrin");
  if (s.context == nullptr) return failed(s, "could not create a sound server context");
  pa_context_set_state_callback(s.context, on_context, &s);
  // Never starts a server of its own.
  if (pa_context_connect(s.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    failed(s, pa_strerror(pa_context_errno(s.context)));
}

base::Report lost(const State& state, std::string what) {
  return base::Report(std::move(what)).caused_by(state.error.empty() ? state.last_error() : state.error);
}

}  // namespace

pa_sample_format_t to_pa(SampleFormat format) {
  switch (format) {
    case SampleFormat::u8: return PA_SAMPLE_U8;
    case SampleFormat::s16: return PA_SAMPLE_S16NE;
    case SampleFormat::s24: return PA_SAMPLE_S24NE;
    case SampleFormat::s24_32: return PA_SAMPLE_S24_32NE;
    case SampleFormat::s32: return PA_SAMPLE_S32NE;
    case SampleFormat::float32: return PA_SAMPLE_FLOAT32NE;
    case SampleFormat::other: break;
  }
  return PA_SAMPLE_INVALID;
}

SampleFormat from_pa(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8: return SampleFormat::u8;
    case PA_SAMPLE_S16NE: return SampleFormat::s16;
    case PA_SAMPLE_S24NE: return SampleFormat::s24;
    case PA_SAMPLE_S24_32NE: return SampleFormat::s24_32;
    case PA_SAMPLE_S32NE: return SampleFormat::s32;
    case PA_SAMPLE_FLOAT32NE: return SampleFormat::float32;
    default: return SampleFormat::other;
  }
}

std::string Connection::State::last_error() const {
  return context == nullptr ? error : std::string(pa_strerror(pa_context_errno(context)));
}

bool Connection::State::good() const {
  return context != nullptr && PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
}

bool Connection::State::finish(pa_operation* op) {
  if (op == nullptr) return false;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && good()) pa_threaded_mainloop_wait(loop);
  const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return done;
}

base::Result<void> Connection::State::settle() const {
  // The loop's own thread (a listener) cannot wait for itself; it reads what is there.
  if (!pa_threaded_mainloop_in_thread(loop)) {
    while (!settled || (ready && pending > 0)) pa_threaded_mainloop_wait(loop);
  }
  if (!ready) return std::unexpected(lost(*this, "could not connect to the sound server"));
  return {};
}

Connection::Connection() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.loop = pa_threaded_mainloop_new();
  pa_threaded_mainloop_set_name(s.loop, "sound-server");
  pa_threaded_mainloop_start(s.loop);
  LoopLock lock(s.loop);
  attempt(s);
}

Connection::~Connection() {
  {
    LoopLock lock(state_->loop);
    drop(*state_);
  }
  pa_threaded_mainloop_stop(state_->loop);
  pa_threaded_mainloop_free(state_->loop);
}

namespace {
std::once_flag started_once;
}  // namespace

Connection& Connection::shared() {
  // Lives for the process: streams and listeners anywhere may still hold it while it exits.
  std::call_once(started_once, [] { the_connection.store(new Connection()); });
  return *the_connection.load();
}

Connection* Connection::started() { return the_connection.load(); }

bool Connection::alive() const {
  LoopLock lock(state_->loop);
  return state_->ready;
}

void Connection::reconnect_now() {
  State& s = *state_;
  LoopLock lock(s.loop);
  if (s.retry != nullptr) {
    pa_threaded_mainloop_get_api(s.loop)->time_free(s.retry);
    s.retry = nullptr;
  }
  s.backoff = std::chrono::seconds(1);
  attempt(s);
}

base::Result<void> Connection::sync() {
  State& s = *state_;
  LoopLock lock(s.loop);
  BASE_TRY(s.settle());
  // The server answers in order: when this answer is in, so is every event sent before it, and
  // the queries those events asked for are pending.
  ask_server(s);
  return s.settle();
}

base::Result<ServerInfo> Connection::server_info() const {
  LoopLock lock(state_->loop);
  BASE_TRY(state_->settle());
  return state_->server;
}

base::Result<std::vector<Source>> Connection::sources() const {
  LoopLock lock(state_->loop);
  BASE_TRY(state_->settle());
  return state_->sources;
}

base::Result<std::vector<Sink>> Connection::sinks() const {
  LoopLock lock(state_->loop);
  BASE_TRY(state_->settle());
  return state_->sinks;
}

base::Result<std::vector<ClientStream>> Connection::source_outputs() const {
  LoopLock lock(state_->loop);
  BASE_TRY(state_->settle());
  return state_->recordings;
}

base::Result<std::vector<ClientStream>> Connection::sink_inputs() const {
  LoopLock lock(state_->loop);
  BASE_TRY(state_->settle());
  return state_->playbacks;
}

std::uint64_t Connection::listen(WatchEvents events) {
  LoopLock lock(state_->loop);
  const std::uint64_t number = state_->next_listener++;
  state_->listeners.emplace(number, std::move(events));
  return number;
}

void Connection::unlisten(std::uint64_t listener) {
  LoopLock lock(state_->loop);
  state_->listeners.erase(listener);
}

base::Result<void> Connection::set_sink_volumes(std::uint32_t sink, std::span<const double> volumes) {
  if (volumes.empty() || volumes.size() > PA_CHANNELS_MAX) return std::unexpected(base::Report("a sink volume needs 1 to 32 channels"));
  pa_cvolume volume;
  pa_cvolume_init(&volume);
  volume.channels = static_cast<std::uint8_t>(volumes.size());
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    const double value = std::isfinite(volumes[i]) && volumes[i] > 0 ? volumes[i] : 0.0;
    volume.values[i] = pa_sw_volume_from_linear(value);
  }
  struct Answer {
    pa_threaded_mainloop* loop;
    bool ok = false;
  } answer{state_->loop};
  LoopLock lock(state_->loop);
  BASE_TRY(state_->settle());
  auto* op = pa_context_set_sink_volume_by_index(
      state_->context, sink, &volume,
      [](pa_context*, int success, void* data) {
        auto* answer = static_cast<Answer*>(data);
        answer->ok = success != 0;
        pa_threaded_mainloop_signal(answer->loop, 0);
      },
      &answer);
  if (!state_->finish(op) || !answer.ok) return std::unexpected(base::Report("could not set the output volume").caused_by(state_->last_error()));
  return {};
}

}  // namespace platform::pulse
