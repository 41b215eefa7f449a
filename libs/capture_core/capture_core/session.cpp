#include "capture_core/session.hpp"

#include <limits>

#include <base/json_value.hpp>
#include <base/log.hpp>

namespace capture_core::session {
namespace {

constexpr std::string_view target = "capture_core::session";
using error::Kind;
using Deadline = std::optional<std::chrono::steady_clock::time_point>;
using Int128 = final_frame_hold::Int128;

// Now plus `length`, or none (no limit) when that does not fit the clock.
Deadline deadline_after(std::chrono::nanoseconds length) {
  const auto now = std::chrono::steady_clock::now();
  if (length > std::chrono::steady_clock::time_point::max() - now) return std::nullopt;
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(length);
}

// value × 1000 ÷ timescale rounded up, when it is a non-negative count that fits 64 bits.
std::optional<std::uint64_t> ceiling_ms(std::int64_t value, std::int32_t timescale) {
  if (timescale <= 0) return std::nullopt;
  const Int128 scaled = Int128(value) * 1000;
  Int128 quotient = scaled / timescale;
  if (scaled % timescale != 0 && scaled > 0) ++quotient;
  if (quotient < 0 || quotient > Int128(std::numeric_limits<std::uint64_t>::max())) return std::nullopt;
  return static_cast<std::uint64_t>(quotient);
}

void set_once(std::optional<Error>& slot, Error error) {
  if (!slot) slot = std::move(error);
}

// Stores max(stop, 1) unless a stop time is set already: the first stop wins.
void store_stop_time(std::atomic<std::uint64_t>& stop_time, HostTime stop) {
  std::uint64_t unset = 0;
  stop_time.compare_exchange_strong(unset, std::max<std::uint64_t>(stop.ticks(), 1));
}

StopState detach(SourceRun& run) {
  StopState state;
  while (!state.error) {
    auto event = run.events.try_recv();
    if (!event) break;
    run.pending.push_back(*event);
    if (event->kind == RecordingEvent::Kind::Failed) {
      state.error = Error(Kind::RecordingFailed, event->message);
    } else if (event->kind == RecordingEvent::Kind::StreamStopped) {
      state.error = Error(Kind::StreamStopped, event->message);
      state.stream_stopped = true;
    }
  }
  auto detached = run.stream->detach_output();
  if (detached || state.stream_stopped) {
    state.detached = true;
  } else {
    set_once(state.error, Error(Kind::RecordingFailed, detached.error().message()));
  }
  return state;
}

// Waits for the source's final event until the shared deadline.
void await_final_event(SourceRun& run, StopState& state, const Deadline& deadline) {
  for (;;) {
    RecordingEvent event;
    if (!run.pending.empty()) {
      event = std::move(run.pending.front());
      run.pending.pop_front();
    } else {
      std::optional<RecordingEvent> got;
      if (deadline) {
        if (auto value = run.events.recv_until(*deadline)) got = std::move(*value);
      } else if (auto value = run.events.recv()) {
        got = std::move(*value);
      }
      if (!got) {
        state.error = Error(Kind::FinalizationTimedOut);
        return;
      }
      event = std::move(*got);
    }
    switch (event.kind) {
      case RecordingEvent::Kind::Started:
      case RecordingEvent::Kind::StreamStopped:
        break;
      case RecordingEvent::Kind::Failed:
        state.error = Error(Kind::RecordingFailed, event.message);
        return;
      case RecordingEvent::Kind::Finished:
        // A stream the platform stopped still finished its file.
        if (state.stream_stopped) state.error.reset();
        return;
    }
  }
}

struct FinishInput {
  SourceRun run;
  StopState state;
};

struct FinishContext {
  Deadline deadline;
  std::chrono::nanoseconds stream_stop_timeout;
  HostTime stop;
  const HoldFunction* hold;
};

manifest::SourceEntry fixed_entry(const SourceRun& run) {
  manifest::SourceEntry entry;
  entry.source = run.source;
  entry.label = run.label;
  entry.file = run.file;
  entry.width = run.width;
  entry.height = run.height;
  entry.frame = run.frame;
  entry.scale = run.scale;
  entry.audio_tracks = run.audio_tracks;
  return entry;
}

std::uint64_t held_duration(const FinishInput& input, const MediaDuration& recorded, std::uint64_t duration,
                            const HoldFunction& hold) {
  auto held = hold(input.run.video_path, recorded.value, recorded.timescale);
  if (!held) {
    BASE_WARN(target, "kept the video without holding its final frame", {"path", input.run.video_path},
              {"error", held.error().message()});
    return duration;
  }
  const auto end = std::visit(
      [](const auto& result) {
        if constexpr (std::is_same_v<std::decay_t<decltype(result)>, final_frame_hold::Held>) return result.held_end;
        else return result.video_end;
      },
      *held);
  const auto end_ms = ceiling_ms(end.value, end.timescale);
  return end_ms ? std::max(duration, *end_ms) : duration;
}

SourceOutcome finish_source(FinishInput input, const FinishContext& context) {
  SourceRun& run = input.run;
  StopState& state = input.state;
  if (auto removed = run.stream->remove_handlers(); !removed) {
    set_once(state.stop_error, Error(Kind::StopFailed, removed.error().message()));
  }
  std::optional<Stopper> kept_stopper;
  if (!state.stream_stopped) {
    if (state.detached) {
      kept_stopper = run.stream->stopper();
    } else {
      stop_stream_within(state, run.stream->stopper(), context.stream_stop_timeout);
    }
  }
  std::optional<HostTime> first_anchor;
  std::pair<cursor::CursorTelemetry, cursor::Diagnostics> taken;
  {
    std::lock_guard lock(run.cursor->mutex);
    if (!run.cursor->collector.anchors().empty()) first_anchor = run.cursor->collector.anchors().front().host;
    taken = run.cursor->collector.finish_clicks();
  }
  if (state.detached) await_final_event(run, state, context.deadline);
  if (kept_stopper) stop_stream_within(state, std::move(*kept_stopper), context.stream_stop_timeout);

  const auto recorded = run.stream->recorded_duration();
  std::optional<std::uint64_t> duration;
  if (recorded) duration = ceiling_ms(recorded->value, recorded->timescale);
  if (!duration) {
    duration = context.stop < run.start ? 0 : HostTime(context.stop.ticks() - run.start.ticks()).as_nanos() / 1'000'000;
  }
  if (recorded && !state.error) *duration = held_duration(input, *recorded, *duration, *context.hold);
  const auto telemetry = taken.first.sanitized_for_duration(*duration);

  std::error_code code;
  (void)std::filesystem::status(run.video_path, code);
  if (code) set_once(state.stop_error, Error(Kind::PrepareOutput, code.message()));

  SourceOutcome outcome{fixed_entry(run), {}};
  if (const auto& error = state.error ? state.error : state.stop_error) {
    outcome.entry.error = error->text();
    BASE_WARN(target, "source did not finish cleanly", {"source", debug_text(run.source)}, {"error", *outcome.entry.error});
  }
  outcome.entry.start_ns = (first_anchor ? *first_anchor : run.start).as_nanos();
  outcome.entry.duration_ms = *duration;
  outcome.cursor = {telemetry, taken.second, run.source, outcome.entry.start_ns};
  return outcome;
}

base::json::Value input_document_json(std::uint64_t anchor_ns, std::uint64_t dropped,
                                      const std::vector<RecordedInput>& inputs) {
  base::json::Value out = base::json::Value::object();
  out["version"] = 1;
  out["clock"] = manifest::clock_name;
  out["anchor_ns"] = anchor_ns;
  out["dropped"] = dropped;
  out["events"] = base::json::Value::array();
  for (const auto& event : inputs) out["events"].push_back(input::recorded_input_json(event));
  return out;
}

void remove_discarded(const std::filesystem::path& folder, const manifest::FileNames& files) {
  std::vector<std::string> names = files.videos;
  for (const auto* name : {&files.microphone, &files.system_audio, &files.cursor, &files.input}) {
    if (*name) names.push_back(**name);
  }
  names.push_back(files.manifest_name());
  for (const auto& name : names) {
    std::error_code code;
    // A file that is not there is skipped; remove answers false without an error then.
    std::filesystem::remove(folder / name, code);
    if (code) BASE_WARN(target, "could not remove a discarded file", {"name", name}, {"error", code.message()});
  }
}

}  // namespace

std::optional<std::string_view> Finished::error() const {
  for (const auto& entry : manifest.sources) {
    if (entry.error) return *entry.error;
  }
  if (!problems.empty()) return problems.front();
  return std::nullopt;
}

base::json::Value cursor_document_json(const std::vector<SourceCursor>& cursors) {
  base::json::Value out = base::json::Value::object();
  out["version"] = 1;
  out["sources"] = base::json::Value::array();
  for (const auto& cursor : cursors) {
    base::json::Value element = base::json::Value::object();
    element["source"] = manifest::source_json(cursor.source);
    element["start_ns"] = cursor.start_ns;
    element["telemetry"] = cursor::telemetry_json(cursor.telemetry);
    element["diagnostics"] = cursor::diagnostics_json(cursor.diagnostics);
    out["sources"].push_back(std::move(element));
  }
  return out;
}

void stop_stream_within(StopState& state, Stopper stopper, std::chrono::nanoseconds timeout) {
  auto [sender, receiver] = base::oneshot<StreamResult>();
  auto thread = base::try_spawn("capture-stream-stop", [sender = std::move(sender), stopper = std::move(stopper)]() mutable {
    (void)std::move(sender).send(stopper());
  });
  std::optional<std::string> message;
  if (!thread) {
    message = thread.error().message();
  } else {
    // Never joined: a stopper that hangs keeps only this thread.
    thread->detach();
    const Deadline deadline = deadline_after(timeout);
    std::optional<StreamResult> result;
    if (!deadline) {
      if (auto got = receiver.recv()) result = std::move(*got);
    } else if (auto got = receiver.recv_timeout(*deadline - std::chrono::steady_clock::now())) {
      result = std::move(*got);
    }
    if (!result) {
      message = std::string(stop_hung_text);
    } else if (!*result) {
      message = result->error().message();
    }
  }
  if (message) set_once(state.stop_error, Error(Kind::StopFailed, *message));
}

Active::Active(std::filesystem::path folder, manifest::FileNames files, HostTime anchor)
    : folder(std::move(folder)),
      files(std::move(files)),
      anchor(anchor),
      started_at(manifest::started_at_text(std::chrono::system_clock::now())),
      hold([](const std::filesystem::path& path, std::int64_t value, std::int32_t timescale) {
        return final_frame_hold::hold_final_video_frame(path, value, timescale);
      }) {}

Finished Active::finish(std::unique_ptr<Active> state, HostTime stop, bool discard) {
  Active& s = *state;
  std::vector<std::string> problems;
  for (const auto& sampler : s.frame_samplers) sampler->flush();
  if (s.click_monitor) {
    if (s.click_monitor->stop()) problems.emplace_back("the click monitor thread panicked");
    s.click_monitor.reset();
  }
  std::uint64_t input_dropped = 0;
  if (s.input_drain) {
    input_dropped = s.input_drain->stop();
    s.input_drain.reset();
  }
  const Deadline deadline = deadline_after(s.finish_timeout);

  std::vector<SourceRun*> runs;
  for (auto& run : s.sources) runs.push_back(&run);
  const auto detached = in_parallel<SourceRun*, StopState>(runs, "capture-detach", [](SourceRun* run) { return detach(*run); });

  if (s.pointer_sampler) {
    if (s.pointer_sampler->stop()) problems.emplace_back("the pointer sampler thread panicked");
    s.pointer_sampler.reset();
  }

  std::vector<FinishInput> inputs;
  std::vector<manifest::SourceEntry> fixed;
  for (std::size_t i = 0; i < s.sources.size(); ++i) {
    StopState stop_state;
    if (detached[i]) {
      stop_state = *detached[i];
    } else {
      stop_state.error = Error(Kind::StopFailed, "the detach thread panicked");
    }
    fixed.push_back(fixed_entry(s.sources[i]));
    inputs.push_back({std::move(s.sources[i]), std::move(stop_state)});
  }
  s.sources.clear();
  const FinishContext context{deadline, s.stream_stop_timeout, stop, &s.hold};
  const auto outcomes = in_parallel<FinishInput, SourceOutcome>(
      std::move(inputs), "capture-finish-source", [&context](FinishInput input) { return finish_source(std::move(input), context); });

  Finished finished;
  finished.folder = s.folder;
  manifest::SessionManifest& manifest = finished.manifest;
  manifest.anchor_ns = s.anchor.as_nanos();
  manifest.started_at = s.started_at;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i]) {
      manifest.sources.push_back(outcomes[i]->entry);
      finished.cursors.push_back(outcomes[i]->cursor);
    } else {
      manifest::SourceEntry entry = fixed[i];
      entry.start_ns = manifest.anchor_ns;
      entry.duration_ms = 0;
      entry.error = "the finishing thread panicked";
      manifest.sources.push_back(std::move(entry));
    }
  }
  for (std::size_t i = 0; i < manifest.sources.size(); ++i) {
    const auto& entry = manifest.sources[i];
    std::error_code code;
    if (std::filesystem::is_regular_file(s.folder / entry.file, code)) {
      manifest.files.push_back({entry.file, manifest::VideoFile{i}, entry.start_ns});
    }
  }

  if (s.external_microphone) {
    store_stop_time(s.external_microphone->stop_time(), stop);
    auto summary = s.external_microphone->finish();
    s.external_microphone.reset();
    std::uint32_t sample_rate = 0;
    if (!summary) {
      problems.push_back("microphone audio: " + summary.error().message());
    } else {
      if (summary->error) problems.push_back("microphone audio: " + *summary->error);
      manifest.audio_gaps = summary->gaps;
      sample_rate = summary->sample_rate;
    }
    if (s.files.microphone) {
      manifest.files.push_back({*s.files.microphone, manifest::MicrophoneFile{sample_rate}, manifest.anchor_ns});
    }
  }
  if (s.system_audio) {
    const auto outcome = s.system_audio->finish();
    s.system_audio.reset();
    if (outcome.error) problems.push_back("system audio: " + *outcome.error);
    if (outcome.dropped > 0) BASE_WARN(target, "system audio buffers were dropped", {"dropped", outcome.dropped});
    if (s.files.system_audio && outcome.wrote_file) {
      manifest.files.push_back({*s.files.system_audio, manifest::SystemAudioFile{}, outcome.first_sample_ns});
    }
  }
  if (s.input_log) finished.inputs = s.input_log->take();
  if (s.files.cursor) {
    if (auto written = manifest::write_json(s.folder, *s.files.cursor, cursor_document_json(finished.cursors)); !written) {
      problems.push_back("cursor telemetry: " + written.error().message());
    } else {
      manifest.files.push_back({*s.files.cursor, manifest::CursorFile{}, std::nullopt});
    }
  }
  if (s.files.input) {
    const auto document = input_document_json(manifest.anchor_ns, input_dropped, finished.inputs);
    if (auto written = manifest::write_json(s.folder, *s.files.input, document); !written) {
      problems.push_back("input log: " + written.error().message());
    } else {
      manifest.files.push_back({*s.files.input, manifest::InputFile{}, std::nullopt});
    }
  }
  manifest.markers = s.markers;
  manifest.missing_permissions = s.missing_permissions;

  if (!discard) {
    if (auto written = manifest::write_json(s.folder, s.files.manifest_name(), manifest::manifest_json(manifest)); !written) {
      problems.push_back("manifest: " + written.error().message());
    }
  } else {
    remove_discarded(s.folder, s.files);
  }
  for (const auto& problem : problems) BASE_WARN(target, "recording finished with an error", {"error", problem});
  finished.problems = std::move(problems);
  finished.input_dropped = input_dropped;
  return finished;
}

Finishing::~Finishing() {
  if (thread_.joinable()) thread_.detach();
}

std::expected<Finished, Error> Finishing::wait() && {
  if (error_) return std::unexpected(*error_);
  if (thread_.joinable()) thread_.join();
  if (!result_ || !*result_) return std::unexpected(Error(Kind::FinishingLost));
  return std::move(**result_);
}

Recording::Recording(std::unique_ptr<Active> active, std::shared_ptr<external_audio::ExternalAudioFeed> feed)
    : active_(std::move(active)), feed_(std::move(feed)) {}

Recording::~Recording() {
  if (active_) (void)stop();
}

HostTime Recording::anchor() const { return active_ ? active_->anchor : HostTime(); }

std::optional<std::string> Recording::stream_end() const {
  if (!active_) return std::nullopt;
  std::lock_guard lock(active_->stream_end->mutex);
  return active_->stream_end->text;
}

std::expected<void, Error> Recording::set_exclusions(const std::vector<std::uint32_t>& windows) {
  if (!active_) return {};
  std::optional<Error> first;
  for (auto& run : active_->sources) {
    auto excluded = run.stream->exclude(windows);
    if (excluded) continue;
    BASE_WARN(target, "could not update the exclusions", {"source", debug_text(run.source)},
              {"error", excluded.error().text()});
    set_once(first, excluded.error());
  }
  if (first) return std::unexpected(*first);
  return {};
}

Finishing Recording::stop(std::optional<HostTime> asked) {
  const HostTime now = HostTime::now();
  std::unique_ptr<Active> active = std::move(active_);
  if (!active) return Finishing(Error(Kind::FinishingLost));
  // The stop reaches here a while after it was asked (on a busy machine, a second or more): the
  // pictures and the sound end when it was asked.
  const bool within = asked && asked->ticks() >= active->anchor.ticks() && asked->ticks() <= now.ticks();
  const HostTime stop = within ? *asked : now;
  for (auto& run : active->sources) run.stream->end_at(stop);
  active->stopping->store(true, std::memory_order_release);
  if (active->external_microphone) store_stop_time(active->external_microphone->stop_time(), stop);
  if (active->system_audio) active->system_audio->set_stop_time(stop);
  feed_.reset();
  auto result = std::make_shared<std::optional<Finished>>();
  // Should the thread not start, the session state goes with the lambda, unfinished.
  auto thread = base::try_spawn("capture-finish", [active = std::move(active), stop, result]() mutable {
    *result = Active::finish(std::move(active), stop, false);
  });
  if (!thread) {
    return Finishing(Error(Kind::StopFailed, "could not start the finishing thread: " + thread.error().message()));
  }
  return Finishing(std::move(*thread), std::move(result));
}

}  // namespace capture_core::session
