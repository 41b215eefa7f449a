#include "platform/sound_output.hpp"

#include <pulse/pulseaudio.h>

#include <vector>

namespace platform::sound_output {

struct Stream::State {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  Render render;
  unsigned channels = 0;
  std::vector<float> buffer;
  // Answers of the server for the opening steps.
  bool context_ready = false;
  bool context_failed = false;
  std::optional<pa_sample_spec> sink_spec;
  bool sink_answered = false;
  bool stream_ready = false;
  bool stream_failed = false;

  ~State() {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (stream) {
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
  }
};

namespace {

base::Report pulse_error(std::string what, pa_context* context) {
  return base::Report(std::move(what)).caused_by(context ? pa_strerror(pa_context_errno(context)) : "no context");
}

void on_context(pa_context* context, void* user) {
  auto* s = static_cast<Stream::State*>(user);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: s->context_ready = true; break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: s->context_failed = true; break;
    default: return;
  }
  pa_threaded_mainloop_signal(s->loop, 0);
}

void on_stream(pa_stream* stream, void* user) {
  auto* s = static_cast<Stream::State*>(user);
  switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY: s->stream_ready = true; break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED: s->stream_failed = true; break;
    default: return;
  }
  pa_threaded_mainloop_signal(s->loop, 0);
}

void on_write(pa_stream* stream, size_t bytes, void* user) {
  auto* s = static_cast<Stream::State*>(user);
  const std::size_t frames = bytes / (sizeof(float) * s->channels);
  if (frames == 0) return;
  s->buffer.resize(frames * s->channels);
  s->render(s->buffer, s->channels);
  pa_stream_write(stream, s->buffer.data(), frames * s->channels * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* s = static_cast<Stream::State*>(user);
  if (info && !s->sink_spec) s->sink_spec = info->sample_spec;
  if (eol != 0) {
    s->sink_answered = true;
    pa_threaded_mainloop_signal(s->loop, 0);
  }
}

}  // namespace

base::Result<std::unique_ptr<Stream>> Stream::open(const std::string& name, std::optional<Format> format,
                                                   Render render) {
  std::unique_ptr<Stream> out(new Stream());
  out->state_ = std::make_unique<State>();
  State& s = *out->state_;
  s.render = std::move(render);
  s.loop = pa_threaded_mainloop_new();
  if (!s.loop) return std::unexpected(base::Report("could not create the PulseAudio main loop"));
  s.context = pa_context_new(pa_threaded_mainloop_get_api(s.loop), "Tavrin");
  if (!s.context) return std::unexpected(base::Report("could not create the PulseAudio context"));
  pa_context_set_state_callback(s.context, on_context, &s);
  if (pa_context_connect(s.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(pulse_error("could not connect to the sound server", s.context));
  }
  if (pa_threaded_mainloop_start(s.loop) < 0) {
    return std::unexpected(base::Report("could not start the PulseAudio main loop"));
  }

  pa_threaded_mainloop_lock(s.loop);
  struct Unlock {
    pa_threaded_mainloop* loop;
    ~Unlock() { pa_threaded_mainloop_unlock(loop); }
  } unlock{s.loop};
  while (!s.context_ready && !s.context_failed) pa_threaded_mainloop_wait(s.loop);
  if (s.context_failed) return std::unexpected(pulse_error("could not connect to the sound server", s.context));

  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
  if (format) {
    spec.rate = format->rate;
    spec.channels = static_cast<std::uint8_t>(format->channels);
  } else {
    pa_operation* op = pa_context_get_sink_info_by_name(s.context, "@DEFAULT_SINK@", on_sink, &s);
    if (!op) return std::unexpected(pulse_error("could not ask for the default output", s.context));
    while (!s.sink_answered) pa_threaded_mainloop_wait(s.loop);
    pa_operation_unref(op);
    if (!s.sink_spec) return std::unexpected(base::Report("there is no default output device"));
    spec.rate = s.sink_spec->rate;
    spec.channels = s.sink_spec->channels;
  }
  if (!pa_sample_spec_valid(&spec)) return std::unexpected(base::Report("the output format is not valid"));
  s.channels = spec.channels;
  out->format_ = Format{spec.channels, spec.rate};

  s.stream = pa_stream_new(s.context, name.c_str(), &spec, nullptr);
  if (!s.stream) return std::unexpected(pulse_error("could not create the output stream", s.context));
  pa_stream_set_state_callback(s.stream, on_stream, &s);
  pa_stream_set_write_callback(s.stream, on_write, &s);
  // About 20 ms of buffering: short enough for a start sound to follow its key press.
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &spec));
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_playback(s.stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
    return std::unexpected(pulse_error("could not start the output stream", s.context));
  }
  while (!s.stream_ready && !s.stream_failed) pa_threaded_mainloop_wait(s.loop);
  if (s.stream_failed) return std::unexpected(pulse_error("could not start the output stream", s.context));
  return out;
}

Stream::~Stream() = default;

}  // namespace platform::sound_output
