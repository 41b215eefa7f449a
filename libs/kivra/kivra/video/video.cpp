#include "kivra/video/video.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cmath>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "base/unicode_text.hpp"
#include "kivra/gpu/process_state.hpp"
#include "kivra/live/source.hpp"
#include "kivra/video/decode.hpp"
#include "kivra/video/native_surface.hpp"
#include "kivra/video/player.hpp"

namespace kivra::video {

std::atomic<bool> playback_enabled{false};

namespace {

// The players made on a thread and the thread's virtual clock, none until a runtime is made.
struct Headless {
  std::optional<double> clock;
  std::vector<std::weak_ptr<Shared>> players;
};
thread_local Headless headless;

std::mutex hooks_lock;
host::Hooks hooks;  // under hooks_lock

// The virtual clock at clock time t: a pending seek lands (at most at the end), a playing player
// runs from where it set off at its rate, and one that is not looping stops at the end.
void run_clock(Playback& p, double t) {
  const double duration = p.info ? p.info->duration : 0.0;
  if (auto seek = std::exchange(p.pending_seek, std::nullopt)) {
    p.position = std::min(*seek, duration);
    p.anchor.reset();
  }
  if (!p.playing) return;
  if (!p.anchor || p.anchor->first > t) p.anchor = std::pair{t, p.position};
  const double at = p.anchor->second + std::max(t - p.anchor->first, 0.0) * static_cast<double>(p.rate);
  if (at < duration) {
    p.position = at;
  } else if (duration > 0.0 && p.looping) {
    p.position = std::fmod(at, duration);
  } else {
    p.position = duration;
    p.playing = false;
    p.ended = true;
    p.anchor.reset();
    ++p.generation;
  }
}

// The error placeholder: 32 × 18 opaque grey pixels.
constexpr std::uint32_t kPlaceholderWidth = 32;
constexpr std::uint32_t kPlaceholderHeight = 18;

}  // namespace

void store_error(Playback& p, std::string message) {
  if (p.error) return;
  p.error = std::move(message);
  p.playing = false;
  ++p.generation;
}

void store_info(Playback& p, const Info& info) {
  p.info = info;
  p.duration = info.duration;
  p.size = info.size;
  p.position = std::min(p.position, info.duration);
  if (p.pending_seek) p.pending_seek = std::min(*p.pending_seek, info.duration);
  ++p.generation;
}

namespace host {

void install(Hooks installed_hooks) {
  const std::lock_guard lock(hooks_lock);
  hooks = std::move(installed_hooks);
}

Hooks installed() {
  const std::lock_guard lock(hooks_lock);
  return hooks;
}

bool on_main_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

}  // namespace host

std::uint64_t frame_index(double seconds, const Info& info) {
  const double length = info.frame_duration > 0.0 ? info.frame_duration : 1.0 / 30.0;
  const double count = std::max(std::round(info.duration / length), 1.0);
  const double i = std::floor(seconds / length + 0.000001);
  if (!(i > 0.0)) return 0;
  return static_cast<std::uint64_t>(std::min(i, count - 1.0));
}

Shared::Shared(std::string path, MediaKind kind, foreign::Headers headers)
    : path_(std::move(path)), kind_(kind), headers_(std::move(headers)), platform_(std::make_unique<Platform>()) {}

Shared::~Shared() = default;

std::shared_ptr<Shared> Shared::open(std::string path, MediaKind kind, foreign::Headers headers) {
  std::shared_ptr<Shared> player(new Shared(std::move(path), kind, std::move(headers)));
  headless.players.push_back(player);
  if (kind == MediaKind::Audio) register_audio_player(player);
  return player;
}

void Shared::subscribe(const std::shared_ptr<live::Wake>& wake) {
  const std::lock_guard lock(subscriber_lock_);
  std::erase_if(subscribers_, [](const std::weak_ptr<live::Wake>& w) { return w.expired(); });
  if (!wake) return;
  const bool listed = std::ranges::any_of(subscribers_, [&](const std::weak_ptr<live::Wake>& w) {
    return !w.owner_before(wake) && !wake.owner_before(w);
  });
  if (!listed) subscribers_.push_back(wake);
}

void Shared::wake_subscribers() {
  std::vector<std::weak_ptr<live::Wake>> listed;
  {
    const std::lock_guard lock(subscriber_lock_);
    listed = subscribers_;
  }
  for (const auto& weak : listed) {
    if (const auto wake = weak.lock(); wake && wake->mark_pending()) wake->call();
  }
}

void Shared::set_on_change(std::function<void()> callback) {
  const std::lock_guard lock(change_lock_);
  on_change_ = callback ? std::make_shared<const std::function<void()>>(std::move(callback)) : nullptr;
  reported_generation_.reset();
}

void Shared::publish(bool wake) {
  std::uint64_t generation = 0;
  {
    const std::lock_guard lock(state_lock_);
    generation = playback_.generation;
  }
  std::shared_ptr<const std::function<void()>> callback;
  {
    const std::lock_guard lock(change_lock_);
    if (on_change_ && reported_generation_ != generation) {
      reported_generation_ = generation;
      callback = on_change_;
    }
  }
  if (callback) (*callback)();
  // Wakes are coalesced: the windows hear of a generation once.
  if (woken_generation_.exchange(generation) != generation && wake) wake_subscribers();
}

Snapshot Shared::snapshot() const {
  const std::lock_guard lock(state_lock_);
  const Playback& p = playback_;
  Snapshot s;
  s.kind = kind_;
  if (p.error) {
    s.status = Status::Failed;
    s.error = *p.error;
  } else if (!p.info) {
    s.status = Status::Loading;
  } else if (p.playing) {
    s.status = Status::Playing;
  } else if (p.ended) {
    s.status = Status::Ended;
  } else {
    s.status = Status::Ready;
  }
  s.time = p.position;
  s.duration = p.duration;
  s.size = p.size;
  s.rate = p.rate;
  s.looping = p.looping;
  s.muted = p.muted;
  return s;
}

bool needs_foreign(std::string_view source, MediaKind kind) {
  if (kind != MediaKind::Audio) return false;
  std::string_view name = source;
  if (const auto scheme = source.find("://"); scheme != std::string_view::npos) {
    name = source.substr(scheme + 3);
    const auto path = name.find('/');
    name = path == std::string_view::npos ? std::string_view{} : name.substr(path);
    name = name.substr(0, name.find_first_of("?#"));
  }
  name = name.substr(name.find_last_of('/') == std::string_view::npos ? 0 : name.find_last_of('/') + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
  const std::string extension = base::unicode::ascii_lower(name.substr(dot + 1));
  return extension == "ogg" || extension == "oga" || extension == "opus" || extension == "webm" ||
         extension == "mka" || extension == "mkv";
}

std::expected<Info, Error> Shared::open_and_probe() {
  const bool foreign_audio = needs_foreign(path_, kind_);
  std::optional<std::expected<Info, Error>> own;
  if (!foreign_audio) {
    own = decode::probe(path_, kind_, headers_);
    if (*own || kind_ != MediaKind::Audio) return *own;
  }
  // The decode runs once per player, strict for audio named as such, else lenient after the
  // player's own probe failed.
  const std::lock_guard decoding(decoded_lock_);
  if (!decoded_) {
    const bool url = path_.starts_with("http://") || path_.starts_with("https://");
    const foreign::MediaSource source{url ? foreign::MediaSource::Kind::Url : foreign::MediaSource::Kind::Path, path_};
    decoded_ = foreign::load(source, headers_, !foreign_audio);
  }
  if (const auto* wav = std::get_if<foreign::Wav>(&*decoded_)) return decode::probe(wav->path.string(), kind_);
  if (const auto* message = std::get_if<std::string>(&*decoded_)) {
    return std::unexpected(Error(ErrorKind::foreign_audio, *message));
  }
  if (own) return *own;
  return std::unexpected(Error(ErrorKind::no_track, "no Ogg or WebM audio"));
}

void Shared::ensure_info() {
  {
    const std::lock_guard lock(state_lock_);
    if (playback_.info || playback_.error) return;
  }
  auto info = open_and_probe();
  {
    const std::lock_guard lock(state_lock_);
    if (playback_.info || playback_.error) return;
    if (info) {
      store_info(playback_, *info);
    } else {
      store_error(playback_, info.error().message());
    }
  }
  publish(false);
}

void Shared::headless_step() {
  if (kind_ == MediaKind::Video || playback_enabled.load() || !headless.clock) return;
  bool playing = false;
  {
    const std::lock_guard lock(state_lock_);
    playing = playback_.playing;
  }
  if (playing) ensure_info();
  {
    const std::lock_guard lock(state_lock_);
    if (playback_.info) run_clock(playback_, *headless.clock);
  }
  publish(false);
}

void Shared::play(bool on) {
  const std::lock_guard lock(state_lock_);
  if (playback_.error) return;
  // Played again after its end, it starts over.
  if (on && playback_.ended) {
    playback_.position = 0.0;
    playback_.pending_seek = 0.0;
    playback_.ended = false;
  }
  if (playback_.playing != on) playback_.anchor.reset();
  playback_.playing = on;
}

void Shared::set_looping(bool on) {
  const std::lock_guard lock(state_lock_);
  playback_.looping = on;
}

void Shared::set_muted(bool on) {
  const std::lock_guard lock(state_lock_);
  playback_.muted = on;
}

void Shared::set_rate(float rate) {
  const std::lock_guard lock(state_lock_);
  if (!std::isfinite(rate) || rate < 0.0F) return;
  playback_.anchor.reset();
  playback_.rate = rate;
}

void Shared::seek(double seconds) {
  const std::lock_guard lock(state_lock_);
  if (!std::isfinite(seconds)) return;
  playback_.pending_seek = std::max(seconds, 0.0);
  playback_.ended = false;
}

bool Shared::virtual_pull(native_surface::NativeSurface& surface, double t) {
  ensure_info();
  const std::lock_guard platform(platform_lock_);
  std::unique_lock state(state_lock_);
  Playback& p = playback_;
  if (!p.info || p.error) return false;
  run_clock(p, t);
  const Info info = *p.info;
  const std::uint64_t i = frame_index(p.position, info);
  if (!p.last_frame || *p.last_frame != i) {
    state.unlock();
    const double time = std::min((static_cast<double>(i) + 0.5) * info.frame_duration, info.duration);
    // The file stays open from frame to frame.
    Platform& pf = *platform_;
    std::expected<decode::Frame, Error> frame = std::unexpected(Error(ErrorKind::undecodable, std::string()));
    if (!pf.generator) {
      auto opened = decode::Reader::open(path_, headers_);
      if (opened) {
        pf.generator = std::move(*opened);
      } else {
        frame = std::unexpected(std::move(opened.error()));
      }
    }
    if (pf.generator) frame = pf.generator->frame_at(time);
    state.lock();
    if (frame) {
      p.last_frame = i;
      ++p.frame_seq;
      if (auto pushed = show_frame(surface, frame->width, frame->height, frame->bgra, p.frame_seq); !pushed) {
        store_error(p, pushed.error().message());
      }
    } else {
      store_error(p, frame.error().message());
    }
  }
  return p.playing;
}

std::expected<void, Error> show_frame(native_surface::NativeSurface& surface, std::uint32_t width,
                                      std::uint32_t height, std::span<const std::uint8_t> bgra,
                                      std::uint64_t seq) {
  // Opaque BGRA rows in sRGB, as decoders give them.
  native_surface::BytesFrame frame;
  frame.plane0.assign(bgra.begin(), bgra.end());
  frame.width = width;
  frame.height = height;
  if (auto pushed = surface.push_bytes(std::move(frame), seq); !pushed) {
    return std::unexpected(Error(ErrorKind::surface, std::move(pushed.error())));
  }
  return {};
}

std::pair<std::uint64_t, bool> pull_frame(native_surface::NativeSurface& surface, FrameTime at,
                                          const std::shared_ptr<live::Wake>& wake) {
  const std::shared_ptr<Shared>& shared = surface.video();
  if (!shared) return {0, false};
  Shared& player = *shared;
  player.subscribe(wake);
  // An audio player never asks paint for frames: on the host clock its ticker drives it.
  if (player.kind_ == MediaKind::Audio) {
    if (at.virtual_seconds) {
      player.ensure_info();
    } else {
      start_audio_now(shared);
    }
    const std::lock_guard lock(player.state_lock_);
    return {player.playback_.generation, false};
  }
  const bool keep_going =
      at.virtual_seconds ? player.virtual_pull(surface, *at.virtual_seconds) : player.host_pull(surface, at.host_instant);
  std::uint64_t generation = 0;
  bool failed = false;
  {
    const std::lock_guard state(player.state_lock_);
    Playback& p = player.playback_;
    if (p.error && !p.placeholder_shown) {
      p.placeholder_shown = true;
      std::vector<std::uint8_t> grey(std::size_t{kPlaceholderWidth} * kPlaceholderHeight * 4, 0x46);
      for (std::size_t i = 3; i < grey.size(); i += 4) grey[i] = 0xFF;
      (void)show_frame(surface, kPlaceholderWidth, kPlaceholderHeight, grey, ~std::uint64_t{0});
    }
    generation = p.generation;
    failed = p.error.has_value();
  }
  player.publish(false);
  return {generation, keep_going && !failed};
}

std::uint64_t Shared::generation() const {
  const std::lock_guard lock(state_lock_);
  return playback_.generation;
}

std::uint64_t fold_generation(std::uint64_t signature, std::uint64_t generation,
                              const native_surface::NativeSurface& surface) {
  const auto identity = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&surface));
  return signature + std::rotr((generation ^ std::rotr(identity, 32)) * 0x9E3779B97F4A7C15ULL, 33);
}

std::uint64_t fold_unpulled(std::uint64_t signature, const native_surface::NativeSurface& surface) {
  if (!surface.video()) return signature;
  return fold_generation(signature, surface.video()->generation(), surface);
}

void headless_reset() { headless.clock = 0.0; }

void headless_frame(double seconds) {
  if (playback_enabled.load()) return;
  headless.clock = seconds;
  std::vector<std::shared_ptr<Shared>> live;
  std::erase_if(headless.players, [&](const std::weak_ptr<Shared>& weak) {
    auto player = weak.lock();
    if (!player) return true;
    live.push_back(std::move(player));
    return false;
  });
  for (const auto& player : live) player->headless_step();
}

std::optional<double> headless_clock() { return headless.clock; }

void enable_playback() {
  if (playback_enabled.exchange(true)) return;
  // Audio made before the switch: its probe, then its ticks on the main thread.
  for (const auto& player : live_audio_players()) {
    player->request_poster_if_loading();
    queue_start_audio(player);
  }
}

bool playback_is_enabled() { return playback_enabled.load(); }

}  // namespace kivra::video
