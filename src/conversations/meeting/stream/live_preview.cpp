#include "meeting/stream/live_preview.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/log_span.hpp"
#include "base/panic.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "desktop/process_exit.hpp"
#include "meeting/capture/capture.hpp"
#include "meeting/echo/echo.hpp"
#include "meeting/stream/rolling.hpp"

namespace tavrin::meeting::stream {

namespace {

constexpr std::string_view PREVIEW_TARGET = "tavrin::meeting::stream";
constexpr std::size_t PREVIEW_CHANNEL = 256;
constexpr std::size_t LANGUAGE_CHANNEL = 4;
constexpr std::size_t REQUEST_CHANNEL = 16;
constexpr std::uint64_t PERIODIC_WRITE_MS = 500;
constexpr std::uint64_t MAX_GAP_ZEROS = 32000;  // 2 s of silence at most

// What the worker keeps of a track beyond its stream: where its frames stand and its samples
// at 16 kHz not yet gated.
struct PreviewTrack {
  TrackStream stream;
  std::optional<std::uint64_t> next_frame;
  std::optional<capture::SourceConverter> converter;
  std::uint32_t converter_rate = 0;
  std::vector<float> pending;
};

class PreviewWorker {
 public:
  PreviewWorker(std::filesystem::path folder, const LiveLanguages& languages, bool in_person, PreviewOptions options,
                std::shared_ptr<std::atomic<bool>> has_text)
      : options_(std::move(options)),
        in_person_(in_person),
        tracks_{PreviewTrack{TrackStream("system", languages.system_language, languages.system_live, opener(),
                                         *options_.clock),
                             {}, {}, 0, {}},
                PreviewTrack{TrackStream("microphone", languages.microphone_language, languages.microphone_live,
                                         opener(), *options_.clock),
                             {}, {}, 0, {}}},
        writer_{folder, in_person ? std::nullopt : options_.your_name, std::move(has_text), {}},
        folder_(std::move(folder)) {
    // The detector's model is only loaded for a track that streams.
    for (auto& track : tracks_)
      if (options_.detector && track.stream.live()) track.stream.gate.detector = options_.detector();
    if (!in_person_) meter_.emplace();
  }

  PreviewSummary run(base::Receiver<PreviewMessage>& messages, base::Receiver<LiveLanguages>& languages) {
    std::optional<AudioChunk> pending_chunk;
    for (;;) {
      bool changed = false;
      bool stopped = false;
      while (auto update = languages.try_recv()) {
        const auto system = tracks_[0].stream.change_language(update->system_language, update->system_live);
        const auto microphone =
            tracks_[1].stream.change_language(update->microphone_language, update->microphone_live);
        changed = changed || system.changed || microphone.changed;
        stopped = stopped || system.reason_cleared || microphone.reason_cleared;
      }
      if (pending_chunk) {
        feed(*pending_chunk);
        pending_chunk.reset();
      }
      std::optional<SnapshotRequest> request;
      bool disconnected = false;
      for (;;) {
        auto message = messages.try_recv();
        if (!message) {
          disconnected = message.error() == base::TryRecvError::disconnected;
          break;
        }
        if (auto* audio = std::get_if<AudioMessage>(&*message)) {
          feed(audio->chunk);
        } else {
          request = std::move(std::get<SnapshotRequest>(*message));
          break;
        }
      }
      step(changed, stopped);

      if (request) {
        bool polled = false;
        for (auto& track : tracks_) polled = track.stream.poll_for_snapshot() || polled;
        if (polled) write();
        if (std::chrono::steady_clock::now() < request->deadline) answer(*request);
        continue;
      }
      if (disconnected || exiting()) break;
      auto next = messages.recv_timeout(std::chrono::milliseconds(50));
      if (next) {
        if (auto* audio = std::get_if<AudioMessage>(&*next)) {
          pending_chunk = std::move(audio->chunk);
        } else {
          answer(std::get<SnapshotRequest>(*next));
        }
      } else if (next.error() == base::RecvTimeoutError::disconnected) {
        break;
      }
    }
    return finish();
  }

 private:
  Opener opener() const { return options_.opener ? options_.opener : cloud_opener(); }
  bool exiting() const {
    return options_.exiting ? options_.exiting->load() : desktop::process_exit::QUITTING.load(std::memory_order_acquire);
  }

  void feed(const AudioChunk& chunk) {
    const std::uint64_t captured = chunk.arrival_us;
    origin_ = origin_ ? std::min(*origin_, captured) : captured;
    PreviewTrack& track = tracks_[chunk.source == MeetingSource::system ? 0 : 1];
    TrackStream& stream = track.stream;
    if (!stream.start_offset_ms) stream.start_offset_ms = captured >= *origin_ ? (captured - *origin_) / 1000 : 0;
    const std::uint64_t rate = std::max<std::uint32_t>(chunk.sample_rate, 1);
    if (meter_) {
      const std::uint64_t t = *stream.start_offset_ms + chunk.start_position * 1000 / rate;
      meter_->push(chunk.source == MeetingSource::system ? echo::SYSTEM : echo::MICROPHONE, t, chunk.samples,
                   chunk.sample_rate);
    }
    std::uint64_t gap = 0;
    if (track.next_frame && chunk.start_position > *track.next_frame)
      gap = (chunk.start_position - *track.next_frame) * 16000 / rate;
    track.next_frame = chunk.start_position + chunk.samples.size();
    if (!stream.live()) {
      stream.count_samples(gap + chunk.samples.size() * 16000 / rate);
      return;
    }
    if (chunk.sample_rate != 16000 && (!track.converter || track.converter_rate != chunk.sample_rate)) {
      track.converter_rate = chunk.sample_rate;
      auto built = capture::SourceConverter::create(chunk.sample_rate);
      if (built) {
        track.converter.emplace(std::move(*built));
      } else {
        track.converter.reset();
        BASE_WARN(PREVIEW_TARGET, "streaming preview resampler failed", {"error", built.error().alternate()},
                  {"source", stream.source()});
      }
    }
    if (gap != 0) {
      if (stream.gate.in_speech) {
        const std::uint64_t zeros = std::min(gap, MAX_GAP_ZEROS);
        track.pending.insert(track.pending.end(), zeros, 0.0f);
        stream.count_samples(gap - zeros);
      } else {
        stream.count_samples(gap);
      }
    }
    if (chunk.sample_rate != 16000 && track.converter) {
      auto converted = track.converter->convert(chunk.samples);
      track.pending.insert(track.pending.end(), converted.begin(), converted.end());
    } else {
      track.pending.insert(track.pending.end(), chunk.samples.begin(), chunk.samples.end());
    }
  }

  void step(bool changed, bool stopped) {
    for (std::size_t i = 0; i < 2; ++i) {
      PreviewTrack& track = tracks_[i];
      std::function<bool(std::uint64_t, std::uint64_t)> echo;
      if (i == 1 && meter_) echo = [this](std::uint64_t t0, std::uint64_t t1) { return vad::echo_chunk(*meter_, t0, t1); };
      StepResult result;
      if (track.stream.live()) {
        result = track.stream.step(track.pending, echo, exiting());
      }
      changed = changed || result.changed;
      stopped = stopped || result.stopped;
    }
    if (changed) {
      write();
    } else if (meter_ && shows_microphone()) {
      const std::uint64_t covered = std::max(tracks_[0].stream.covered_ms(), tracks_[1].stream.covered_ms());
      if (covered >= last_periodic_ms_ + PERIODIC_WRITE_MS) {
        write();
        last_periodic_ms_ = covered;
      }
    }
    if (stopped) write_stop_reasons(folder_, tracks_[0].stream.stop_reason(), tracks_[1].stream.stop_reason());
  }

  bool shows_microphone() const {
    return std::any_of(writer_.last_written.begin(), writer_.last_written.end(),
                       [](const TranscriptEntry& e) { return e.source == MeetingSource::microphone; });
  }

  void write() { writer_.write(tracks_[0].stream, tracks_[1].stream, meter_ ? &*meter_ : nullptr); }

  void answer(SnapshotRequest& request) {
    auto entries = live_entries(tracks_[0].stream, tracks_[1].stream, writer_.your_name, meter_ ? &*meter_ : nullptr);
    std::optional<std::vector<TranscriptEntry>> reply;
    if (tracks_[0].stream.live() || tracks_[1].stream.live() || !entries.empty()) reply = std::move(entries);
    if (request.reply) (void)request.reply->try_send(std::move(reply));
  }

  PreviewSummary finish() {
    bool changed = false;
    for (auto& track : tracks_) {
      // The resampler's last samples belong to the track's end: without them the last words of
      // a 44.1 or 48 kHz source would never be sent.
      if (track.converter && track.stream.live()) {
        auto rest = track.converter->finish();
        track.pending.insert(track.pending.end(), rest.begin(), rest.end());
      }
      changed = track.stream.finish(false, exiting(), track.pending) || changed;
      track.stream.log_finished();
    }
    if (changed || (meter_ && shows_microphone())) write();
    PreviewSummary summary;
    for (auto& track : tracks_) {
      summary.covered_ms = std::max(summary.covered_ms, track.stream.covered_ms());
      summary.bytes_sent += track.stream.closed_bytes_sent;
      summary.requests += track.stream.requests;
      summary.failed += track.stream.failed;
    }
    return summary;
  }

  PreviewOptions options_;
  bool in_person_;
  std::array<PreviewTrack, 2> tracks_;
  RollingWriter writer_;
  std::filesystem::path folder_;
  std::optional<echo::EchoMeter> meter_;
  std::optional<std::uint64_t> origin_;
  std::uint64_t last_periodic_ms_ = 0;
};

}  // namespace

void PreviewFeed::push(const AudioChunk& chunk) {
  if (!sender_.try_send(PreviewMessage(AudioMessage{chunk})) && !warned_) {
    warned_ = true;
    BASE_WARN(PREVIEW_TARGET, "live streaming preview fell behind; dropping audio",
              {"source", chunk.source == MeetingSource::system ? "system" : "microphone"});
  }
  forward_requests();
}

void PreviewFeed::forward_requests() {
  while (auto request = requests_.try_recv()) {
    if (!sender_.try_send(PreviewMessage(std::move(*request))))
      BASE_WARN(PREVIEW_TARGET, "live streaming preview is behind; copy gets latest snapshot");
  }
}

ChunkFeed PreviewHandle::chunk_feed() {
  // Weak: the handle alone decides when the feed (and so the worker's input) ends.
  return [weak = std::weak_ptr<PreviewFeed>(feed)](const AudioChunk& chunk) {
    if (auto strong = weak.lock()) strong->push(chunk);
  };
}

PreviewHandle start_preview(const std::filesystem::path& folder, LiveLanguages languages, bool in_person,
                            PreviewOptions options) {
  const LiveLanguages pair = LiveLanguages::normalized(std::move(languages), in_person);
  auto shared = std::make_shared<SharedLanguages>();
  shared->languages = pair;
  auto has_text = std::make_shared<std::atomic<bool>>(false);
  auto [preview_sender, preview_receiver] = base::channel<PreviewMessage>(PREVIEW_CHANNEL);
  auto [language_sender, language_receiver] = base::channel<LiveLanguages>(LANGUAGE_CHANNEL);
  auto [request_sender, request_receiver] = base::channel<SnapshotRequest>(REQUEST_CHANNEL);

  PreviewHandle handle{std::jthread(), std::make_shared<PreviewFeed>(std::move(preview_sender), std::move(request_receiver)),
                       PreviewLink{std::move(language_sender), std::move(request_sender), shared, has_text, in_person},
                       std::make_shared<std::optional<PreviewSummary>>()};
  auto thread = base::try_spawn(
      "meeting-streaming",
      [folder, pair, in_person, options = std::move(options), has_text, summary = handle.summary,
       messages = std::move(preview_receiver), language_updates = std::move(language_receiver)]() mutable {
        const base::log::Span span(base::log::Level::info, "tavrin::meeting::stream", "meeting",
                                   {{"id", stream_log_id(folder)}, {"pass", "stream"}});
        PreviewWorker worker(folder, pair, in_person, std::move(options), has_text);
        *summary = worker.run(messages, language_updates);
      });
  if (!thread) base::fatal("meeting streaming thread must start");
  handle.worker = std::move(*thread);
  return handle;
}

std::string stream_log_id(const std::filesystem::path& folder) {
  // "…/m1/" names m1 as "…/m1" does.
  const std::filesystem::path named = folder.has_filename() ? folder : folder.parent_path();
  return base::unicode::utf8_lossy(named.filename().native());
}

std::optional<PreviewSummary> stop_preview(PreviewHandle handle) {
  handle.feed.reset();
  if (handle.worker.joinable()) handle.worker.join();
  return *handle.summary;
}

}  // namespace tavrin::meeting::stream
