#include "capture_host/replay/input_log.hpp"

#include <algorithm>
#include <cmath>

#include "base/log.hpp"
#include "base/thread.hpp"

namespace tavrin::capture_host::replay {
namespace {

constexpr const char* kInputLogTarget = "tavrin::capture_host::replay";
constexpr std::size_t kLookupQueueSize = 64;
// A press that moves less than this many points before its release is a click.
constexpr double kClickTravelPoints = 12.0;

std::pair<float, float> normalized_on(const marvex_capture::model::TargetFrame& f, double x, double y) {
  return {static_cast<float>(std::clamp((x - f.x) / std::max(f.width, 1.0), 0.0, 1.0)),
          static_cast<float>(std::clamp((y - f.y) / std::max(f.height, 1.0), 0.0, 1.0))};
}
bool inside_frame(const marvex_capture::model::TargetFrame& f, double x, double y) {
  return f.x <= x && x <= f.x + f.width && f.y <= y && y <= f.y + f.height;
}

}  // namespace

ReplayInputLog::ReplayInputLog(Tools tools, std::chrono::nanoseconds keep) : tools_(std::move(tools)), keep_(keep) {}

std::shared_ptr<ReplayInputLog> ReplayInputLog::start(Tools tools, std::chrono::nanoseconds keep) {
  std::shared_ptr<ReplayInputLog> log(new ReplayInputLog(std::move(tools), keep));
  if (!log->tools_.lookup) return log;
  // Asked once now: the desktop's answer comes from the bus in the background, in time for the
  // first press.
  if (log->tools_.trusted) (void)log->tools_.trusted();
  auto [sender, receiver] = base::channel<Lookup>(kLookupQueueSize);
  auto worker = base::try_spawn("replay-ax", [raw = log.get(), queue = std::move(receiver)]() mutable {
    raw->run(std::move(queue));
  });
  if (!worker) {
    BASE_WARN(kInputLogTarget, "could not start the replay's accessibility lookups", {"error", worker.error().message()});
    return log;
  }
  log->queue_.emplace(std::move(sender));
  log->worker_ = std::move(*worker);
  return log;
}

ReplayInputLog::~ReplayInputLog() {
  // The worker ends once its queue has no sender; a lookup under way finishes first.
  queue_.reset();
  if (worker_.joinable()) worker_.join();
}

void ReplayInputLog::run(base::Receiver<Lookup> queue) {
  while (auto item = queue.recv()) {
    // Presses on password and authentication prompts stay out of the record.
    const bool prompt = tools_.on_prompt && tools_.on_prompt(item->x, item->y);
    std::optional<marvex_capture::ax::Hit> hit;
    if (!prompt && (!tools_.trusted || tools_.trusted())) hit = tools_.lookup(item->x, item->y);
    std::lock_guard lock(mutex_);
    for (auto& press : presses_) {
      if (press.seq != item->seq) continue;
      press.hit = std::move(hit);
      press.on_prompt = prompt;
      press.looked_up = true;
      break;
    }
    --pending_;
    answered_.notify_all();
  }
}

void ReplayInputLog::drop_old(std::uint64_t now_ns) {
  const auto keep = static_cast<std::uint64_t>(keep_.count());
  while (!presses_.empty() &&
         (presses_.size() > kMaxPresses || (now_ns > keep && presses_.front().at_ns < now_ns - keep))) {
    presses_.pop_front();
  }
}

void ReplayInputLog::press(std::uint64_t at_ns, double x, double y, bool right) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  {
    std::lock_guard lock(mutex_);
    Press press;
    press.seq = next_seq_++;
    press.at_ns = at_ns;
    press.x = press.x1 = x;
    press.y = press.y1 = y;
    press.right = right;
    presses_.push_back(press);
    drop_old(at_ns);
    // The worker looks the press up, and whether it lies on a prompt, off the caller's thread.
    if (queue_ && queue_->try_send(Lookup{press.seq, x, y})) {
      ++pending_;
      return;
    }
    presses_.back().looked_up = true;  // no worker or a full queue: this press stays unlabelled
  }
  if (tools_.on_prompt && tools_.on_prompt(x, y)) {
    std::lock_guard lock(mutex_);
    for (auto& press : presses_)
      if (press.at_ns == at_ns && press.x == x && press.y == y) press.on_prompt = true;
  }
}

void ReplayInputLog::release(std::uint64_t at_ns, double x, double y) {
  std::lock_guard lock(mutex_);
  if (presses_.empty() || presses_.back().released) return;
  auto& press = presses_.back();
  press.released = true;
  press.up_ns = std::max(at_ns, press.at_ns);
  if (std::isfinite(x) && std::isfinite(y)) {
    press.x1 = x;
    press.y1 = y;
  }
}

std::vector<marvex_capture::model::InteractionEvent> ReplayInputLog::events(
    std::uint64_t from_ns, std::uint64_t to_ns, const marvex_capture::model::TargetFrame& frame,
    std::chrono::milliseconds wait) {
  namespace model = marvex_capture::model;
  namespace ax = marvex_capture::ax;
  std::vector<model::InteractionEvent> out;
  ax::Results hits;
  {
    std::unique_lock lock(mutex_);
    answered_.wait_for(lock, wait, [&] { return pending_ == 0; });
    for (const auto& press : presses_) {
      if (press.on_prompt || press.at_ns < from_ns || press.at_ns > to_ns || !inside_frame(frame, press.x, press.y))
        continue;
      const std::uint64_t t = (press.at_ns - from_ns) / 1'000'000;
      const auto [x0, y0] = normalized_on(frame, press.x, press.y);
      const auto [x1, y1] = normalized_on(frame, press.x1, press.y1);
      const std::optional<std::string> button = press.right ? "right" : "left";
      if (!press.released || std::hypot(press.x1 - press.x, press.y1 - press.y) < kClickTravelPoints) {
        out.emplace_back(model::event::Click{t, x0, y0, button, std::nullopt, std::nullopt});
      } else {
        const std::uint64_t t1 = (std::min(press.up_ns, to_ns) - from_ns) / 1'000'000;
        out.emplace_back(model::event::Drag{t, t1, x0, y0, x1, y1, std::nullopt, std::nullopt, {}});
      }
      if (press.hit) hits.emplace(ax::Target{ax::Target::Kind::Event, t}, *press.hit);
    }
  }
  std::vector<model::Stroke> no_strokes;
  ax::apply(hits, out, no_strokes);
  return out;
}

}  // namespace tavrin::capture_host::replay
