#include "meeting/playback.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/channel.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "desktop/activity/activity.hpp"
#include "desktop/i18n.hpp"
#include "meeting/lock.hpp"
#include "meeting/record.hpp"
#include "platform/sound_output.hpp"

namespace tavrin::meeting::playback {

namespace fs = std::filesystem;
namespace activity = desktop::activity;
namespace i18n = desktop::i18n;
using namespace std::chrono_literals;

// --- WAV reading -------------------------------------------------------------------------------

WavReader::WavReader(base::wav::Reader reader) : reader_(std::move(reader)) {
  const std::uint64_t bytes = reader_->bits() / 8 == 0 ? 1 : reader_->bits() / 8;
  // A header never finished gives no size, and libsndfile then reads the data there is.
  samples_ = std::max(reader_->declared_data_bytes() / bytes, reader_->frames() * reader_->channels());
}

WavReader::WavReader(WavReader&& other) noexcept = default;
WavReader& WavReader::operator=(WavReader&& other) noexcept = default;
WavReader::~WavReader() = default;

base::Result<WavReader> WavReader::open(const fs::path& path) {
  return WavReader(BASE_TRY(base::wav::Reader::open(path)));
}

base::Result<WavReader> open_wav(const fs::path& path) { return WavReader::open(path); }

base::Result<void> WavReader::seek_frame(std::uint64_t frame) {
  BASE_TRY(reader_->seek_frame(frame));
  read_ = std::min(frame * (reader_->channels() == 0 ? 1 : reader_->channels()), samples_);
  buffer_.clear();
  at_ = 0;
  return {};
}

std::optional<float> WavReader::next() {
  if (read_ >= samples_) return std::nullopt;
  if (at_ == buffer_.size()) {
    buffer_.resize(4096);
    at_ = 0;
    auto got = reader_->read(std::span(buffer_));
    buffer_.resize(got ? *got : 0);
    if (buffer_.empty()) return std::nullopt;
  }
  ++read_;
  return buffer_[at_++];
}

// --- Track sources -----------------------------------------------------------------------------

TrackSource::TrackSource(WavReader reader, std::shared_ptr<const std::atomic<std::uint64_t>> generation_counter,
                         std::uint64_t generation, std::shared_ptr<PlaybackProgress> progress, std::uint64_t start_ms,
                         std::uint64_t lead_in)
    : reader_(std::move(reader)),
      counter_(std::move(generation_counter)),
      generation_(generation),
      progress_(std::move(progress)),
      start_ms_(start_ms),
      lead_in_(lead_in),
      rate_(reader_.sample_rate() == 0 ? 1 : reader_.sample_rate()),
      step_(1.0f / std::max(static_cast<float>(rate_) * 0.008f, 1.0f)) {
  progress_->active.fetch_add(1);
}

TrackSource::TrackSource(TrackSource&& other) noexcept
    : reader_(std::move(other.reader_)),
      counter_(other.counter_),
      generation_(other.generation_),
      progress_(other.progress_),
      start_ms_(other.start_ms_),
      lead_in_(other.lead_in_),
      produced_(other.produced_),
      rate_(other.rate_),
      gain_(other.gain_),
      step_(other.step_),
      ended_(other.ended_) {
  other.ended_ = true;  // the count goes with this one
}

TrackSource::~TrackSource() { end(); }

void TrackSource::end() {
  if (ended_) return;
  ended_ = true;
  progress_->active.fetch_sub(1);
}

std::optional<float> TrackSource::read_sample() {
  if (lead_in_ > 0) {
    --lead_in_;
    return 0.0f;
  }
  return reader_.next();
}

std::optional<float> TrackSource::next() {
  if (ended_) return std::nullopt;
  if (counter_->load(std::memory_order_relaxed) == generation_) {
    gain_ = std::min(gain_ + step_, 1.0f);
    const auto sample = read_sample();
    if (!sample) {
      end();
      return std::nullopt;
    }
    ++produced_;
    const std::uint64_t at = start_ms_ + produced_ * 1000 / rate_;
    std::uint64_t seen = progress_->position->load(std::memory_order_relaxed);
    while (at > seen && !progress_->position->compare_exchange_weak(seen, at)) {
    }
    return *sample * gain_;
  }
  gain_ -= step_;
  if (gain_ <= 0.0f) {
    end();
    return std::nullopt;
  }
  const auto sample = read_sample();
  if (!sample) {
    end();
    return std::nullopt;
  }
  ++produced_;
  return *sample * gain_;
}

std::optional<TrackSource> open_track(const PlayTrack& track, std::uint64_t position_ms, std::uint64_t generation,
                                      std::shared_ptr<PlaybackProgress> progress,
                                      std::shared_ptr<const std::atomic<std::uint64_t>> generation_counter) {
  auto fail = [&](const base::Report& error) -> std::optional<TrackSource> {
    BASE_WARN("tavrin::meeting::playback", "could not play a meeting track", {"error", error.alternate()});
    return std::nullopt;
  };
  auto reader = open_wav(track.path);
  if (!reader) return fail(base::Report("could not read " + track.path.string()).caused_by(reader.error().alternate()));
  if (reader->channels() != 1) return fail(base::Report(track.path.string() + " is not a mono track"));
  if (!(reader->is_float() && reader->bits() == 32) && !(!reader->is_float() && reader->bits() == 16)) {
    return fail(base::Report(track.path.string() + " is not a meeting track"));
  }
  const std::uint64_t rate = reader->sample_rate() == 0 ? 1 : reader->sample_rate();
  const std::uint64_t skip = (position_ms > track.offset_ms ? position_ms - track.offset_ms : 0) * rate / 1000;
  if (skip >= reader->sample_count()) return std::nullopt;
  if (auto sought = reader->seek_frame(skip); !sought) return fail(sought.error());
  const std::uint64_t lead_in = (track.offset_ms > position_ms ? track.offset_ms - position_ms : 0) * rate / 1000;
  return TrackSource(std::move(*reader), std::move(generation_counter), generation, std::move(progress), position_ms,
                     lead_in);
}

std::vector<const TrackManifest*> playable_tracks(const MeetingManifest& manifest, const fs::path& folder) {
  std::vector<const TrackManifest*> out;
  for (const TrackManifest* track : {&manifest.system, &manifest.microphone}) {
    std::error_code ec;
    if (track->samples > 0 && is_valid_meeting_id(track->file) && fs::is_regular_file(folder / track->file, ec)) {
      out.push_back(track);
    }
  }
  return out;
}

// --- The output and its mix ----------------------------------------------------------------------

namespace {

// The sources of the output, each converted to the mix rate by linear interpolation.
class Mixer {
 public:
  void add(TrackSource source) {
    std::lock_guard lock(mutex_);
    voices_.push_back(std::make_unique<Voice>(std::move(source)));
  }
  void clear() {
    std::lock_guard lock(mutex_);
    voices_.clear();
  }
  void render(std::span<float> frames) {
    std::fill(frames.begin(), frames.end(), 0.0f);
    // Adding sources is rare and quick; a render that meets it plays silence for one buffer.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    for (auto& held : voices_) {
      Voice& voice = *held;
      const double step = static_cast<double>(voice.source.rate()) / MIX_RATE;
      for (float& frame : frames) {
        while (voice.phase >= 1.0 && !voice.done) {
          voice.phase -= 1.0;
          voice.previous = voice.current;
          if (auto sample = voice.source.next()) {
            voice.current = *sample;
          } else {
            voice.done = true;
          }
        }
        if (voice.done) break;
        frame += voice.previous + static_cast<float>(voice.phase) * (voice.current - voice.previous);
        voice.phase += step;
      }
    }
    std::erase_if(voices_, [](const std::unique_ptr<Voice>& v) { return v->done; });
  }

 private:
  struct Voice {
    explicit Voice(TrackSource s) : source(std::move(s)) {}
    TrackSource source;
    double phase = 1.0;
    float previous = 0.0f;
    float current = 0.0f;
    bool done = false;
  };
  std::mutex mutex_;
  std::vector<std::unique_ptr<Voice>> voices_;
};

class PulseOutput final : public Output {
 public:
  explicit PulseOutput(std::unique_ptr<platform::sound_output::Stream> stream) : stream_(std::move(stream)) {}

 private:
  std::unique_ptr<platform::sound_output::Stream> stream_;
};

struct PlayCommand {
  std::string meeting;
  std::vector<PlayTrack> tracks;
  std::uint64_t length = 0;
  std::uint64_t position = 0;
  std::uint64_t generation = 0;
  std::shared_ptr<PlaybackProgress> progress;
  OutputFactory output;  // what opens the output when none is open
};

std::mutex& error_mutex() {
  static std::mutex m;
  return m;
}
std::optional<std::string>& last_error() {
  static std::optional<std::string> e;
  return e;
}

void run_player(base::Receiver<PlayCommand> commands, std::stop_token stop) {
  std::unique_ptr<Output> output;
  auto mixer = std::make_shared<Mixer>();
  auto last_running = std::chrono::steady_clock::now();
  std::optional<std::uint64_t> current_generation;
  std::shared_ptr<PlaybackProgress> current;
  const auto counter = activity::generation_counter();
  while (!stop.stop_requested()) {
    auto command = commands.recv_timeout(100ms);
    if (!command && commands.senders_gone()) break;
    try {
      bool accepted = command && command->generation == counter->load();
      if (accepted) {
        if (!output) {
          auto opened = command->output(MIX_RATE, [mixer](std::span<float> frames) { mixer->render(frames); });
          if (!opened) {
            const base::Report error =
                base::Report(std::string(i18n::translate("The audio output is unavailable"))).caused_by(opened.error().alternate());
            BASE_WARN("tavrin::meeting::playback", "could not open the output for meeting playback",
                      {"error", error.alternate()});
            {
              std::lock_guard lock(error_mutex());
              last_error() = error.alternate();
            }
            if (command->generation == counter->load()) activity::stop_playback();
            accepted = false;
          } else {
            output = std::move(*opened);
          }
        }
        if (accepted) {
          for (const PlayTrack& track : command->tracks) {
            if (auto source = open_track(track, command->position, command->generation, command->progress, counter)) {
              mixer->add(std::move(*source));
            }
          }
          command->progress->started.store(true);
          current_generation = command->generation;
          current = command->progress;
        }
      }
      const auto snapshot = activity::snapshot();
      if (snapshot && snapshot->playing) {
        last_running = std::chrono::steady_clock::now();
        if (current && current_generation == counter->load() && current->started.load() && current->active.load() == 0) {
          activity::mark_ended(*current_generation);
        } else if (recordings_in_progress() > 0) {
          activity::mark_changed();
        }
      } else if (output && std::chrono::steady_clock::now() - last_running >= 1s) {
        mixer->clear();
        output.reset();
      }
    } catch (const std::exception& error) {
      BASE_ERROR("tavrin::meeting::playback", "meeting playback panicked", {"error", error.what()});
      std::lock_guard lock(error_mutex());
      last_error() = std::string("meeting playback panicked: ") + error.what();
    }
  }
  mixer->clear();
}

struct Player {
  std::jthread thread;  // declared first: destroyed after the sender, so the loop sees it go
  std::optional<base::Sender<PlayCommand>> sender;
};

std::mutex& player_mutex() {
  static std::mutex m;
  return m;
}
std::optional<Player>& player() {
  static std::optional<Player> p;
  return p;
}

// The player, made on first use.
base::Sender<PlayCommand>* ensure_player() {
  auto& p = player();
  if (!p) {
    auto [tx, rx] = base::unbounded_channel<PlayCommand>();
    p.emplace();
    p->sender = std::move(tx);
    auto thread = base::try_spawn("meeting-playback", [rx = std::move(rx)](std::stop_token stop) mutable {
      run_player(std::move(rx), stop);
    });
    if (thread) {
      p->thread = std::move(*thread);
    } else {
      BASE_WARN("tavrin::meeting::playback", "could not start meeting playback", {"error", thread.error().alternate()});
      p->sender.reset();  // every play fails at its send from now on
    }
  }
  return p->sender ? &*p->sender : nullptr;
}

base::Report waits_for_recording() {
  return base::Report(std::string(i18n::translate("Playback waits until the recording stops")));
}

}  // namespace

OutputFactory pulse_output() {
  return [](std::uint32_t rate, Render render) -> base::Result<std::unique_ptr<Output>> {
    auto stream = platform::sound_output::Stream::open(
        "Meeting playback", platform::sound_output::Format{1, rate},
        [render = std::move(render)](std::span<float> frames, unsigned) { render(frames); });
    if (!stream) return std::unexpected(stream.error());
    return std::unique_ptr<Output>(std::make_unique<PulseOutput>(std::move(*stream)));
  };
}

bool player_exists() {
  std::lock_guard lock(player_mutex());
  return player().has_value();
}

std::optional<std::string> take_error() {
  std::lock_guard lock(error_mutex());
  return std::exchange(last_error(), std::nullopt);
}

void stop() { activity::stop_playback(); }

void pause() {
  if (player_exists()) activity::mark_changed();
}

std::optional<Status> status() {
  if (!player_exists()) return std::nullopt;
  const auto current = activity::snapshot();
  if (!current) return std::nullopt;
  return Status{current->meeting, std::min(current->position, current->length), current->length, current->playing};
}

base::Result<void> play_in(const fs::path& meetings, std::string_view id, std::uint64_t position_ms,
                           OutputFactory output) {
  if (recordings_in_progress() > 0) return std::unexpected(waits_for_recording());
  const fs::path folder = BASE_TRY(meeting_folder_in(meetings, id));
  if (is_recording_locked(folder) != LockState::Unlocked) return std::unexpected(waits_for_recording());
  const MeetingManifest manifest = BASE_TRY(read_manifest(folder));
  const auto tracks = playable_tracks(manifest, folder);
  std::optional<std::uint64_t> base_us;
  for (const TrackManifest* track : tracks) {
    if (track->first_arrival_us) base_us = std::min(base_us.value_or(*track->first_arrival_us), *track->first_arrival_us);
  }
  std::vector<PlayTrack> play_tracks;
  std::uint64_t length = 0;
  for (const TrackManifest* track : tracks) {
    const fs::path path = folder / track->file;
    auto reader = open_wav(path);
    if (!reader) return std::unexpected(base::Report("could not read " + path.string()).caused_by(reader.error().alternate()));
    const std::uint64_t offset = track->first_arrival_us && base_us ? (*track->first_arrival_us - *base_us) / 1000 : 0;
    const std::uint64_t channels = reader->channels() == 0 ? 1 : reader->channels();
    const std::uint64_t rate = reader->sample_rate() == 0 ? 1 : reader->sample_rate();
    length = std::max(length, offset + reader->sample_count() / channels * 1000 / rate);
    play_tracks.push_back({path, offset});
  }
  if (play_tracks.empty()) {
    return std::unexpected(base::Report(std::string(i18n::translate("This meeting has no recorded audio"))));
  }
  const std::uint64_t start = std::min(position_ms, length);
  std::lock_guard lock(player_mutex());
  auto* sender = ensure_player();
  const auto run = activity::start_playback(manifest.id, start, length);
  auto progress = std::make_shared<PlaybackProgress>();
  progress->position = run.position;
  PlayCommand command{manifest.id,    std::move(play_tracks), length, start, run.generation, std::move(progress),
                      std::move(output)};
  if (sender == nullptr || !sender->send(std::move(command))) {
    activity::stop_playback();
    return std::unexpected(base::Report(std::string(i18n::translate("The audio output is unavailable"))));
  }
  return {};
}

base::Result<void> play(std::string_view id, std::uint64_t position_ms) {
  if (!is_valid_meeting_id(id)) return std::unexpected(no_meeting(id));
  const fs::path meetings = BASE_TRY(meetings_dir());
  return play_in(meetings, id, position_ms);
}

base::Result<void> resume() {
  const auto current = activity::snapshot();
  if (!current) return {};
  return play(current->meeting, current->position < current->length ? current->position : 0);
}

}  // namespace tavrin::meeting::playback
