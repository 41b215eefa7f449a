#include "meeting/os/system_tap.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <functional>
#include <mutex>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "desktop/i18n.hpp"
#include "desktop/open_path.hpp"
#include "meeting/tap_source.hpp"
#include "platform/pulse_connection.hpp"
#include "platform/pulse_record.hpp"

namespace tavrin::meeting::os {

namespace pulse = platform::pulse;

std::optional<std::vector<float>> mix_to_mono(std::span<const TapBuffer> buffers, std::uint32_t channels,
                                              bool non_interleaved) {
  if (buffers.empty()) return std::vector<float>{};
  if (buffers.size() == 1) {
    const auto samples = buffers[0].samples;
    const std::size_t n = std::max<std::uint32_t>(buffers[0].channels, 1);
    if (n == 1) return std::vector<float>(samples.begin(), samples.end());
    std::vector<float> mono(samples.size() / n);
    for (std::size_t frame = 0; frame < mono.size(); ++frame) {
      float sum = 0;
      for (std::size_t c = 0; c < n; ++c) sum += samples[frame * n + c];
      mono[frame] = sum / static_cast<float>(n);
    }
    return mono;
  }
  if (buffers.size() != channels && !non_interleaved) return std::nullopt;
  std::size_t frames = buffers[0].samples.size();
  for (const auto& buffer : buffers) frames = std::min(frames, buffer.samples.size());
  std::vector<float> mono(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    float sum = 0;
    for (const auto& buffer : buffers) sum += buffer.samples[i];
    mono[i] = sum / static_cast<float>(buffers.size());
  }
  return mono;
}

base::Result<std::uint32_t> read_tap_format(const TapFormat& format) {
  if (!(format.sample_rate > 0)) return std::unexpected(base::Report("system audio tap reported no sample rate"));
  if ((format.flags & FORMAT_FLOAT) == 0 || format.bits != 32) {
    char text[96];
    std::snprintf(text, sizeof text, "unsupported system audio tap format (flags 0x%x, %u bits)", format.flags, format.bits);
    return std::unexpected(base::Report(std::string(text)));
  }
  return static_cast<std::uint32_t>(std::lround(format.sample_rate));
}

std::optional<std::vector<float>> floats_of(std::span<const std::byte> bytes, bool big_endian) {
  if (big_endian != (std::endian::native == std::endian::big)) return std::nullopt;
  std::vector<float> out(bytes.size() / sizeof(float));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

namespace {

constexpr std::size_t kQueue = 512;
// 20 ms fragments: left to choose, the server hands a record stream its audio in batches of
// seconds, which would come late and be lost at the stop.
constexpr std::uint32_t kFragmentFrames(std::uint32_t rate) { return std::max<std::uint32_t>(rate / 50, 1); }

std::uint64_t tap_now_ns() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

// The monitor stream and the pump that moves its queue into the track.
class MonitorTap final : public capture::Source {
 public:
  MonitorTap(capture::SourceConverter converter, base::Receiver<std::vector<float>> buffers,
             std::shared_ptr<TapHealth> health, std::shared_ptr<std::string> ended, std::shared_ptr<std::mutex> ended_mutex,
             std::function<bool()> output_playing)
      : output_playing_(std::move(output_playing)),
        converter_(std::make_shared<capture::SourceConverter>(std::move(converter))),
        health_(health),
        pump_(std::move(buffers), std::move(health),
              [converter = converter_](std::span<const float> samples) { return converter->convert(samples); }),
        ended_(std::move(ended)),
        ended_mutex_(std::move(ended_mutex)) {}
  ~MonitorTap() override { stream_.reset(); }  // the stream goes before the queue it feeds

  std::string_view backend() const override { return "pulse-monitor"; }

  std::optional<std::string> run(const capture::CaptureOutput& output) override {
    if (!opened_at_) opened_at_ = output.clock->now();
    bool heard = false;
    auto reason = pump_.pump([&](std::uint32_t rate, std::span<const float> samples) {
      heard = true;
      take(output, rate, samples);
    });
    if (reason) {
      settle_held(output, true);
      return reason;
    }
    {
      // A lost server ends the stream at once; waiting for the stall limit would lose 3 s more.
      std::lock_guard lock(*ended_mutex_);
      if (!ended_->empty()) {
        settle_held(output, true);
        return "system audio tap stopped: " + *ended_;
      }
    }
    if (held_) settle_held(output, false);
    // An idle output's monitor says nothing at all (the server renders no silence for it), yet
    // the stream lives: what the computer plays then is silence, and the track keeps its time.
    // While an application plays into the output, a quiet monitor may be the server running
    // late, which hands over what it owes in a burst: silence put in for the wait would split
    // what was played and push the rest late. The audio after such a quiet is held until its
    // pace tells which it was.
    if (!heard && !held_) {
      const std::uint64_t due = due_frames(output.clock->now());
      if (due > sent_ + kIdleAfter) {
        if (due > sent_ + kQuietWhilePlaying || !output_playing_()) {
          pad_silence(output, due - sent_ - kIdleSlack);
          health_->delivered.fetch_add(1);
          quiet_while_playing_ = false;
        } else {
          quiet_while_playing_ = true;
        }
      }
    }
    return std::nullopt;
  }

  bool drain(const capture::CaptureOutput& output, base::Clock::time_point stop) override {
    if (!opened_at_) return true;
    const auto stop_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(stop.time_since_epoch()).count();
    // Read before the pump: what was captured up to here is already in the queue the pump empties.
    const std::uint64_t captured = health_->captured_until_ns.load(std::memory_order_acquire);
    bool heard = false;
    auto reason = pump_.pump([&](std::uint32_t rate, std::span<const float> samples) {
      heard = true;
      take(output, rate, samples);
    });
    settle_held(output, true);
    if (reason || (stop_ns >= 0 && captured >= static_cast<std::uint64_t>(stop_ns))) return true;
    if (heard) return false;
    // Nothing came within the pump's wait: an idle output's monitor, with nothing queued. Its
    // silence runs to the stop, as it would have had the stop come later.
    const auto until_stop = std::chrono::duration_cast<std::chrono::milliseconds>(stop - *opened_at_);
    const std::uint64_t due = static_cast<std::uint64_t>(std::max<std::int64_t>(until_stop.count(), 0)) * capture::RATE / 1000;
    if (due > sent_) pad_silence(output, due - sent_);
    return true;
  }

  std::unique_ptr<pulse::RecordStream> stream_;

 private:
  struct Held {
    base::Clock::time_point since;  // when the audio came back
    std::uint64_t behind = 0;       // how far the track stood behind the clock then, in frames
    std::uint32_t rate = capture::RATE;
    std::vector<float> samples;
  };

  std::uint64_t due_frames(base::Clock::time_point now) const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *opened_at_);
    return static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0)) * capture::RATE / 1000;
  }

  void take(const capture::CaptureOutput& output, std::uint32_t rate, std::span<const float> samples) {
    if (quiet_while_playing_ && !held_) {
      const auto now = output.clock->now();
      const std::uint64_t due = due_frames(now);
      held_ = Held{now, due > sent_ ? due - sent_ : 0, rate, {}};
      quiet_while_playing_ = false;
    }
    if (held_) {
      held_->samples.insert(held_->samples.end(), samples.begin(), samples.end());
      return;
    }
    sent_ += samples.size();
    capture::send_chunk(output, rate, {samples.begin(), samples.end()});
  }

  // A burst that makes up for the wait was the server running late: it follows on what came before
  // it. Audio at the clock's pace began after real silence, which goes in first.
  void settle_held(const capture::CaptureOutput& output, bool now_or_never) {
    if (!held_) return;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(output.clock->now() - held_->since);
    const std::uint64_t since = static_cast<std::uint64_t>(std::max<std::int64_t>(waited.count(), 0)) * capture::RATE / 1000;
    if (!now_or_never && since < kHoldFor) return;
    const bool burst = held_->samples.size() > since + held_->behind / 2;
    if (!burst && held_->behind > kIdleSlack) pad_silence(output, held_->behind - kIdleSlack);
    sent_ += held_->samples.size();
    capture::send_chunk(output, held_->rate, std::move(held_->samples));
    held_.reset();
  }

  // The silence stands for the time from where the track stands on, which for the first padding
  // is the opening of the stream: stamped with the moment it is sent, the track would seem to
  // start that much later than its first sample, and run long by it.
  void pad_silence(const capture::CaptureOutput& output, std::uint64_t frames) {
    const auto opened = std::chrono::duration_cast<std::chrono::microseconds>(*opened_at_ - output.start).count();
    const std::uint64_t starts_at_us =
        static_cast<std::uint64_t>(std::max<std::int64_t>(opened, 0)) + sent_ * 1'000'000 / capture::RATE;
    sent_ += frames;
    capture::send_silence(output, frames, starts_at_us);
  }

  static constexpr std::uint64_t kIdleAfter = capture::RATE / 5;   // 200 ms behind
  static constexpr std::uint64_t kIdleSlack = capture::RATE / 10;  // what may still be on its way
  static constexpr std::uint64_t kQuietWhilePlaying = capture::RATE * 3 / 2;  // 1.5 s behind
  static constexpr std::uint64_t kHoldFor = capture::RATE * 3 / 10;           // 300 ms
  std::function<bool()> output_playing_;
  bool quiet_while_playing_ = false;
  std::optional<Held> held_;
  std::shared_ptr<capture::SourceConverter> converter_;
  std::shared_ptr<TapHealth> health_;
  TapSource pump_;
  std::optional<base::Clock::time_point> opened_at_;
  std::uint64_t sent_ = 0;
  std::shared_ptr<std::string> ended_;
  std::shared_ptr<std::mutex> ended_mutex_;
};

}  // namespace

namespace {

// The default output as the server names it: its monitor's name and format, and its index.
struct DefaultOutput {
  std::string monitor;
  pulse::SampleSpec spec;
  std::optional<std::uint32_t> sink;
};

base::Result<DefaultOutput> default_output() {
  auto& connection = pulse::Connection::shared();
  BASE_TRY(connection.sync());
  const auto info = BASE_TRY(connection.server_info());
  if (info.default_sink.empty()) return std::unexpected(base::Report("the sound server has no default output"));
  DefaultOutput out;
  out.monitor = info.default_sink + ".monitor";
  std::optional<pulse::SampleSpec> spec;
  for (const auto& source : BASE_TRY(connection.sources())) {
    if (source.name == out.monitor) spec = source.spec;
  }
  if (!spec) return std::unexpected(base::Report("the default output has no monitor").caused_by(out.monitor));
  out.spec = *spec;
  for (const auto& sink : BASE_TRY(connection.sinks())) {
    if (sink.name == info.default_sink) out.sink = sink.index;
  }
  return out;
}

// A record stream on `monitor` in the server's 32-bit floats of `spec`; `sink` is the output the
// monitor listens to, when known, whose playbacks tell a silent monitor from a quiet computer.
base::Result<capture::SourcePtr> open_monitor(const std::string& monitor, const pulse::SampleSpec& spec,
                                              std::optional<std::uint32_t> sink, const capture::CaptureOutput& output) {
  // Whether an application plays into the output whose monitor this is.
  auto output_playing = [sink] {
    if (!sink) return false;
    const auto playbacks = pulse::Connection::shared().sink_inputs();
    return playbacks && std::ranges::any_of(*playbacks, [&](const pulse::ClientStream& playback) {
             return playback.device == *sink && !playback.corked;
           });
  };

  // The server converts to 32-bit floats of the monitor's own rate and channels.
  const std::uint32_t rate = BASE_TRY(read_tap_format({static_cast<double>(spec.rate), FORMAT_FLOAT, 32, false}));
  auto converter = BASE_TRY(capture::SourceConverter::create(rate));
  const std::uint32_t channels = std::max<std::uint32_t>(spec.channels, 1);

  auto [sender, receiver] = base::channel<std::vector<float>>(kQueue);
  auto health = std::make_shared<TapHealth>();
  auto ended = std::make_shared<std::string>();
  auto ended_mutex = std::make_shared<std::mutex>();
  auto dropped = output.dropped;
  pulse::RecordCallbacks callbacks;
  callbacks.data = [sender, health, channels, dropped](std::span<const std::byte> data, std::uint64_t latency_ns) mutable {
    health->delivered.fetch_add(1);
    // The fragment's last sample was captured the stream's latency ago.
    const std::uint64_t now_ns = tap_now_ns();
    const std::uint64_t captured = now_ns > latency_ns ? now_ns - latency_ns : 0;
    auto samples = floats_of(data, std::endian::native == std::endian::big);
    if (!samples) {
      dropped->fetch_add(1);
      return;
    }
    const TapBuffer buffer{*samples, channels};
    auto mono = mix_to_mono(std::span(&buffer, 1), channels, false);
    if (!mono) {
      health->unsupported_buffer.store(true);
      return;
    }
    (void)sender.try_send(std::move(*mono));  // the IO side never waits
    health->captured_until_ns.store(captured, std::memory_order_release);
  };
  // An idle output's monitor has holes in place of silence; as silence they keep the track on time.
  callbacks.hole = [sender, health, channels](std::size_t size) mutable {
    health->delivered.fetch_add(1);
    (void)sender.try_send(std::vector<float>(size / sizeof(float) / channels, 0.0f));
    health->captured_until_ns.store(tap_now_ns(), std::memory_order_release);
  };
  callbacks.fault = [ended, ended_mutex](bool xrun, const std::string& text) {
    if (xrun) return;
    std::lock_guard lock(*ended_mutex);
    *ended = text;
  };
  auto tap = std::make_unique<MonitorTap>(std::move(converter), std::move(receiver), health, ended, ended_mutex,
                                          std::move(output_playing));
  tap->stream_ = BASE_TRY(pulse::RecordStream::open(
      monitor, {pulse::SampleFormat::float32, rate, static_cast<std::uint8_t>(channels)}, kFragmentFrames(rate),
      std::move(callbacks)));
  BASE_TRY(tap->stream_->start());
  BASE_INFO("tavrin::meeting::os", "system audio tap started", {"monitor", monitor}, {"rate", std::to_string(rate)},
            {"channels", std::to_string(channels)});
  return capture::SourcePtr(std::move(tap));
}

// The server's own name for the default output's monitor, resolved when the stream is made.
constexpr const char* kDefaultMonitor = "@DEFAULT_MONITOR@";

}  // namespace

base::Result<capture::SourcePtr> open_first_road(std::span<const SystemAudioRoad> roads,
                                                 const capture::CaptureOutput& output) {
  std::string failures;
  for (const auto& road : roads) {
    auto opened = road.open(output);
    if (opened) {
      if (&road != &roads.front()) {
        BASE_WARN("tavrin::meeting::os", "system audio recorded on a fallback", {"road", std::string(road.name)},
                  {"earlier", failures});
      }
      return opened;
    }
    if (!failures.empty()) failures += "; ";
    failures += std::string(road.name) + ": " + opened.error().alternate();
  }
  return std::unexpected(base::Report("no system audio source could be opened").caused_by(failures));
}

std::span<const SystemAudioRoad> system_audio_roads() {
  static const SystemAudioRoad roads[] = {
      {"monitor", [](const capture::CaptureOutput& output) -> base::Result<capture::SourcePtr> {
         const auto found = BASE_TRY(default_output());
         return open_monitor(found.monitor, found.spec, found.sink, output);
       }},
      // The server resolves its default monitor itself: this reaches it where the listing does
      // not name it as expected, or changed between the listing and the stream.
      {"default monitor", [](const capture::CaptureOutput& output) -> base::Result<capture::SourcePtr> {
         const auto found = default_output();
         const pulse::SampleSpec spec = found ? found->spec : pulse::SampleSpec{pulse::SampleFormat::float32, 48000, 2};
         return open_monitor(kDefaultMonitor, spec, found ? found->sink : std::nullopt, output);
       }},
      {"screen capture", [](const capture::CaptureOutput&) -> base::Result<capture::SourcePtr> {
         return std::unexpected(base::Report("screen capture on Linux records no audio"));
       }},
  };
  return roads;
}

base::Result<capture::SourcePtr> start_system_audio_tap(const capture::CaptureOutput& output) {
  return open_first_road(system_audio_roads(), output);
}

std::filesystem::path folder_to_reveal(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = std::filesystem::path("/") / path;
  absolute = absolute.lexically_normal();
  return absolute.has_parent_path() && absolute != absolute.root_path() ? absolute.parent_path() : absolute;
}

void reveal_in_finder(const std::filesystem::path& path) {
  const auto reveal = [folder = folder_to_reveal(path).string()] {
    if (auto opened = desktop::open_path(folder); !opened) {
      BASE_ERROR("tavrin::meeting::os", "could not reveal meeting file", {"error", opened.error().alternate()});
    }
  };
  // The opener is given a moment to fail; the window that asked keeps drawing meanwhile.
  if (auto thread = base::try_spawn("meeting-reveal", reveal)) {
    thread->detach();
  } else {
    reveal();
  }
}

base::Result<void> ensure_audio_capture_permission() {
  if (!DENY_CAPTURE_PERMISSION_FOR_TESTS.load()) return {};
  return std::unexpected(base::Report(std::string(desktop::i18n::translate(
      "Allow Tavrin in System Settings › Privacy & Security › Screen & System Audio Recording, then try again"))));
}

void audio_capture_consent_answered(bool granted) {
  BASE_INFO("tavrin::meeting::os", "system audio recording consent answered", {"granted", granted});
}

}  // namespace tavrin::meeting::os
