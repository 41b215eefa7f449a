#include "feedback/feedback.hpp"

#include <bit>
#include <cmath>
#include <mutex>
#include <thread>

#include "base/channel.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"

namespace tavrin::feedback {

namespace {

using namespace std::chrono_literals;
using Clock = Worker::Clock;

constexpr std::string_view kTarget = "tavrin::feedback";
constexpr std::size_t kQueue = 32;
constexpr auto kIdleRelease = 300s;
constexpr auto kOpenSpacing = 2s;
constexpr auto kArmDelay = 40ms;
constexpr auto kWaitLimit = 250ms;
constexpr std::uint8_t kClassic = static_cast<std::uint8_t>(app_settings::SoundSet::classic);

constexpr std::size_t kStartSlot = 0, kStopSlot = 1, kCancelSlot = 2, kDoneSlot = 3, kErrorSlot = 4;

struct Globals {
  std::atomic<bool> effects{true};
  std::atomic<std::uint32_t> volume_bits{std::bit_cast<std::uint32_t>(0.5F)};
  std::atomic<std::uint8_t> theme{kClassic};

  std::atomic<bool> starting{false};  // set from the start until the worker ends
  std::atomic<bool> ready{false};
  std::mutex queue_mutex;
  std::optional<base::Sender<FeedbackMessage>> queue;

  std::mutex stop_mutex;
  std::shared_ptr<const base::Clock> clock = base::shared_steady_clock();  // the running worker's
  std::optional<Clock::time_point> last_stop;
  std::array<std::atomic<std::int64_t>, 8> stop_lengths_ns{};  // per sound set, once decoded

  std::mutex sound_mutex;
  SystemSound system_sound;

  std::mutex observer_mutex;
  Observer observer;
};

Globals& globals() {
  static Globals g;
  return g;
}

std::size_t set_index(std::uint8_t byte) { return byte > 6 ? kClassic : byte; }

std::optional<std::size_t> cue_slot(FeedbackCue cue) {
  switch (cue) {
    case FeedbackCue::Error: return kErrorSlot;
    case FeedbackCue::Start: return kStartSlot;
    case FeedbackCue::Stop: return kStopSlot;
    case FeedbackCue::Done: return kDoneSlot;
    case FeedbackCue::Cancel: return kCancelSlot;
    case FeedbackCue::PopUpClosed: break;  // the tick of every set
  }
  return std::nullopt;
}

void notify(const FeedbackMessage& message) {
  auto& g = globals();
  std::lock_guard lock(g.observer_mutex);
  if (g.observer) g.observer(message);
}

void send(FeedbackMessage message) {
  auto& g = globals();
  std::lock_guard lock(g.queue_mutex);
  if (g.queue) (void)g.queue->try_send(message);
}

// Waits for a player that nobody else keeps, so that it never stays a zombie.
void reap_in_background(base::process::Child child) {
  auto shared = std::make_shared<base::process::Child>(std::move(child));
  auto thread = base::try_spawn_unnamed([shared] { shared->wait(); });
  if (thread) {
    thread->detach();
  } else {
    shared->wait();
  }
}

}  // namespace

void publish_settings(bool sound_effects, float sound_effect_volume, app_settings::SoundSet sound_theme) {
  auto& g = globals();
  g.effects.store(sound_effects, std::memory_order_relaxed);
  g.volume_bits.store(std::bit_cast<std::uint32_t>(sound_effect_volume), std::memory_order_relaxed);
  g.theme.store(static_cast<std::uint8_t>(sound_theme), std::memory_order_relaxed);
}

float volume() { return std::bit_cast<float>(globals().volume_bits.load(std::memory_order_relaxed)); }
std::uint8_t theme_byte() { return globals().theme.load(std::memory_order_relaxed); }
bool sounds_on() { return globals().effects.load(std::memory_order_relaxed) && volume() > 0.0F; }

void set_system_sound(SystemSound sound) {
  std::lock_guard lock(globals().sound_mutex);
  globals().system_sound = std::move(sound);
}

std::optional<base::process::Child> start_system_sound() {
  SystemSound sound;
  {
    std::lock_guard lock(globals().sound_mutex);
    sound = globals().system_sound;
  }
  const auto level = std::lround(std::clamp(volume(), 0.0F, 1.0F) * 65536.0F);
  auto child = base::process::start({sound.player, "--volume=" + std::to_string(level), sound.error_sound});
  if (!child) return std::nullopt;  // no player: nothing plays
  return std::move(*child);
}

// --- Worker ----------------------------------------------------------------------------------

Worker::Worker(std::vector<SoundSetData> sets, WorkerConfig config) : sets_(std::move(sets)), config_(std::move(config)) {}

Worker::~Worker() {
  stop_preview();
  close_output();
}

std::optional<Clock::duration> Worker::wait_limit(Clock::time_point now) const {
  if (!output_ && !last_use_ && !armed_deadline_ && !preview_player_) return std::nullopt;
  Clock::duration limit = kWaitLimit;
  if (armed_deadline_) limit = std::clamp<Clock::duration>(*armed_deadline_ - now, Clock::duration::zero(), limit);
  return limit;
}

void Worker::close_output() { output_.reset(); }

void Worker::open_now(Clock::time_point now) {
  next_open_ = now + kOpenSpacing;
  const auto began = Clock::now();
  auto opened = config_.device ? config_.device->open() : std::unexpected(base::Report("no output device"));
  if (!opened) {
    BASE_WARN(kTarget, "recording audio output unavailable; retrying",
              {"error", opened.error().context("could not open the audio output").alternate()});
    return;
  }
  output_ = std::move(*opened);
  BASE_DEBUG(kTarget, "opened feedback output",
             {"elapsed_ms", std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count()});
}

void Worker::ensure_output(Clock::time_point now) {
  const auto generation = config_.device_generation();
  if (generation != generation_) {
    generation_ = generation;
    if (output_) {
      close_output();
      BASE_DEBUG(kTarget, "default output changed; reopening feedback output");
    }
    open_now(now);
  } else if (!output_ && (!next_open_ || now >= *next_open_)) {
    open_now(now);
  }
  if (!last_use_ || *last_use_ < now) last_use_ = now;
}

std::shared_ptr<std::atomic<bool>> Worker::play(std::size_t set, std::size_t slot, std::chrono::nanoseconds delay,
                                                Clock::time_point now) {
  if (set >= sets_.size() || slot >= kSlots || !sets_[set].slots[slot]) return nullptr;  // a missing slot is skipped
  return play_sound(sets_[set].slots[slot], delay, now);
}

std::shared_ptr<std::atomic<bool>> Worker::play_sound(const std::shared_ptr<const Sound>& sound,
                                                      std::chrono::nanoseconds delay, Clock::time_point now) {
  ensure_output(now);
  if (!sounds_on()) {
    close_output();
    last_use_.reset();
    return nullptr;
  }
  if (!output_) return nullptr;
  auto withdrawn = std::make_shared<std::atomic<bool>>(false);
  output_->add(Voice{sound, volume(), delay, withdrawn});
  BASE_DEBUG(kTarget, "playing feedback tone", {"seconds", sound->seconds()});
  const auto ends = now + std::chrono::duration_cast<Clock::duration>(
                              delay + std::chrono::duration<double>(sound->seconds()));
  if (!last_use_ || *last_use_ < ends) last_use_ = ends;
  return withdrawn;
}

void Worker::stop_preview() {
  for (const auto& handle : preview_handles_) handle->store(true, std::memory_order_relaxed);
  preview_handles_.clear();
  if (preview_player_) {
    preview_player_->kill();
    preview_player_->wait();
    preview_player_.reset();
  }
}

void Worker::preview(PreviewPattern pattern, std::size_t set, Clock::time_point now) {
  stop_preview();
  auto add = [&](std::size_t slot, std::chrono::nanoseconds delay) {
    if (auto handle = play(set, slot, delay, now)) preview_handles_.push_back(std::move(handle));
  };
  switch (pattern) {
    case PreviewPattern::Sequence:
      add(kStartSlot, 0s);
      add(kStopSlot, 1400ms);
      add(kDoneSlot, 2100ms);
      break;
    case PreviewPattern::Start: add(kStartSlot, 0s); break;
    case PreviewPattern::Stop: add(kStopSlot, 0s); break;
    case PreviewPattern::Done: add(kDoneSlot, 0s); break;
    case PreviewPattern::Error:
      if (set == kClassic) {
        preview_player_ = start_system_sound();
      } else {
        add(kErrorSlot, 0s);
      }
      break;
    case PreviewPattern::Silence: break;
  }
}

void Worker::step(std::optional<FeedbackMessage> message, Clock::time_point now) {
  const bool on = sounds_on();
  if (!on || !last_use_ || now - *last_use_ >= kIdleRelease) {
    close_output();
    last_use_.reset();
    next_open_.reset();
  }
  if (!on) {
    armed_deadline_.reset();
    start_handle_.reset();
    stop_preview();
    return;
  }
  const auto current_set = set_index(theme_byte());
  if (!message) {
    if (armed_deadline_ && now >= *armed_deadline_) {
      start_handle_ = play(current_set, kStartSlot, 0s, now);
      armed_deadline_.reset();
    }
    return;
  }
  switch (message->kind) {
    case MessageKind::ArmStart:
      start_handle_.reset();
      armed_deadline_ = now + kArmDelay;
      ensure_output(now);
      break;
    case MessageKind::Withdraw:
      armed_deadline_.reset();
      if (start_handle_) start_handle_->store(true, std::memory_order_relaxed);
      start_handle_.reset();
      break;
    case MessageKind::PrepareOutput: ensure_output(now); break;
    case MessageKind::Cue: {
      const auto cue = static_cast<FeedbackCue>(message->payload);
      if (cue == FeedbackCue::Start) armed_deadline_.reset();
      if (cue == FeedbackCue::PopUpClosed) {
        play_sound(tick_, 0s, now);
      } else if (const auto slot = cue_slot(cue)) {
        play(current_set, *slot, 0s, now);
      }
      break;
    }
    case MessageKind::Preview:
      if (message->payload <= static_cast<std::uint8_t>(PreviewPattern::Silence)) {
        preview(static_cast<PreviewPattern>(message->payload), set_index(message->set), now);
      }
      break;
    case MessageKind::StopPreview: stop_preview(); break;
  }
}

// --- Entry points ----------------------------------------------------------------------------

base::Result<void> start() {
  WorkerConfig config;
  config.device = default_output_device();
  return start(std::move(config));
}

base::Result<void> start(WorkerConfig config) {
  auto& g = globals();
  bool expected = false;
  if (!g.starting.compare_exchange_strong(expected, true)) {
    if (g.ready.load()) return {};
    return std::unexpected(base::Report("feedback audio is still initializing"));
  }
  {
    std::lock_guard lock(g.stop_mutex);
    g.clock = config.clock;
  }
  auto [tx, rx] = base::channel<FeedbackMessage>(kQueue);
  auto [ready_tx, ready_rx] = base::oneshot<base::Result<void>>();
  auto thread = base::try_spawn("feedback", [rx = std::move(rx), ready_tx = std::move(ready_tx),
                                             config = std::move(config)]() mutable {
    auto& g = globals();
    auto sets = config.load();
    if (!sets) {
      g.starting = false;
      std::move(ready_tx).send(std::unexpected(std::move(sets).error()));
      return;
    }
    for (std::size_t i = 0; i < sets->size() && i < g.stop_lengths_ns.size(); ++i) {
      const auto& stop = (*sets)[i].slots[kStopSlot];
      g.stop_lengths_ns[i] = stop ? std::int64_t(stop->frames()) * 1'000'000'000 / std::max(stop->rate, 1U) : 0;
    }
    {
      const std::shared_ptr<const base::Clock> clock = config.clock;
      Worker worker(std::move(*sets), std::move(config));
      std::move(ready_tx).send({});
      while (true) {
        const auto limit = worker.wait_limit(clock->now());
        if (!limit) {
          auto message = rx.recv();
          if (!message) break;
          worker.step(std::move(*message), clock->now());
          continue;
        }
        auto message = rx.recv_timeout(*limit, *clock);
        if (!message && message.error() == base::RecvTimeoutError::disconnected) break;
        worker.step(message ? std::optional(*message) : std::nullopt, clock->now());
      }
    }
    g.ready = false;
    g.starting = false;
  });
  if (!thread) {
    g.starting = false;
    return std::unexpected(base::Report("could not start feedback audio: " + thread.error().alternate()));
  }
  thread->detach();
  auto word = ready_rx.recv_timeout(2s);
  if (!word) {
    if (word.error() == base::RecvTimeoutError::timeout) {
      return std::unexpected(base::Report("timed out preloading feedback audio"));
    }
    return std::unexpected(base::Report("feedback audio loader exited before initializing"));
  }
  if (!*word) return std::unexpected(std::move(*word).error());
  {
    std::lock_guard lock(g.queue_mutex);
    g.queue = std::move(tx);
  }
  g.ready = true;
  return {};
}

void post(FeedbackMessage message) {
  notify(message);
  send(message);
}

bool receiving() {
  auto& g = globals();
  std::lock_guard lock(g.queue_mutex);
  return g.queue.has_value() && g.ready.load();
}

void observe(Observer observer) {
  auto& g = globals();
  std::lock_guard lock(g.observer_mutex);
  g.observer = std::move(observer);
}

void shutdown() {
  auto& g = globals();
  std::lock_guard lock(g.queue_mutex);
  g.queue.reset();
}

std::chrono::nanoseconds stop_sound_length() {
  if (!sounds_on()) return {};
  const std::size_t set = set_index(theme_byte());
  auto& g = globals();
  return std::chrono::nanoseconds(set < g.stop_lengths_ns.size() ? g.stop_lengths_ns[set].load() : 0);
}

void play(FeedbackCue cue) {
  notify({MessageKind::Cue, static_cast<std::uint8_t>(cue), 0});
  if (!sounds_on()) return;
  auto& g = globals();
  if (cue == FeedbackCue::Error && set_index(theme_byte()) == kClassic) {
    if (auto player = start_system_sound()) reap_in_background(std::move(*player));
    return;
  }
  if (cue == FeedbackCue::Stop) {
    std::lock_guard lock(g.stop_mutex);
    g.last_stop = g.clock->now();
  }
  if (cue == FeedbackCue::Done) {
    if (PENDING_STOP_CUES.load() != 0) return;
    std::lock_guard lock(g.stop_mutex);
    if (g.last_stop &&
        std::chrono::duration_cast<std::chrono::seconds>(g.clock->now() - *g.last_stop) < std::chrono::seconds(2)) {
      return;
    }
  }
  send({MessageKind::Cue, static_cast<std::uint8_t>(cue), 0});
}

void arm_start() {
  notify({MessageKind::ArmStart, 0, 0});
  if (sounds_on()) send({MessageKind::ArmStart, 0, 0});
}

void prepare_output() {
  notify({MessageKind::PrepareOutput, 0, 0});
  if (sounds_on()) send({MessageKind::PrepareOutput, 0, 0});
}

}  // namespace tavrin::feedback
