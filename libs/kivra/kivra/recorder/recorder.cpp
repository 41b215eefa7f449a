#include "kivra/recorder/recorder.hpp"

#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "base/file.hpp"
#include "base/wav.hpp"
#include "base/panic.hpp"
#include "base/pcm16.hpp"
#include "base/sat_cast.hpp"
#include "kivra/recorder/shared.hpp"

namespace kivra::recorder {

thread_local bool DROP_DISCONNECTS = false;

namespace {

constexpr double kEpsilon = 1e-9;
constexpr double kFloorDb = -160;
constexpr double kAttack = 0.03;
constexpr double kRelease = 0.3;
constexpr double kCatchUpSeconds = 10;

// The recorders registered on this thread, and the thread's headless frame time.
thread_local std::vector<std::weak_ptr<Shared>> registry;
thread_local std::optional<double> headless_time;

double process_seconds() {
  static const auto origin = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
}

std::uint64_t frames_at(double seconds, std::uint32_t rate) {
  return base::sat_cast<std::uint64_t>(std::trunc((seconds + kEpsilon) * rate));
}


}  // namespace

float sample(const HeadlessInput& in, std::uint64_t n, std::uint32_t rate) {
  const double t = static_cast<double>(n) / rate;
  constexpr double tau = 2 * std::numbers::pi;
  double value = 0;
  if (std::holds_alternative<input::TestTone>(in)) {
    value = std::sin(tau * 220 * t) * (0.5 - 0.5 * std::cos(tau * t / 1.6)) * 0.3;
  } else if (const auto* sine = std::get_if<input::Sine>(&in)) {
    value = sine->amplitude * std::sin(tau * sine->frequency * t);
  } else if (const auto* clip = std::get_if<input::Clip>(&in)) {
    if (clip->samples && !clip->samples->empty()) value = (*clip->samples)[n % clip->samples->size()];
  }
  const auto f = static_cast<float>(value);
  return std::isfinite(f) ? f : 0.0F;
}

void Meters::meter(std::span<const float> samples, std::uint32_t rate) {
  if (samples.empty()) return;
  const double d = static_cast<double>(samples.size()) / rate;
  double peak = 0;
  double sum = 0;
  for (float s : samples) {
    peak = std::max(peak, static_cast<double>(std::fabs(s)));
    sum += static_cast<double>(s) * s;
  }
  double ms = sum / static_cast<double>(samples.size());
  if (!std::isfinite(ms)) ms = 0;
  const double tau = ms > mean_square ? kAttack : kRelease;
  mean_square += (ms - mean_square) * (1 - std::exp(-d / tau));
  const double fresh = peak > 0 && std::isfinite(peak) ? std::max(20 * std::log10(peak), kFloorDb) : kFloorDb;
  peak_db = std::max(std::max(fresh, peak_db - 20 * d), kFloorDb);
}

std::pair<float, float> Meters::levels() const {
  const double ms_db = mean_square > 0 ? std::clamp(10 * std::log10(mean_square), kFloorDb, 0.0) : kFloorDb;
  const double peak = std::clamp(peak_db, kFloorDb, 0.0);
  return {static_cast<float>(ms_db), static_cast<float>(peak)};
}

Shared::Shared(State initial) : state(std::move(initial)) {}

Shared::~Shared() {
  State& s = state;
  if (s.status.kind == Status::Kind::recording) clock_update(s);
  const End end = std::exchange(s.end, Finished{});
  const bool live = s.status.kind == Status::Kind::recording || s.status.kind == Status::Kind::stopping;
  if (!std::holds_alternative<Finished>(end) && live) {
    const auto* ends = std::get_if<Ends>(&end);
    const double seconds = ends ? std::min(s.elapsed, ends->at) : s.elapsed;
    (void)write_wav(s.path, s.input, s.sample_rate, frames_at(seconds, s.sample_rate));
  }
  if (auto capture = std::exchange(s.capture, std::nullopt)) {
    if (!DROP_DISCONNECTS) (void)request_stop(*capture);
  }
}

void Shared::clock_update(State& s) {
  double now = 0;
  if (s.headless_clock) {
    if (!headless_time) return;
    now = *headless_time;
  } else {
    now = process_seconds();
  }
  if (!s.anchor || now < s.anchor->clock) {
    s.anchor = Anchor{now, s.elapsed};
  } else {
    s.elapsed = now - s.anchor->clock + s.anchor->elapsed;
  }
}

void Shared::reanchor() {
  std::lock_guard lock(mutex);
  if (state.status.kind == Status::Kind::recording) clock_update(state);
  if (state.status.kind == Status::Kind::recording || state.anchor) state.anchor = Anchor{0, state.elapsed};
}

bool Shared::finalise(State& s, double end) {
  s.elapsed = end;
  s.anchor.reset();
  s.end = Finished{};
  const std::uint64_t frames = frames_at(end, s.sample_rate);
  Status next;
  if (auto written = write_wav(s.path, s.input, s.sample_rate, frames)) {
    s.written = WrittenFile{s.path, static_cast<double>(frames) / s.sample_rate};
    next = Status{Status::Kind::interrupted, "the microphone went away"};
  } else {
    next = Status{Status::Kind::failed, written.error()};
  }
  const bool changed = s.status != next;
  if (changed) {
    s.status = std::move(next);
    ++s.revision;
  }
  s.meters = Meters{};
  meters_.store(std::bit_cast<std::uint32_t>(static_cast<float>(kFloorDb)) |
                    (std::uint64_t{std::bit_cast<std::uint32_t>(static_cast<float>(kFloorDb))} << 32),
                std::memory_order_release);
  level_.set(0.0F);
  return changed;
}

void Shared::publish(const State& s) {
  const auto [ms_db, peak_db] = s.meters.levels();
  meters_.store(std::bit_cast<std::uint32_t>(ms_db) | (std::uint64_t{std::bit_cast<std::uint32_t>(peak_db)} << 32),
                std::memory_order_release);
  level_.set(std::clamp((ms_db + 60.0F) / 60.0F, 0.0F, 1.0F));
}

void Shared::step() {
  bool woke = false;
  {
    std::lock_guard lock(mutex);
    State& s = state;
    if (s.status.kind != Status::Kind::recording) return;
    clock_update(s);
    if (const auto* ends = std::get_if<Ends>(&s.end); ends && s.elapsed + kEpsilon >= ends->at) {
      woke = finalise(s, ends->at);
    } else {
      const std::uint64_t rate = s.sample_rate;
      const std::uint64_t total = frames_at(s.elapsed, s.sample_rate);
      const std::uint64_t chunk = std::max<std::uint64_t>(rate / 100, 1);
      const std::uint64_t window = base::sat_cast<std::uint64_t>(kCatchUpSeconds * static_cast<double>(rate));
      const std::uint64_t floor = total >= window ? (total - window) / chunk * chunk : 0;
      s.position = std::max(s.position, floor);
      std::vector<float> samples(chunk);
      while (s.position + chunk <= total) {
        for (std::uint64_t i = 0; i < chunk; ++i) samples[i] = sample(s.input, s.position + i, s.sample_rate);
        s.meters.meter(samples, s.sample_rate);
        s.position += chunk;
        s.metered += chunk;
      }
      publish(s);
    }
  }
  if (woke) wake();
}

std::pair<float, float> Shared::meters() const {
  const std::uint64_t word = meters_.load(std::memory_order_acquire);
  return {std::bit_cast<float>(static_cast<std::uint32_t>(word)), std::bit_cast<float>(static_cast<std::uint32_t>(word >> 32))};
}

void Shared::set_waker(std::function<void()> waker) {
  std::uint64_t revision = 0;
  {
    std::lock_guard lock(mutex);
    revision = state.revision;
  }
  std::lock_guard lock(waker_mutex_);
  waker_ = std::move(waker);
  waker_revision_ = revision;
}

void Shared::wake() {
  std::uint64_t revision = 0;
  {
    std::lock_guard lock(mutex);
    revision = state.revision;
  }
  std::function<void()> callback;
  {
    std::lock_guard lock(waker_mutex_);
    if (!waker_ || waker_revision_ == revision) return;
    waker_revision_ = revision;
    callback = waker_;
  }
  callback();
}

std::shared_ptr<Shared> start(std::filesystem::path path, std::uint32_t sample_rate, HeadlessInput input,
                              std::optional<double> end, bool headless_clock) {
  Shared::State s;
  s.path = std::move(path);
  s.sample_rate = std::max<std::uint32_t>(sample_rate, 1);
  s.input = std::move(input);
  if (end) s.end = Ends{*end};
  s.headless_clock = headless_clock;
  auto shared = std::make_shared<Shared>(std::move(s));
  {
    // The clock is anchored where the recording starts.
    std::lock_guard lock(shared->mutex);
    if (headless_clock && headless_time) {
      shared->state.anchor = Shared::Anchor{*headless_time, 0};
    } else if (!headless_clock) {
      shared->state.anchor = Shared::Anchor{process_seconds(), 0};
    }
  }
  registry.push_back(shared);
  return shared;
}

void headless_reset() {
  for (const auto& weak : registry) {
    if (auto shared = weak.lock()) shared->reanchor();
  }
  headless_time = 0.0;
}

void headless_frame(double time) {
  headless_time = time;
  std::erase_if(registry, [](const std::weak_ptr<Shared>& weak) { return weak.expired(); });
  // A recorder's waker may start or drop recorders; step a copy of the list.
  const auto live = registry;
  for (const auto& weak : live) {
    if (auto shared = weak.lock()) shared->step();
  }
}

std::expected<void, std::string> write_wav(const std::filesystem::path& path, const HeadlessInput& input,
                                           std::uint32_t sample_rate, std::uint64_t frames) {
  if (frames > (std::uint64_t{4'294'967'260} - 1) / 2) return std::unexpected("the recording is too long for a WAV file");
  auto failed = [&](const std::error_code& code) {
    return std::unexpected("couldn't write " + path.string() + ": " + code.message());
  };
  auto fd = base::file::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!fd) return failed(fd.error().code());
  auto writer = base::wav::Writer::open(std::move(*fd), base::wav::Format{sample_rate, 1});
  const auto refused = [&](const base::Report& why) { return std::unexpected("couldn't write " + path.string() + ": " + why.alternate()); };
  if (!writer) return refused(writer.error());
  std::vector<std::int16_t> block;
  block.reserve(4096);
  for (std::uint64_t n = 0; n < frames; ++n) {
    block.push_back(base::pcm16::from_float(sample(input, n, sample_rate)));
    if (block.size() == 4096 || n + 1 == frames) {
      if (auto wrote = writer->write(block); !wrote) return refused(wrote.error());
      block.clear();
    }
  }
  if (auto done = writer->finish(); !done) return refused(done.error());
  return {};
}

std::expected<void, std::string> request_stop(CommandSender& sender, std::chrono::milliseconds wait) {
  auto [reply, replies] = base::channel<StopReply>(1);
  if (!sender.send(StopCommand{std::move(reply)})) return std::unexpected("the recording already ended");
  auto answer = replies.recv_timeout(wait);
  if (!answer) return std::unexpected("the recorder didn't stop");
  return *answer;
}

}  // namespace kivra::recorder
