#include "platform/pulse_record.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>

#include "base/log.hpp"
#include "platform/pulse_state.hpp"

namespace platform::pulse {

std::uint32_t max_rate() { return PA_RATE_MAX; }
std::uint32_t max_channels() { return PA_CHANNELS_MAX; }

struct RecordStream::Inside {
  Connection::State* state = nullptr;
  pa_stream* stream = nullptr;
  RecordCallbacks callbacks;
  std::atomic<bool> ended{false};
  std::uint32_t requested_bytes = 0;
  std::uint64_t requested_us = 0;
  std::atomic<std::uint64_t> granted_us = 0;
  // The last fragment request still waiting for its answer, whose callback writes `granted_us`:
  // cancelled before another request and before the stream goes, since a disconnect does not
  // stop an answer already on its way from reaching a freed owner.
  pa_operation* stretching = nullptr;

  void cancel_stretching() {
    if (stretching == nullptr) return;
    pa_operation_cancel(stretching);
    pa_operation_unref(stretching);
    stretching = nullptr;
  }

  void end(const std::string& text) {
    if (ended.exchange(true)) return;
    if (callbacks.fault) callbacks.fault(false, text);
  }
};

namespace {

constexpr const char* kRecordTarget = "platform::pulse";
// Without a fragment size the server picks its own, two seconds on a stock set-up, and hands the
// audio over two seconds at a time: far too coarse for live capture. Every fragment wakes the
// loop thread and the thread that takes the audio, so the fragment is the longest that live
// capture still takes as prompt.
constexpr std::uint32_t kLiveFragmentMs = 40;

// How long ago the fragment just peeked ended. The stream's interpolated clock runs on while a
// source delivers nothing, so after a stall it reports the stall as latency for as long as the
// stream lives, and the audio after the stall would be dated that much too early. The latency is
// therefore held to what can really be waiting: the data queued for this client after the
// fragment, one fragment in the server, the source's and the transport's own latency, and 10 ms
// to spare.
std::uint64_t latency_ns(pa_stream* stream, std::size_t peeked) {
  pa_usec_t usec = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream, &usec, &negative) < 0 || negative != 0) return 0;
  const pa_timing_info* timing = pa_stream_get_timing_info(stream);
  const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream);
  const pa_sample_spec* spec = pa_stream_get_sample_spec(stream);
  const std::size_t readable = pa_stream_readable_size(stream);
  if (timing != nullptr && attr != nullptr && spec != nullptr && readable != static_cast<std::size_t>(-1)) {
    const std::size_t after = readable > peeked ? readable - peeked : 0;
    const pa_usec_t bound = pa_bytes_to_usec(after, spec) + pa_bytes_to_usec(attr->fragsize, spec) +
                            timing->source_usec + timing->transport_usec + 10'000;
    usec = std::min(usec, bound);
  }
  return static_cast<std::uint64_t>(usec) * 1000;
}

void on_read(pa_stream* stream, std::size_t, void* data) {
  auto* inside = static_cast<RecordStream::Inside*>(data);
  // Each piece goes over as it comes: a fragment the server sends in two is not held back for
  // its second half, so a dictation's first audio comes as early as the server sends it.
  for (;;) {
    const void* bytes = nullptr;
    std::size_t size = 0;
    if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) return;
    // A hole (no data but a size) is skipped: there is nothing to deliver for it.
    if (bytes != nullptr && inside->callbacks.data) {
      inside->callbacks.data(std::span(static_cast<const std::byte*>(bytes), size), latency_ns(stream, size));
    } else if (bytes == nullptr && inside->callbacks.hole) {
      inside->callbacks.hole(size);
    }
    pa_stream_drop(stream);
  }
}

void on_state(pa_stream* stream, void* data) {
  auto* inside = static_cast<RecordStream::Inside*>(data);
  // The stream's own context: the shared connection may have moved on to a new one.
  pa_context* context = pa_stream_get_context(stream);
  const bool connected = PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
  switch (pa_stream_get_state(stream)) {
    case PA_STREAM_FAILED:
      inside->end(connected ? std::string("the sound server ended the microphone stream: ") +
                                  pa_strerror(pa_context_errno(context))
                            : "the connection to the sound server was lost");
      break;
    case PA_STREAM_TERMINATED:
      inside->end(connected ? "the sound server ended the microphone stream" : "the connection to the sound server was lost");
      break;
    default: break;
  }
  pa_threaded_mainloop_signal(inside->state->loop, 0);
}

}  // namespace

base::Result<std::unique_ptr<RecordStream>> RecordStream::open(const std::string& source, SampleSpec spec,
                                                                std::optional<std::uint32_t> fragment_frames,
                                                                RecordCallbacks callbacks,
                                                                std::optional<std::uint32_t> sink_input) {
  pa_sample_spec pa_spec{to_pa(spec.format), spec.rate, spec.channels};
  if (!pa_sample_spec_valid(&pa_spec)) return std::unexpected(base::Report("the sound server cannot record in this format"));
  std::unique_ptr<RecordStream> record(new RecordStream());
  record->inside_ = std::make_unique<Inside>();
  Inside& inside = *record->inside_;
  inside.state = &Connection::shared().state();
  inside.callbacks = std::move(callbacks);
  LoopLock lock(inside.state->loop);
  BASE_TRY(inside.state->settle());
  inside.stream = pa_stream_new(inside.state->context, "Microphone", &pa_spec, nullptr);
  if (inside.stream == nullptr)
    return std::unexpected(base::Report("could not create the microphone stream").caused_by(inside.state->last_error()));
  if (sink_input && pa_stream_set_monitor_stream(inside.stream, *sink_input) < 0)
    return std::unexpected(base::Report("could not listen to that playback").caused_by(inside.state->last_error()));
  pa_stream_set_state_callback(inside.stream, on_state, &inside);
  pa_stream_set_read_callback(inside.stream, on_read, &inside);
  pa_stream_set_overflow_callback(
      inside.stream,
      [](pa_stream*, void* data) {
        auto* inside = static_cast<Inside*>(data);
        if (inside->callbacks.fault) inside->callbacks.fault(true, "the microphone stream overflowed");
      },
      &inside);
  pa_buffer_attr attr;
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  const std::uint32_t frames = fragment_frames.value_or(std::max<std::uint32_t>(spec.rate * kLiveFragmentMs / 1000, 1));
  attr.fragsize = static_cast<std::uint32_t>(frames * pa_frame_size(&pa_spec));
  // The audio is dated by the stream's latency, which the library's own timing updates keep true:
  // updates asked for by hand every few seconds date it 15-25 ms earlier than the library's, and
  // a press then finds its first audio that much later.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                    PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                    PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(inside.stream, source.c_str(), &attr, flags) < 0)
    return std::unexpected(base::Report("could not connect the microphone stream").caused_by(inside.state->last_error()));
  for (;;) {
    const auto st = pa_stream_get_state(inside.stream);
    if (st == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(st))
      return std::unexpected(base::Report("could not connect the microphone stream").caused_by(inside.state->last_error()));
    pa_threaded_mainloop_wait(inside.state->loop);
  }
  // The server may grant another fragment than asked for; the audio arrives in pieces of it.
  inside.requested_bytes = attr.fragsize;
  inside.requested_us = pa_bytes_to_usec(attr.fragsize, &pa_spec);
  if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(inside.stream); granted != nullptr)
    inside.granted_us = pa_bytes_to_usec(granted->fragsize, &pa_spec);
  BASE_DEBUG(kRecordTarget, "record stream connected", {"source", source}, {"requested_us", inside.requested_us},
             {"fragment_us", inside.granted_us.load()});
  return record;
}

std::chrono::microseconds RecordStream::requested_fragment() const {
  return std::chrono::microseconds(inside_->requested_us);
}
std::chrono::microseconds RecordStream::fragment() const { return std::chrono::microseconds(inside_->granted_us); }

void RecordStream::stretch_fragment(std::uint32_t times) {
  LoopLock lock(inside_->state->loop);
  if (inside_->ended || pa_stream_get_state(inside_->stream) != PA_STREAM_READY) return;
  pa_buffer_attr attr;
  attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = inside_->requested_bytes * std::max<std::uint32_t>(times, 1);
  // The answer lands on the loop thread; the request is kept so that the destructor can cancel
  // it, and a newer request supersedes it.
  inside_->cancel_stretching();
  inside_->stretching = pa_stream_set_buffer_attr(
      inside_->stream, &attr,
      [](pa_stream* stream, int success, void* data) {
        const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream);
        if (success != 0 && granted != nullptr)
          static_cast<Inside*>(data)->granted_us = pa_bytes_to_usec(granted->fragsize, pa_stream_get_sample_spec(stream));
      },
      inside_.get());
}

base::Result<void> RecordStream::start() {
  LoopLock lock(inside_->state->loop);
  auto* op = pa_stream_cork(
      inside_->stream, 0, [](pa_stream*, int, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
      inside_->state->loop);
  if (!inside_->state->finish(op) || pa_stream_get_state(inside_->stream) != PA_STREAM_READY)
    return std::unexpected(base::Report("could not start the microphone stream").caused_by(inside_->state->last_error()));
  return {};
}

RecordStream::~RecordStream() {
  if (inside_ && inside_->stream != nullptr) {
    LoopLock lock(inside_->state->loop);
    // From here on the callbacks must stay quiet: their owner is going.
    inside_->ended = true;
    pa_stream_set_state_callback(inside_->stream, nullptr, nullptr);
    pa_stream_set_read_callback(inside_->stream, nullptr, nullptr);
    pa_stream_set_overflow_callback(inside_->stream, nullptr, nullptr);
    inside_->cancel_stretching();
    pa_stream_disconnect(inside_->stream);
    pa_stream_unref(inside_->stream);
  }
}

}  // namespace platform::pulse
