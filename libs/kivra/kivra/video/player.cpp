// The real-time side of a player on the host clock: made lazily when the element plays, it
// waits for its decoder to be ready (30 s at most), hands it the element's mute, seeks and rate,
// follows the position, the end and the loop, and keeps at most four paused players alive.
// Audio players have no frames to pull: a 50 ms ticker drives them on the main thread. Before
// the first play, a poster worker probes the media and decodes the frame at the element's
// position.

#include <algorithm>
#include <cmath>
#include <thread>

#include "base/thread.hpp"
#include "kivra/gpu/process_state.hpp"
#include "kivra/video/decode.hpp"
#include "kivra/video/native_surface.hpp"
#include "kivra/video/player.hpp"

namespace kivra::video {

std::atomic<bool> ticking{false};

std::atomic<bool> ticker_alive{false};

namespace {

using namespace std::chrono_literals;

// Paused, ready players that still own a decoder, oldest first.
std::mutex idle_lock;
std::vector<std::weak_ptr<Shared>> idle_players;

// The audio players the ticker drives.
std::mutex audio_lock;
std::vector<std::weak_ptr<Shared>> audio_players;

void drop_player(Platform& pf) {
  // The decoder's thread is joined; the sound output closes first.
  pf.player.reset();
}

void idle_remove(const Shared* self) {
  const std::lock_guard lock(idle_lock);
  std::erase_if(idle_players, [&](const std::weak_ptr<Shared>& weak) {
    const auto player = weak.lock();
    return !player || player.get() == self;
  });
}

void start_audio(const std::shared_ptr<Shared>& shared);

void main_tick() {
  std::vector<std::shared_ptr<Shared>> live;
  {
    const std::lock_guard lock(audio_lock);
    std::erase_if(audio_players, [&](const std::weak_ptr<Shared>& weak) {
      auto player = weak.lock();
      if (!player) return true;
      live.push_back(std::move(player));
      return false;
    });
  }
  if (live.empty()) {
    ticking.store(false, std::memory_order_release);
    return;
  }
  bool keep = false;
  for (const auto& player : live) {
    keep = player->tick() || keep;
    player->publish(true);
  }
  ticking.store(keep, std::memory_order_release);
}

void ticker() {
  while (true) {
    std::this_thread::sleep_for(50ms);
    while (ticking.load(std::memory_order_acquire)) {
      const auto on_main = host::installed().on_main;
      // Without a main-thread queue (the host was taken away) no tick could run.
      if (!on_main) {
        ticking.store(false, std::memory_order_release);
        break;
      }
      on_main(main_tick);
      std::this_thread::sleep_for(50ms);
    }
    ticker_alive.store(false, std::memory_order_release);
    // A player that started ticking while this thread was on its way out keeps it.
    if (ticking.load(std::memory_order_acquire) && !ticker_alive.exchange(true)) continue;
    return;
  }
}

void start_ticking() {
  ticking.store(true, std::memory_order_release);
  if (ticker_alive.exchange(true)) return;
  auto thread = base::spawn("kivra-audio-tick", [] { ticker(); });
  thread.detach();
}

void start_audio(const std::shared_ptr<Shared>& shared) {
  if (shared->tick() && host::installed().on_main) start_ticking();
  shared->publish(true);
}

}  // namespace

void register_audio_player(const std::shared_ptr<Shared>& player) {
  const std::lock_guard lock(audio_lock);
  audio_players.push_back(player);
}

std::vector<std::shared_ptr<Shared>> live_audio_players() {
  std::vector<std::shared_ptr<Shared>> live;
  const std::lock_guard lock(audio_lock);
  for (const auto& weak : audio_players) {
    if (auto player = weak.lock()) live.push_back(std::move(player));
  }
  return live;
}

void queue_start_audio(const std::shared_ptr<Shared>& shared) {
  const auto on_main = host::installed().on_main;
  if (!on_main) return;
  on_main([weak = std::weak_ptr<Shared>(shared)] {
    if (auto player = weak.lock()) start_audio(player);
  });
}

void start_audio_now(const std::shared_ptr<Shared>& shared) { start_audio(shared); }

bool audio_ticker_running() { return ticker_alive.load(std::memory_order_acquire); }

// The poster worker: one thread per player at a time, serving the newest time asked for.
struct PosterWork {
  static void request(Shared& shared, Platform& pf, double at) {
    pf.poster_requested = true;
    const std::shared_ptr<Posters> posters = pf.posters;
    {
      const std::lock_guard lock(posters->lock);
      posters->wanted = at;
      if (posters->running) return;
      posters->running = true;
    }
    auto thread = base::spawn("kivra-media-poster", [weak = shared.weak_from_this(), posters] { run(weak, posters); });
    thread.detach();
  }

  static void run(const std::weak_ptr<Shared>& weak, const std::shared_ptr<Posters>& posters) {
    std::optional<Info> probed;
    // Kept open for every later time of this run: scrubbing re-decodes only the frame.
    std::optional<decode::Reader> reader;
    while (true) {
      std::optional<double> wanted;
      {
        const std::lock_guard lock(posters->lock);
        wanted = std::exchange(posters->wanted, std::nullopt);
        if (!wanted) {
          posters->running = false;
          return;
        }
      }
      auto shared = weak.lock();
      if (!shared) return;
      // The probe serves every later time of this run; a failed one is tried again next time.
      Posters::Result result;
      if (!probed) {
        auto info = shared->open_and_probe();
        if (info) {
          probed = *info;
        } else {
          result = Posters::Failed{info.error().message()};
        }
      }
      if (probed && shared->kind_ == MediaKind::Video) {
        const std::uint64_t i = frame_index(*wanted, *probed);
        const double time = std::min((static_cast<double>(i) + 0.5) * probed->frame_duration, probed->duration);
        if (!reader) {
          auto opened = decode::Reader::open(shared->path_, shared->headers_);
          if (opened) {
            reader = std::move(*opened);
          } else {
            result = Posters::Failed{opened.error().message()};
          }
        }
        if (reader) {
          auto frame = reader->frame_at(time, 1920);
          result = frame ? Posters::Result(std::move(*frame))
                         : Posters::Result(Posters::Failed{frame.error().message()});
        }
      } else if (probed) {
        result = Posters::NoFrame{};
      }
      {
        const std::lock_guard lock(posters->lock);
        posters->result = std::move(result);
        posters->info = probed;
      }
      if (shared->kind_ == MediaKind::Video) {
        shared->wake_subscribers();
      } else {
        queue_start_audio(shared);
      }
    }
  }
};

namespace {

// Takes the worker's newest result into the player; a frame goes into the surface only while the
// element shows its poster and has no player.
void apply_poster(Platform& pf, Playback& p, native_surface::NativeSurface* surface) {
  Posters::Result result;
  std::optional<Info> info;
  {
    const std::lock_guard lock(pf.posters->lock);
    result = std::exchange(pf.posters->result, Posters::Result{});
    info = pf.posters->info;
  }
  if (std::holds_alternative<std::monostate>(result)) return;
  if (const auto* failed = std::get_if<Posters::Failed>(&result)) {
    store_error(p, failed->message);
    return;
  }
  if (!p.info && !p.error && info) store_info(p, *info);
  const auto* frame = std::get_if<decode::Frame>(&result);
  if (frame == nullptr || surface == nullptr || pf.player || !pf.show_poster) return;
  ++p.frame_seq;
  if (auto pushed = show_frame(*surface, frame->width, frame->height, frame->bgra, p.frame_seq); !pushed) {
    store_error(p, pushed.error().message());
  }
}

// Follows the decoder's loading: ready gives the info (when nothing gave it yet) and opens the
// sound output; a failure or 30 s of loading is the player's error. False when the player went.
bool check_ready(Platform& pf, Playback& p, MediaKind kind, Instant now) {
  RealTime& rt = *pf.player;
  if (rt.ready) return true;
  switch (rt.decoder->state()) {
    case play::Decoder::State::Ready: break;
    case play::Decoder::State::Failed: {
      const std::string message = rt.decoder->error();
      store_error(p, message.empty() ? "playback failed" : message);
      drop_player(pf);
      return false;
    }
    case play::Decoder::State::Loading:
      if (now - rt.created > kLoadTimeout) {
        store_error(p, "timed out loading after " + std::to_string(kLoadTimeout.count()) + " s");
        drop_player(pf);
        return false;
      }
      return true;
  }
  rt.ready = true;
  if (!p.info && !p.error) store_info(p, rt.decoder->info());
  if (p.duration) rt.anchor_position = std::min(rt.anchor_position, *p.duration);
  rt.anchor_at = now;
  if (const auto format = rt.decoder->audio_format(); format && host::installed().open_audio) {
    play::Decoder* decoder = rt.decoder.get();
    auto output = host::installed().open_audio(
        "Media playback", *format, [decoder](std::span<float> frames, unsigned channels) { decoder->render(frames, channels); });
    if (output) {
      rt.output = std::move(*output);
    } else if (kind == MediaKind::Audio) {
      store_error(p, "the sound output is unavailable: " + output.error().message());
      drop_player(pf);
      return false;
    }
    // A video whose sound can't be heard still plays, silent.
  }
  return true;
}

// Hands the element's mute, seek and rate to the player.
void apply(Platform& pf, Playback& p, Instant now) {
  RealTime& rt = *pf.player;
  rt.applied_muted = p.muted;
  if (!rt.ready) return;
  const float wanted_rate = p.playing ? p.rate : 0.0F;
  if (auto seek = std::exchange(p.pending_seek, std::nullopt)) {
    const double s = p.duration ? std::min(*seek, *p.duration) : *seek;
    const bool shown = !p.playing && p.info && rt.last_frame_time &&
                       frame_index(*rt.last_frame_time, *p.info) == frame_index(s, *p.info);
    // A paused seek inside the frame on screen needs no new frame.
    if (!shown) {
      rt.decoder->seek(s);
      rt.seek_started = now;
      rt.seek_target = s;
    }
    rt.anchor_at = now;
    rt.anchor_position = s;
    p.position = s;
  }
  if (rt.applied_rate != wanted_rate) {
    rt.anchor_position = rt.clock(now);
    rt.anchor_at = now;
    rt.applied_rate = wanted_rate;
  }
  rt.decoder->set_audio(rt.applied_rate > 0.0F, rt.applied_muted, rt.clock(now));
}

// Follows the position; a playing player at its end loops or ends.
void update_position(Platform& pf, Playback& p, Instant now, bool has_item) {
  RealTime& rt = *pf.player;
  const double c = rt.clock(now);
  if (!has_item && rt.seek_started && std::fabs(c - rt.seek_target) < 0.25) rt.seek_started.reset();
  const double frame_length = p.info ? p.info->frame_duration : 1.0 / 30.0;
  // The media ran out before its stated duration.
  const bool stopped = rt.applied_rate > 0.0F && rt.decoder->drained() &&
                       c >= rt.last_frame_time.value_or(0.0) + frame_length;
  bool at_end = false;
  if (!rt.seek_started) {
    at_end = p.duration && c >= *p.duration - 0.001;
    double position = std::max(c, 0.0);
    if (p.duration) position = std::min(position, *p.duration);
    p.position = position;
  }
  if (p.playing && (stopped || at_end)) {
    if (p.looping) {
      p.position = 0.0;
      rt.decoder->seek(0.0);
      rt.anchor_at = now;
      rt.anchor_position = 0.0;
      rt.applied_rate = p.rate;
      rt.seek_started = now;
      rt.seek_target = 0.0;
      rt.last_frame_time.reset();
      ++p.generation;
    } else {
      p.playing = false;
      p.ended = true;
      ++p.generation;
      rt.applied_rate = 0.0F;
      rt.anchor_at = now;
      rt.anchor_position = p.position;
    }
    rt.decoder->set_audio(rt.applied_rate > 0.0F, rt.applied_muted, rt.clock(now));
  }
  if (!p.playing && rt.applied_rate != 0.0F) {
    rt.anchor_position = rt.clock(now);
    rt.anchor_at = now;
    rt.applied_rate = 0.0F;
    rt.decoder->set_audio(false, rt.applied_muted, rt.anchor_position);
  }
}

}  // namespace

namespace {

// Makes the player when there is none; false when none could be made (yet). An audio player gets
// one only after its probe, which the poster worker runs.
bool create_player(Shared& shared, Platform& pf, Playback& p, Instant now, const std::string& path) {
  if (pf.player) return true;
  if (shared.kind() == MediaKind::Audio && !p.info && !p.error) {
    if (!pf.poster_requested) PosterWork::request(shared, pf, 0.0);
    return false;
  }
  // A player made again (after an eviction) starts where the element is.
  double start = std::exchange(p.pending_seek, std::nullopt).value_or(p.position);
  if (p.duration) start = std::min(start, *p.duration);
  p.position = start;
  auto rt = std::make_unique<RealTime>();
  rt->decoder = std::make_unique<play::Decoder>(path, shared.kind(), start, shared.headers());
  rt->created = now;
  rt->anchor_at = now;
  rt->anchor_position = start;
  rt->seek_started = now;  // until the first frame shows
  rt->seek_target = start;
  pf.player = std::move(rt);
  pf.poster_requested = true;
  pf.show_poster = false;
  return true;
}

}  // namespace

// The end of a pull or tick: a seek waits 2 s at most; a paused, settled player joins the idle
// list, whose oldest past four let their decoders go.
static bool finish(Shared& self, Platform& pf, Playback& p, Instant now, std::unique_lock<std::mutex>& platform,
                   std::unique_lock<std::mutex>& state) {
  RealTime& rt = *pf.player;
  if (rt.seek_started && now - *rt.seek_started > kSeekTimeout) rt.seek_started.reset();
  const bool keep = p.playing || rt.seek_started || !rt.ready;
  state.unlock();
  platform.unlock();
  if (keep) {
    idle_remove(&self);
    return true;
  }
  std::vector<std::shared_ptr<Shared>> evicted;
  {
    const std::lock_guard lock(idle_lock);
    std::vector<std::shared_ptr<Shared>> kept;
    for (const auto& weak : idle_players) {
      auto player = weak.lock();
      if (!player) continue;
      if (player.get() != &self && !player->paused_now()) continue;
      kept.push_back(std::move(player));
    }
    if (std::ranges::none_of(kept, [&](const auto& player) { return player.get() == &self; })) {
      kept.push_back(self.shared_from_this());
    }
    while (kept.size() > kIdlePlayers) {
      evicted.push_back(std::move(kept.front()));
      kept.erase(kept.begin());
    }
    idle_players.assign(kept.begin(), kept.end());
  }
  for (const auto& player : evicted) player->evict();
  return false;
}

void Shared::evict() {
  std::unique_ptr<RealTime> taken;
  {
    const std::lock_guard lock(platform_lock_);
    taken = std::move(platform_->player);
    // A video evicted before it showed a frame asks for its poster again.
    if (taken && kind_ == MediaKind::Video && !taken->last_frame_time) platform_->poster_requested = false;
  }
}

bool Shared::paused_now() const {
  const std::unique_lock state(state_lock_, std::try_to_lock);
  return state.owns_lock() && !playback_.playing;
}

bool Shared::has_player() const {
  const std::lock_guard lock(platform_lock_);
  return platform_->player != nullptr;
}

float Shared::applied_rate() const {
  const std::lock_guard lock(platform_lock_);
  return platform_->player ? platform_->player->applied_rate : 0.0F;
}

void Shared::request_poster_if_loading() {
  const std::lock_guard platform(platform_lock_);
  bool loading = false;
  {
    const std::lock_guard state(state_lock_);
    loading = !playback_.info && !playback_.error;
  }
  if (loading && !platform_->poster_requested) PosterWork::request(*this, *platform_, 0.0);
}

bool Shared::host_pull(native_surface::NativeSurface& surface, Instant at) {
  const std::string& path = path_;  // a video is never heard through a decoded WAV
  std::unique_lock platform(platform_lock_);
  std::unique_lock state(state_lock_);
  Platform& pf = *platform_;
  Playback& p = playback_;
  apply_poster(pf, p, &surface);
  if (p.error) {
    drop_player(pf);
    return false;
  }
  if (!host::on_main_thread()) return false;
  if (!pf.player && !p.playing) {
    // Not played yet, or evicted: the poster at the element's position (a seek moves it).
    const auto seek = std::exchange(p.pending_seek, std::nullopt);
    if (seek || !pf.poster_requested) {
      if (seek) p.position = p.duration ? std::min(*seek, *p.duration) : *seek;
      const double wanted = p.position;
      pf.show_poster = true;
      state.unlock();
      PosterWork::request(*this, pf, wanted);
    }
    return false;
  }
  const bool made = !pf.player;
  if (!create_player(*this, pf, p, at, path)) return false;
  if (made) idle_remove(this);
  if (!check_ready(pf, p, kind_, at)) return false;
  apply(pf, p, at);
  RealTime& rt = *pf.player;
  if (!rt.ready) return finish(*this, pf, p, at, platform, state);
  if (auto frame = rt.decoder->take_due(rt.clock(at))) {
    ++p.frame_seq;
    if (auto pushed = show_frame(surface, frame->width, frame->height, frame->bgra, p.frame_seq); !pushed) {
      store_error(p, pushed.error().message());
      drop_player(pf);
      return false;
    }
    rt.last_frame_time = frame->time;
    rt.seek_started.reset();  // the seek's frame is on screen
  }
  update_position(pf, p, at, true);
  return finish(*this, pf, p, at, platform, state);
}

bool Shared::tick(Instant now) {
  if (!host::on_main_thread()) return false;
  std::unique_lock platform(platform_lock_, std::try_to_lock);
  if (!platform.owns_lock()) return true;  // the next tick tries again
  // The decoded WAV of Ogg and WebM audio; a decode still running makes the next tick try again.
  std::string path = path_;
  {
    const std::unique_lock decoded(decoded_lock_, std::try_to_lock);
    if (!decoded.owns_lock()) return true;
    if (decoded_) {
      if (const auto* wav = std::get_if<foreign::Wav>(&*decoded_)) path = wav->path.string();
    }
  }
  std::unique_lock state(state_lock_);
  Platform& pf = *platform_;
  Playback& p = playback_;
  apply_poster(pf, p, nullptr);
  if (p.error) {
    drop_player(pf);
    return false;
  }
  if (!pf.player && !p.playing) return false;
  if (!create_player(*this, pf, p, now, path)) return false;
  if (!check_ready(pf, p, kind_, now)) return false;
  apply(pf, p, now);
  if (!pf.player->ready) return true;
  update_position(pf, p, now, false);
  return finish(*this, pf, p, now, platform, state);
}

}  // namespace kivra::video
