#include "kivra/frame/present_time.hpp"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <cmath>

#include "base/json_tree.hpp"
#include "kivra/gpu/vk/host_present.hpp"
#include "kivra/gpu/vk/surface.hpp"

namespace kivra::frame::present_time {

namespace {

// Observes the surface's presents through `log`; the answer takes the log away again while the
// surface lives.
template <typename WindowSurface>
std::function<void()> observe(WindowSurface& surface, std::shared_ptr<Log> log) {
  surface.observe_presents(std::move(log));
  return [state = std::weak_ptr(surface.state)] {
    if (auto held = state.lock()) {
      WindowSurface again;
      again.state = std::move(held);
      again.observe_presents(nullptr);
    }
  };
}

}  // namespace

LayerHook LayerHook::attach(gpu::vk::Surface& surface, std::shared_ptr<Log> log) {
  return LayerHook(observe(surface, std::move(log)));
}

LayerHook LayerHook::attach(gpu::vk::HostPresentSurface& surface, std::shared_ptr<Log> log) {
  return LayerHook(observe(surface, std::move(log)));
}

LayerHook& LayerHook::operator=(LayerHook&& other) noexcept {
  if (this != &other) {
    if (detach_) detach_();
    detach_ = std::exchange(other.detach_, nullptr);
  }
  return *this;
}

LayerHook::~LayerHook() {
  if (detach_) detach_();
}

double media_time() { return gpu::monotonic_seconds(); }

std::uint64_t Log::handed_out() {
  const std::uint64_t id = seq_.fetch_add(1, std::memory_order_acq_rel) + 1;
  acquired_.store(id, std::memory_order_release);
  return id;
}

std::optional<std::uint64_t> Log::acquired() {
  const std::uint64_t id = acquired_.exchange(0, std::memory_order_acq_rel);
  if (id == 0) return std::nullopt;
  return id;
}

void Log::set_waker(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  waker_ = std::move(waker);
}

void Log::presented(std::uint64_t id, double seconds) {
  std::function<void()> waker;
  {
    std::lock_guard lock(mutex_);
    if (!skip_times_) presents_.emplace_back(id, seconds);
    if (seconds > 0.0 && wake_.load(std::memory_order_acquire)) waker = waker_;
  }
  if (seconds <= 0.0) return;
  std::uint64_t seen = latest_.load(std::memory_order_acquire);
  while (seen < id && !latest_.compare_exchange_weak(seen, id, std::memory_order_acq_rel)) {
  }
  if (waker) waker();
}

void Log::take(Taken& out) {
  std::lock_guard lock(mutex_);
  if (presents_.empty()) return;
  // Both clocks are read once for the batch: the media time is placed on the steady clock.
  const Instant now = std::chrono::steady_clock::now();
  const double media = media_time();
  for (const auto& [id, t] : presents_) {
    if (t <= 0.0) {
      out.emplace_back(id, std::nullopt);
      continue;
    }
    const auto offset = std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(t - media));
    // A time so far back that the clock cannot hold it counts as now.
    const bool underflows = offset.count() < 0 && now.time_since_epoch() < -offset;
    out.emplace_back(id, underflows ? now : now + offset);
  }
  presents_.clear();
}

double ms_since(Instant from, Instant to) {
  const double seconds = std::chrono::duration<double>(to - from).count();
  return std::round(seconds * 1000.0 * 1000.0) / 1000.0;
}

std::string number(double value) {
  std::string text = base::json::format_double(value);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

void Presents::queue(PendingLine line) {
  for (auto& queued : pending_) ++queued.waited;
  line.waited = 0;
  pending_.push_back(std::move(line));
}

void Presents::poll() {
  source_->take(taken_);
  for (const auto& [id, at] : taken_) {
    const auto line = std::find_if(pending_.begin(), pending_.end(), [&](const PendingLine& l) { return l.id == id; });
    if (line == pending_.end()) continue;  // its line was written already
    if (!at) {
      line->state = PendingLine::State::untimed;
    } else {
      line->present_ms = ms_since(origin_, *at);
      line->state = PendingLine::State::presented;
    }
  }
  taken_.clear();
}

std::string Presents::finish(const PendingLine& line) {
  std::string out = line.line;
  if (!line.continues) last_present_ms_.reset();
  if (!line.id || line.state == PendingLine::State::waiting) {
    last_present_ms_.reset();
  } else if (line.state == PendingLine::State::presented) {
    out += ",\"present_ms\":" + number(line.present_ms);
    if (last_present_ms_) {
      out += ",\"present_dt_ms\":" + number(std::round((line.present_ms - *last_present_ms_) * 1000.0) / 1000.0);
    }
    last_present_ms_ = line.present_ms;
  } else {
    out += ",\"present_ms\":null";
    last_present_ms_.reset();
  }
  out += "}";
  return out;
}

void Presents::flush(const std::function<void(const std::string&)>& sink, bool all) {
  while (!pending_.empty()) {
    const PendingLine& front = pending_.front();
    if (!all && front.id && front.state == PendingLine::State::waiting && front.waited < 32) break;
    sink(finish(front) + "\n");
    pending_.pop_front();
  }
}

std::optional<Triple> percentiles(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
  const std::size_t n = values.size();
  const auto at = [&](double q) {
    const auto index = static_cast<std::size_t>(std::ceil(q * static_cast<double>(n)));
    return values[std::min(index, n) - 1];
  };
  return Triple{at(0.5), at(0.95), values.back()};
}

std::string Summary::text() const {
  const auto triple = [](const std::optional<Triple>& t) {
    return t ? fmt::format("p50 {:.2f} p95 {:.2f} max {:.2f} ms", t->p50, t->p95, t->max) : std::string("none");
  };
  return fmt::format(
      "\tpresent: {} frames, {} presented, {} skipped at {:.0f} Hz; interval {}; {} bunched (<{} ms), {} missed (>{:.2f} "
      "ms); lag {}",
      frames, presented, skipped, hz, triple(interval), bunched, 2, missed, 1500.0 / hz, triple(lag));
}

}  // namespace kivra::frame::present_time
