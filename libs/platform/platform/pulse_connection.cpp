#include "platform/pulse_connection.hpp"

#include <pulse/pulseaudio.h>

#include <cmath>
#include <string_view>

#include "platform/pulse_state.hpp"

namespace platform::pulse {

namespace {

void signal_loop(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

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

// Gathers the entries of one list query; `eol` marks its end.
template <class T>
struct Gather {
  pa_threaded_mainloop* loop;
  std::vector<T> items;
};

template <class T>
void finish_item(Gather<T>* gather, int eol) {
  if (eol != 0) pa_threaded_mainloop_signal(gather->loop, 0);
}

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

// Module index to name, for telling null, remap and combine devices apart.
std::map<std::uint32_t, std::string> module_names(Connection::State& state) {
  struct Names {
    pa_threaded_mainloop* loop;
    std::map<std::uint32_t, std::string> names;
  } names{state.loop, {}};
  auto* op = pa_context_get_module_info_list(
      state.context,
      [](pa_context*, const pa_module_info* info, int eol, void* data) {
        auto* names = static_cast<Names*>(data);
        if (eol != 0) {
          pa_threaded_mainloop_signal(names->loop, 0);
          return;
        }
        names->names[info->index] = info->name == nullptr ? "" : info->name;
      },
      &names);
  state.finish(op);
  return names.names;
}

base::Report lost(Connection::State& state, std::string what) {
  return base::Report(std::move(what)).caused_by(state.last_error());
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

std::string Connection::State::last_error() const { return pa_strerror(pa_context_errno(context)); }

bool Connection::State::good() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context)); }

bool Connection::State::finish(pa_operation* op) {
  if (op == nullptr) return false;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && good()) pa_threaded_mainloop_wait(loop);
  const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return done;
}

Connection::Connection(std::unique_ptr<State> state) : state_(std::move(state)) {}

base::Result<std::unique_ptr<Connection>> Connection::open(const std::string& client_name) {
  auto state = std::make_unique<State>();
  state->loop = pa_threaded_mainloop_new();
  if (state->loop == nullptr) return std::unexpected(base::Report("could not create the sound server loop"));
  state->context = pa_context_new(pa_threaded_mainloop_get_api(state->loop), client_name.c_str());
  if (state->context == nullptr) {
    pa_threaded_mainloop_free(state->loop);
    return std::unexpected(base::Report("could not create a sound server context"));
  }
  std::unique_ptr<Connection> connection(new Connection(std::move(state)));
  State& s = *connection->state_;
  pa_context_set_state_callback(s.context, signal_loop, s.loop);
  if (pa_threaded_mainloop_start(s.loop) < 0) return std::unexpected(base::Report("could not start the sound server loop"));
  LoopLock lock(s.loop);
  if (pa_context_connect(s.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return std::unexpected(lost(s, "could not connect to the sound server"));
  for (;;) {
    const auto st = pa_context_get_state(s.context);
    if (st == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(st)) return std::unexpected(lost(s, "could not connect to the sound server"));
    pa_threaded_mainloop_wait(s.loop);
  }
  return connection;
}

Connection::~Connection() {
  if (state_->context != nullptr) {
    {
      LoopLock lock(state_->loop);
      pa_context_set_state_callback(state_->context, nullptr, nullptr);
      pa_context_disconnect(state_->context);
      pa_context_unref(state_->context);
    }
  }
  pa_threaded_mainloop_stop(state_->loop);
  pa_threaded_mainloop_free(state_->loop);
}

bool Connection::alive() const {
  LoopLock lock(state_->loop);
  return pa_context_get_state(state_->context) == PA_CONTEXT_READY;
}

base::Result<ServerInfo> Connection::server_info() {
  struct Answer {
    pa_threaded_mainloop* loop;
    ServerInfo info;
  } answer{state_->loop, {}};
  LoopLock lock(state_->loop);
  auto* op = pa_context_get_server_info(
      state_->context,
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* answer = static_cast<Answer*>(data);
        if (info != nullptr) {
          answer->info.default_source = info->default_source_name == nullptr ? "" : info->default_source_name;
          answer->info.default_sink = info->default_sink_name == nullptr ? "" : info->default_sink_name;
        }
        pa_threaded_mainloop_signal(answer->loop, 0);
      },
      &answer);
  if (!state_->finish(op)) return std::unexpected(lost(*state_, "could not read the sound server's defaults"));
  return answer.info;
}

base::Result<std::vector<Source>> Connection::sources() {
  LoopLock lock(state_->loop);
  const auto modules = module_names(*state_);
  struct Answer {
    pa_threaded_mainloop* loop;
    const std::map<std::uint32_t, std::string>* modules;
    std::vector<Source> items;
  } answer{state_->loop, &modules, {}};
  auto* op = pa_context_get_source_info_list(
      state_->context,
      [](pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* answer = static_cast<Answer*>(data);
        if (eol != 0) {
          pa_threaded_mainloop_signal(answer->loop, 0);
          return;
        }
        Source source;
        source.index = info->index;
        source.name = info->name == nullptr ? "" : info->name;
        source.description = info->description == nullptr ? "" : info->description;
        source.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        source.spec = {from_pa(info->sample_spec.format), info->sample_spec.rate, info->sample_spec.channels};
        if (info->active_port != nullptr && info->active_port->name != nullptr) source.active_port = info->active_port->name;
        if (auto found = answer->modules->find(info->owner_module); found != answer->modules->end())
          source.module = found->second;
        source.properties = properties(info->proplist);
        answer->items.push_back(std::move(source));
      },
      &answer);
  if (!state_->finish(op)) return std::unexpected(lost(*state_, "could not list the sound server's sources"));
  return std::move(answer.items);
}

base::Result<std::vector<Sink>> Connection::sinks() {
  LoopLock lock(state_->loop);
  const auto modules = module_names(*state_);
  struct Answer {
    pa_threaded_mainloop* loop;
    const std::map<std::uint32_t, std::string>* modules;
    std::vector<Sink> items;
  } answer{state_->loop, &modules, {}};
  auto* op = pa_context_get_sink_info_list(
      state_->context,
      [](pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* answer = static_cast<Answer*>(data);
        if (eol != 0) {
          pa_threaded_mainloop_signal(answer->loop, 0);
          return;
        }
        Sink sink;
        sink.index = info->index;
        sink.name = info->name == nullptr ? "" : info->name;
        sink.description = info->description == nullptr ? "" : info->description;
        if (auto found = answer->modules->find(info->owner_module); found != answer->modules->end())
          sink.module = found->second;
        for (unsigned channel = 0; channel < info->volume.channels; ++channel)
          sink.volumes.push_back(linear(info->volume.values[channel]));
        answer->items.push_back(std::move(sink));
      },
      &answer);
  if (!state_->finish(op)) return std::unexpected(lost(*state_, "could not list the sound server's sinks"));
  return std::move(answer.items);
}

base::Result<std::vector<ClientStream>> Connection::source_outputs() {
  LoopLock lock(state_->loop);
  Gather<ClientStream> gather{state_->loop, {}};
  auto* op = pa_context_get_source_output_info_list(
      state_->context,
      [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
        auto* gather = static_cast<Gather<ClientStream>*>(data);
        if (eol == 0) gather->items.push_back(client_stream(info->index, info->source, info->proplist, info->corked));
        finish_item(gather, eol);
      },
      &gather);
  if (!state_->finish(op)) return std::unexpected(lost(*state_, "could not list the sound server's recordings"));
  return std::move(gather.items);
}

base::Result<std::vector<ClientStream>> Connection::sink_inputs() {
  LoopLock lock(state_->loop);
  Gather<ClientStream> gather{state_->loop, {}};
  auto* op = pa_context_get_sink_input_info_list(
      state_->context,
      [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
        auto* gather = static_cast<Gather<ClientStream>*>(data);
        if (eol == 0) gather->items.push_back(client_stream(info->index, info->sink, info->proplist, info->corked));
        finish_item(gather, eol);
      },
      &gather);
  if (!state_->finish(op)) return std::unexpected(lost(*state_, "could not list the sound server's playbacks"));
  return std::move(gather.items);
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
  auto* op = pa_context_set_sink_volume_by_index(
      state_->context, sink, &volume,
      [](pa_context*, int success, void* data) {
        auto* answer = static_cast<Answer*>(data);
        answer->ok = success != 0;
        pa_threaded_mainloop_signal(answer->loop, 0);
      },
      &answer);
  if (!state_->finish(op) || !answer.ok) return std::unexpected(lost(*state_, "could not set the output volume"));
  return {};
}

}  // namespace platform::pulse
