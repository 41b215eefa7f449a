#include "audio/recording_environment.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

#include "app_settings/apply.hpp"
#include "app_settings/settings.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "platform/mpris.hpp"

namespace tavrin::audio::recording_environment {

namespace {

constexpr const char* kTarget = "tavrin::audio::recording_environment";
constexpr auto kFadeTick = std::chrono::milliseconds(16);
constexpr float kUserRaised = 0.001F;

struct Registered {
  std::jthread thread;
  std::shared_ptr<std::atomic<bool>> done;
};
// Left alive at exit on purpose: a worker still restoring must not be joined by a destructor.
std::mutex& workers_mutex = *new std::mutex;
std::vector<Registered>& workers = *new std::vector<Registered>;
std::atomic<std::uint64_t> awake_count{0};

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

std::vector<Effect> effects_of(bool keep_awake, Behaviour behaviour) {
  std::vector<Effect> out;
  if (keep_awake) out.push_back(Effect::keep_awake);
  switch (behaviour) {
    case Behaviour::mute: out.push_back(Effect::mute); break;
    case Behaviour::duck: out.push_back(Effect::duck); break;
    case Behaviour::pause_media: out.push_back(Effect::pause_media); break;
    case Behaviour::do_nothing: break;
  }
  return out;
}

EnvironmentSettings settings_of(const Surroundings& surroundings) {
  return surroundings.settings ? surroundings.settings() : applied_settings();
}

float seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
}

constexpr float kCloseEnough = 0.002F;
constexpr float kGiveUpSeconds = 1.5F;

bool near(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::abs(a[i] - b[i]) > kCloseEnough) return false;
  return true;
}

}  // namespace

std::optional<OutputFade> OutputFade::make(output_volume::Mixer& mixer, const output_volume::VolumeControls& controls) {
  auto volumes = output_volume::read_volumes(mixer, controls.device, controls.elements);
  if (!volumes || volumes->empty()) return std::nullopt;
  OutputFade fade;
  fade.elements = controls.elements;
  fade.device = controls.device;
  fade.initial = fade.current = fade.start = fade.target = *volumes;
  fade.mixer = &mixer;
  return fade;
}

void OutputFade::begin(std::optional<float> duck) {
  if (finished) return;
  auto now = output_volume::read_volumes(*mixer, device, elements);
  if (at_target && !(now && near(*now, current))) {
    finished = true;  // the user changed the volume: it stays as they set it
    return;
  }
  start = now ? *now : current;
  target = initial;
  if (duck)
    for (auto& volume : target) volume *= *duck;
  finish_on_target = !duck.has_value();
  at_target = false;
}

void OutputFade::step(float seconds) {
  if (finished || at_target) return;
  const float p = std::clamp(seconds, 0.0F, 1.0F);
  const float eased = p * p * (3.0F - 2.0F * p);
  std::vector<float> values;
  for (std::size_t i = 0; i < std::min(start.size(), target.size()); ++i) values.push_back(start[i] + (target[i] - start[i]) * eased);
  bool ok = true;
  for (std::size_t i = 0; i < std::min(elements.size(), values.size()); ++i)
    ok = mixer->set_volume(device, elements[i], values[i]) && ok;
  std::optional<std::vector<float>> read;
  if (ok) read = output_volume::read_volumes(*mixer, device, elements);
  if (!ok || !read) {
    for (std::size_t i = 0; i < std::min(elements.size(), initial.size()); ++i) mixer->set_volume(device, elements[i], initial[i]);
    finished = true;
    return;
  }
  current = *read;
  if (p >= 1.0F && ((read->size() == target.size() && near(*read, target)) || seconds >= kGiveUpSeconds)) {
    at_target = true;
    finished = finish_on_target;
  }
}

void output_ducking_thread(base::Receiver<StopDucking> stop, float duck, output_volume::Mixer& mixer) {
  const auto controls = output_volume::default_output_controls(mixer);
  if (!controls) return;
  auto fade = OutputFade::make(mixer, *controls);
  if (!fade) return;
  fade->begin(duck);
  const auto down = std::chrono::steady_clock::now();
  for (;;) {
    auto message = stop.recv_timeout(kFadeTick);
    if (message || message.error() == base::RecvTimeoutError::disconnected) break;
    fade->step(seconds_since(down));
    if (fade->finished) return;  // a failed step has put the volumes back
  }
  fade->begin(std::nullopt);
  const auto up = std::chrono::steady_clock::now();
  while (!fade->finished) {
    fade->step(seconds_since(up));
    std::this_thread::sleep_for(kFadeTick);
  }
}

void output_ducking_thread(base::Receiver<StopDucking> stop, float fraction) {
  output_ducking_thread(std::move(stop), fraction, output_volume::default_mixer());
}

namespace {

AppliedEffect mute(output_volume::Mixer& mixer) {
  const auto device = mixer.default_output();
  if (!device || *device == 0) return {};
  const auto previous = mixer.volume(*device, 0);
  if (!previous || !mixer.set_volume(*device, 0, 0.0F)) return {};
  BASE_INFO(kTarget, "muted system output while recording", {"previous", double(*previous)});
  return Muted{*device, *previous};
}

void unmute(const Muted& muted, output_volume::Mixer& mixer) {
  const auto now = mixer.volume(muted.device, 0);
  // A volume the user raised meanwhile is theirs.
  if (now && std::isfinite(*now) && *now > kUserRaised) return;
  if (mixer.set_volume(muted.device, 0, muted.previous))
    BASE_INFO(kTarget, "restored system output after recording", {"volume", double(muted.previous)});
}

AppliedEffect pause_media(Surroundings& surroundings) {
  std::vector<std::string> paused;
  auto& players = *surroundings.players;
  for (const auto& player : players.running())
    if (players.playing(player) && players.pause(player)) paused.push_back(player);
  if (!paused.empty()) BASE_INFO(kTarget, "paused media while recording", {"players", joined(paused)});
  bool browser_paused = false;
  // Capturing other applications' audio needs no permission on Linux.
  if (settings_of(surroundings).pause_browser_media && surroundings.ears != nullptr) {
    browser_media::BrowserListener listener{surroundings.ears, false, nullptr, false};
    if (browser_media::pause_browser(listener)) {
      BASE_INFO(kTarget, "paused the browser while recording");
      browser_paused = true;
    }
  }
  if (paused.empty() && !browser_paused) return {};
  return Paused{std::move(paused), browser_paused};
}

void resume_media(Paused& paused, Surroundings& surroundings) {
  if (paused.browser_paused && surroundings.ears != nullptr) {
    paused.browser_paused = false;
    browser_media::BrowserListener listener{surroundings.ears, true, nullptr, false};
    browser_media::resume_browser(listener);
  }
  auto& players = *surroundings.players;
  const auto running = players.running();
  std::vector<std::string> resumed;
  std::vector<std::string> failed;
  for (const auto& player : paused.players) {
    if (std::find(running.begin(), running.end(), player) == running.end()) continue;  // quit meanwhile
    (players.play(player) ? resumed : failed).push_back(player);
  }
  if (!failed.empty()) BASE_WARN(kTarget, "could not resume media after recording", {"error", "no answer from " + joined(failed)});
  if (!resumed.empty()) BASE_INFO(kTarget, "resumed media after recording", {"players", joined(paused.players)});
}

class Mpris final : public MediaPlayers {
 public:
  std::vector<std::string> running() override { return platform::mpris::players().value_or(std::vector<std::string>{}); }
  bool playing(const std::string& player) override { return platform::mpris::playback_status(player) == "Playing"; }
  bool pause(const std::string& player) override { return platform::mpris::pause(player); }
  bool play(const std::string& player) override { return platform::mpris::play(player); }
};

}  // namespace

MediaPlayers& mpris_players() {
  static Mpris players;
  return players;
}

Surroundings Surroundings::system() {
  return {&output_volume::default_mixer(), &mpris_players(), [] { return idle_sleep::prevent_idle_sleep(); },
          &browser_media::system_ears()};
}

std::uint64_t awake_holders() { return awake_count.load(); }

Token::Token(Handle handle, bool keep_awake, Behaviour behaviour)
    : handle_(std::move(handle)), keep_awake_(keep_awake), behaviour_(behaviour) {
  if (keep_awake_) ++awake_count;
  (void)handle_->send(Begin{keep_awake_, behaviour_});  // a stopped worker has nothing to apply
}

Token::Token(Token&& other) noexcept
    : handle_(std::exchange(other.handle_, std::nullopt)), keep_awake_(other.keep_awake_), behaviour_(other.behaviour_) {}

Token& Token::operator=(Token&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, std::nullopt);
    keep_awake_ = other.keep_awake_;
    behaviour_ = other.behaviour_;
  }
  return *this;
}

void Token::release(std::function<void()> completion) {
  if (!handle_) return;
  if (keep_awake_) --awake_count;
  auto handle = std::move(*handle_);
  handle_.reset();
  if (auto sent = handle.send(End{keep_awake_, behaviour_, completion}); !sent && completion) completion();
}

Token take_token(const Handle& handle, bool keep_awake, Behaviour behaviour) { return Token(handle, keep_awake, behaviour); }

EnvironmentSettings applied_settings() {
  EnvironmentSettings out;
  const auto snapshot = app_settings::settings_snapshot();
  if (!snapshot || !snapshot->settings) return out;
  const auto& settings = *snapshot->settings;
  const float duck = settings.recording_duck_volume;
  out.duck_volume = std::isfinite(duck) ? std::clamp(duck, 0.0F, 1.0F) : 0.2F;
  out.pause_browser_media = settings.pause_browser_media;
  out.behaviour = settings.recording_audio_behavior;
  return out;
}

std::optional<Ducking> start_output_ducking(float duck, output_volume::Mixer& mixer) {
  auto [tx, rx] = base::unbounded_channel<StopDucking>();
  auto thread = base::try_spawn("output-ducking", [duck, rx = std::move(rx), &mixer]() mutable {
    output_ducking_thread(std::move(rx), duck, mixer);
  });
  if (!thread) return std::nullopt;
  return Ducking{std::move(tx), std::move(*thread)};
}

AppliedEffect apply_effect(Effect effect, Surroundings& surroundings) {
  switch (effect) {
    case Effect::keep_awake: return surroundings.keep_awake ? surroundings.keep_awake() : idle_sleep::IdleSleepGuard();
    case Effect::mute: return mute(*surroundings.mixer);
    case Effect::duck: {
      auto ducking = start_output_ducking(settings_of(surroundings).duck_volume, *surroundings.mixer);
      if (!ducking) return {};
      return std::move(*ducking);
    }
    case Effect::pause_media: return pause_media(surroundings);
  }
  return {};
}

void restore_effect(AppliedEffect& effect, Surroundings& surroundings) {
  if (auto* ducking = std::get_if<Ducking>(&effect)) {
    (void)ducking->stop.try_send(StopDucking{});
    if (ducking->thread.joinable()) ducking->thread.join();
  } else if (auto* muted = std::get_if<Muted>(&effect)) {
    unmute(*muted, *surroundings.mixer);
  } else if (auto* paused = std::get_if<Paused>(&effect)) {
    resume_media(*paused, surroundings);
  } else if (auto* guard = std::get_if<idle_sleep::IdleSleepGuard>(&effect)) {
    guard->release();
  }
  effect = std::monostate{};
}

void run_environment_worker(base::Receiver<EnvironmentRequest> requests, Surroundings surroundings) {
  std::array<std::uint32_t, 4> counts{};
  std::array<AppliedEffect, 4> slots;
  for (;;) {
    auto request = requests.recv();
    if (!request) break;
    if (auto* begin = std::get_if<Begin>(&*request)) {
      for (auto effect : effects_of(begin->keep_awake, begin->behaviour)) {
        auto& count = counts[std::size_t(effect)];
        if (count != UINT32_MAX) ++count;
        if (count == 1) {
          restore_effect(slots[std::size_t(effect)], surroundings);
          slots[std::size_t(effect)] = apply_effect(effect, surroundings);
        }
      }
      continue;
    }
    auto& end = std::get<End>(*request);
    const auto effects = effects_of(end.keep_awake, end.behaviour);
    bool completed = false;
    for (std::size_t i = 0; i < 4; ++i) {
      if (i == std::size_t(Effect::pause_media) && end.completion) {
        end.completion();
        completed = true;
      }
      if (std::find(effects.begin(), effects.end(), Effect(i)) == effects.end()) continue;
      const bool was_zero = counts[i] == 0;
      if (!was_zero) --counts[i];
      if (was_zero || counts[i] == 0) restore_effect(slots[i], surroundings);
    }
    if (!completed && end.completion) end.completion();
  }
  for (auto& slot : slots) restore_effect(slot, surroundings);
}

std::optional<base::Sender<EnvironmentRequest>> start_worker(Surroundings surroundings) {
  auto [tx, rx] = base::unbounded_channel<EnvironmentRequest>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto thread = base::try_spawn("recording-environment", [rx = std::move(rx), surroundings, done]() mutable {
    run_environment_worker(std::move(rx), std::move(surroundings));
    done->store(true);
  });
  if (!thread) return std::nullopt;
  std::lock_guard lock(workers_mutex);
  std::erase_if(workers, [](Registered& worker) {
    if (!worker.done->load()) return false;
    worker.thread.join();
    return true;
  });
  workers.push_back({std::move(*thread), std::move(done)});
  return std::move(tx);
}

std::size_t registered_workers() {
  std::lock_guard lock(workers_mutex);
  return workers.size();
}

bool wait_for_workers(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      std::lock_guard lock(workers_mutex);
      std::erase_if(workers, [](Registered& worker) {
        if (!worker.done->load()) return false;
        worker.thread.join();
        return true;
      });
      if (workers.empty()) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      BASE_WARN(kTarget, "Tavrin quit before restoring output or media after recording");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace tavrin::audio::recording_environment
