#include "marvex_capture/capture/telemetry.hpp"

#include <algorithm>
#include <cmath>

#include "base/sat_cast.hpp"
#include "marvex_capture/ax.hpp"
#include "marvex_capture/capture/platform.hpp"
#include "marvex_capture/helper.hpp"
#include "marvex_capture/log.hpp"

namespace marvex_capture::capture {

namespace {

constexpr std::size_t kMaxPointValues = 7200;  // 2400 points

bool usable(const model::TargetFrame& f) { return f.width >= 16 && f.height >= 16 && f.x > -10000; }
bool inside(const model::TargetFrame& f, double x, double y) {
  return f.x <= x && x <= f.x + f.width && f.y <= y && y <= f.y + f.height;
}
std::pair<double, double> normalize(const model::TargetFrame& f, double x, double y) {
  return {std::clamp((x - f.x) / std::max(f.width, 1.0), 0.0, 1.0),
          std::clamp((y - f.y) / std::max(f.height, 1.0), 0.0, 1.0)};
}
std::int32_t scaled(float n) { return base::sat_cast<std::int32_t>(std::round(static_cast<double>(n) * 10000.0)); }
std::uint32_t frame_points(double extent) { return std::max(base::sat_cast<std::uint32_t>(std::round(extent)), 1u); }
float travel(float dx, float dy, const model::TargetFrame& f) {
  return std::hypot(dx * static_cast<float>(frame_points(f.width)), dy * static_cast<float>(frame_points(f.height)));
}
bool finite(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

model::Stroke new_stroke(std::uint64_t t, const model::TargetFrame& f, bool laser) {
  model::Stroke s;
  s.t0 = s.t1 = t;
  s.fw = frame_points(f.width);
  s.fh = frame_points(f.height);
  s.laser = laser;
  return s;
}
void append_point(model::Stroke& s, float nx, float ny, std::uint64_t t) {
  s.pts.push_back(scaled(nx));
  s.pts.push_back(scaled(ny));
  s.pts.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(t > s.t0 ? t - s.t0 : 0)));
  s.t1 = t;
}
float distance_from(const model::Stroke& s, std::size_t at, float nx, float ny, double fw, double fh) {
  const float lx = static_cast<float>(s.pts[at]) / 10000.0f, ly = static_cast<float>(s.pts[at + 1]) / 10000.0f;
  return std::hypot((nx - lx) * static_cast<float>(fw), (ny - ly) * static_cast<float>(fh));
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

bool own_chrome_at(const std::vector<window_log::RawWindow>& windows, double x, double y,
                   const std::vector<std::uint32_t>& pass_through, const std::vector<std::uint32_t>& own,
                   std::int32_t own_pid) {
  auto desktop = platform::current();
  for (const auto& w : windows) {
    if (w.alpha <= 0.01 || !(w.x <= x && x <= w.x + w.width && w.y <= y && y <= w.y + w.height)) continue;
    if (std::find(pass_through.begin(), pass_through.end(), w.number) != pass_through.end()) continue;
    if (window_log::is_own_chrome(w, own_pid, own)) {
      // An overlay takes the pointer only where it draws: around that, the press went to the
      // window below, and belongs to the recording. So does a press where the answer is unknown,
      // as for an overlay closed since the windows were listed: a press of the recording dropped
      // on a guess is lost for good, where one kept on a guess is one click too many.
      if (desktop->takes_input_at(w.number, x, y) != true) continue;
      return true;
    }
    // The helper executables draw chrome of this app from processes of their own.
    const auto exe = desktop->executable_of(w.owner_pid);
    return exe && std::ranges::any_of(helper::own_executables(),
                                      [&](const std::filesystem::path& own) { return same_file(*exe, own); });
  }
  return false;
}

SharedCaptureTelemetry::SharedCaptureTelemetry(base::Sender<Event> events, Shortcut record, Shortcut paste)
    : events_(std::move(events)), record_(std::move(record)), paste_(std::move(paste)) {
  session_start_ = std::chrono::steady_clock::now();
  anchor_ns_.store(platform::current()->host_now_ns());
}

std::shared_ptr<SharedCaptureTelemetry> SharedCaptureTelemetry::create(base::Sender<Event> events, Shortcut record,
                                                                       Shortcut paste) {
  return std::shared_ptr<SharedCaptureTelemetry>(
      new SharedCaptureTelemetry(std::move(events), std::move(record), std::move(paste)));
}

model::TargetFrame SharedCaptureTelemetry::frame() {
  std::lock_guard guard(frame_lock_);
  return frame_;
}

void SharedCaptureTelemetry::set_capture_kind(std::optional<model::CaptureMode> mode) {
  capture_kind_.store(mode ? static_cast<std::uint8_t>(static_cast<std::uint8_t>(*mode) + 1) : 0);
}

bool SharedCaptureTelemetry::probing() {
  return agent_context_.load(std::memory_order_acquire) && capture_kind_.load(std::memory_order_acquire) != 0 &&
         platform::current()->accessibility_trusted();
}

std::vector<std::uint64_t> SharedCaptureTelemetry::take_flags() {
  std::lock_guard guard(flags_lock_);
  return std::exchange(flags_, {});
}

std::chrono::steady_clock::time_point SharedCaptureTelemetry::session_start() {
  std::lock_guard guard(start_lock_);
  return session_start_;
}

std::optional<std::pair<float, float>> SharedCaptureTelemetry::last_pointer() {
  std::lock_guard guard(pointer_lock_);
  return last_pointer_;
}

std::vector<std::uint32_t> SharedCaptureTelemetry::pass_through() {
  std::lock_guard guard(pass_lock_);
  return pass_through_;
}

void SharedCaptureTelemetry::merge_pass_through(const std::vector<std::uint32_t>& numbers) {
  std::lock_guard guard(pass_lock_);
  for (auto n : numbers) {
    if (std::find(pass_through_.begin(), pass_through_.end(), n) == pass_through_.end()) pass_through_.push_back(n);
  }
}

void SharedCaptureTelemetry::replace_pass_through(std::vector<std::uint32_t> numbers) {
  std::lock_guard guard(pass_lock_);
  pass_through_ = std::move(numbers);
}

void SharedCaptureTelemetry::add_event(model::InteractionEvent event) {
  std::lock_guard guard(events_lock_);
  event_list_.push_back(std::move(event));
}

bool SharedCaptureTelemetry::over_own_chrome(double x, double y) {
  std::lock_guard cache_guard(chrome_lock_);
  const auto now = std::chrono::steady_clock::now();
  if (chrome_cache_ && now - chrome_cache_->at < std::chrono::milliseconds(250) &&
      std::abs(x - chrome_cache_->x) <= 2 && std::abs(y - chrome_cache_->y) <= 2) {
    return chrome_cache_->answer;
  }
  auto desktop = platform::current();
  const auto windows = desktop->raw_windows();
  std::vector<std::uint32_t> pass, own;
  {
    std::lock_guard guard(pass_lock_);
    pass = pass_through_;
  }
  {
    std::lock_guard guard(own_windows_->lock);
    own = own_windows_->numbers;
  }
  const bool answer = own_chrome_at(windows, x, y, pass, own, desktop->own_pid());
  chrome_cache_ = ChromeCache{now, x, y, answer};
  return answer;
}

void SharedCaptureTelemetry::handle_input(const CaptureInput& input) {
  if (const auto* down = std::get_if<input::PointerDown>(&input)) {
    if (over_own_chrome(down->x, down->y)) return;
    if (!down->shift) {
      pointer_down(down->t, down->x, down->y);
    } else if (!down->secondary) {
      shift_down(down->t, down->x, down->y);
    }
  } else if (const auto* up = std::get_if<input::PointerUp>(&input)) {
    if (!up->secondary) {
      bool shift_pending = false;
      {
        std::lock_guard guard(shift_lock_);
        shift_pending = shift_press_.has_value();
        shift_press_.reset();
      }
      if (up->shift || shift_pending) return;
      pointer_up(up->t, false, up->x, up->y);
    } else if (!up->shift) {
      pointer_up(up->t, true, up->x, up->y);
    }
  } else if (const auto* scroll = std::get_if<input::Scroll>(&input)) {
    // A delta that is not a finite number is stored as no movement: the manifest cannot hold it.
    const double dx = std::isfinite(scroll->dx) ? scroll->dx : 0;
    const double dy = std::isfinite(scroll->dy) ? scroll->dy : 0;
    if ((dx != 0 || dy != 0) && !over_own_chrome(scroll->x, scroll->y)) {
      scroll_at(scroll->t, scroll->x, scroll->y, static_cast<float>(dx), static_cast<float>(dy));
    }
  } else if (const auto* moved = std::get_if<input::PointerMoved>(&input)) {
    {
      std::lock_guard guard(pointer_lock_);
      last_pointer_ = std::pair{static_cast<float>(moved->x), static_cast<float>(moved->y)};
    }
    bool active = drawing_.load(std::memory_order_acquire);
    if (!active) {
      std::lock_guard guard(active_lock_);
      active = active_.has_value();
    }
    pointer_moved(moved->t, moved->x, moved->y, moved->drawing, active);
  } else if (const auto* laser = std::get_if<input::Laser>(&input)) {
    laser_at(laser->t, laser->x, laser->y);
  } else if (const auto* chord = std::get_if<input::KeyChord>(&input)) {
    key_chord(chord->t, chord->chord);
  } else {
    flag_at(std::get<input::Flag>(input).t);
  }
}

void SharedCaptureTelemetry::pointer_down(std::uint64_t t, double x, double y) {
  const auto f = frame();
  if (!usable(f) || !inside(f, x, y)) return;
  for (const auto& w : platform::current()->raw_windows()) {
    // Presses on password and notification prompts stay out of the record.
    if (w.alpha > 0.01 && window_log::is_system_prompt(w) &&
        w.x <= x && x <= w.x + w.width && w.y <= y && y <= w.y + w.height) {
      return;
    }
  }
  input_activity_->store(true);
  const auto [nx, ny] = normalize(f, x, y);
  {
    std::lock_guard guard(press_lock_);
    press_ = PendingPress{t, static_cast<float>(nx), static_cast<float>(ny), f};
  }
  if (probing()) ax::process_prober().probe({ax::Target::Kind::Event, t}, x, y);
}

void SharedCaptureTelemetry::pointer_up(std::uint64_t t, bool secondary, double x, double y) {
  std::optional<PendingPress> press;
  {
    std::lock_guard guard(press_lock_);
    press = std::exchange(press_, std::nullopt);
  }
  if (!press) return;
  // A release whose position is not a number would store NaN, which no reader of the manifest
  // accepts; its press is dropped.
  if (!finite(x, y)) return;
  const auto f = frame();
  const auto& p = press->frame;
  if (std::abs(f.x - p.x) > 0.5 || std::abs(f.y - p.y) > 0.5 || std::abs(f.width - p.width) > 0.5 ||
      std::abs(f.height - p.height) > 0.5) {
    return;
  }
  const auto [rx, ry] = normalize(f, x, y);
  const float ux = static_cast<float>(rx), uy = static_cast<float>(ry);
  if (travel(ux - press->x, uy - press->y, f) < 12.0f) {
    add_event(model::event::Click{press->t, press->x, press->y, secondary ? "right" : "left", std::nullopt,
                                  std::nullopt});
  } else {
    add_event(model::event::Drag{press->t, t, press->x, press->y, ux, uy, std::nullopt, std::nullopt, {}});
  }
}

void SharedCaptureTelemetry::shift_down(std::uint64_t t, double x, double y) {
  const auto f = frame();
  if (!usable(f) || !inside(f, x, y)) return;
  const auto [nx, ny] = normalize(f, x, y);
  std::lock_guard guard(shift_lock_);
  shift_press_ = PendingPress{t, static_cast<float>(nx), static_cast<float>(ny), f};
}

void SharedCaptureTelemetry::scroll_at(std::uint64_t t, double x, double y, float dx, float dy) {
  const auto f = frame();
  if ((dx == 0 && dy == 0) || !usable(f) || !inside(f, x, y)) return;
  const auto [nx, ny] = normalize(f, x, y);
  add_event(model::event::Scroll{t, static_cast<float>(nx), static_cast<float>(ny), dx, dy, std::nullopt});
}

void SharedCaptureTelemetry::pointer_moved(std::uint64_t t, double x, double y, bool drawing, bool active) {
  if (drawing) {
    const auto f = frame();
    if (!usable(f) || !inside(f, x, y)) return;
    drawing_.store(true);
    const auto [dnx, dny] = normalize(f, x, y);
    const float nx = static_cast<float>(dnx), ny = static_cast<float>(dny);
    std::lock_guard guard(active_lock_);
    if (!active_) {
      input_activity_->store(true);
      active_ = new_stroke(t, f, false);
    }
    auto& s = *active_;
    if (!s.pts.empty() && distance_from(s, s.pts.size() - 3, nx, ny, frame_points(f.width), frame_points(f.height)) < 1.5f) {
      return;
    }
    if (s.pts.size() >= kMaxPointValues) return;
    append_point(s, nx, ny, t);
    return;
  }
  if (!active) return;
  drawing_.store(false);
  std::lock_guard guard(active_lock_);
  auto stroke = std::exchange(active_, std::nullopt);
  if (!stroke || stroke->pts.size() < 6) return;
  bool long_enough = false;
  for (std::size_t i = 3; i + 2 < stroke->pts.size() && !long_enough; i += 3) {
    const float px = static_cast<float>(stroke->pts[i]) / 10000.0f, py = static_cast<float>(stroke->pts[i + 1]) / 10000.0f;
    long_enough = distance_from(*stroke, 0, px, py, stroke->fw, stroke->fh) >= 6.0f;
  }
  if (!long_enough) return;
  if (probing()) {
    const auto f = frame();
    if (auto at = ax::stroke_probe_point(stroke->pts, f.x, f.y, f.width, f.height)) {
      ax::process_prober().probe({ax::Target::Kind::Stroke, stroke->t0}, at->first, at->second);
    }
  }
  std::lock_guard strokes_guard(strokes_lock_);
  strokes_.push_back(std::move(*stroke));
}

void SharedCaptureTelemetry::laser_at(std::uint64_t t, double x, double y) {
  const auto f = frame();
  if (!usable(f) || !inside(f, x, y)) return;
  const auto [nx, ny] = normalize(f, x, y);
  std::lock_guard guard(laser_lock_);
  if (!laser_) laser_ = new_stroke(t, f, true);
  if (laser_->pts.size() < kMaxPointValues) append_point(*laser_, static_cast<float>(nx), static_cast<float>(ny), t);
}

void SharedCaptureTelemetry::key_chord(std::uint64_t t, std::string chord) {
  input_activity_->store(true);
  add_event(model::event::Key{t, std::move(chord)});
}

void SharedCaptureTelemetry::flag_at(std::uint64_t t) {
  std::lock_guard guard(flags_lock_);
  flags_.push_back(t);
}

void SharedCaptureTelemetry::finish_active_laser() {
  std::lock_guard guard(laser_lock_);
  auto trail = std::exchange(laser_, std::nullopt);
  if (!trail || trail->pts.size() < 3) return;
  const auto last = trail->pts.size() - 3;
  const auto offset = static_cast<std::uint64_t>(std::max(trail->pts[last + 2], 0));
  const auto t = trail->t0 > UINT64_MAX - offset ? UINT64_MAX : trail->t0 + offset;
  add_event(model::event::Point{t, static_cast<float>(trail->pts[last]) / 10000.0f,
                                static_cast<float>(trail->pts[last + 1]) / 10000.0f, std::nullopt});
  std::lock_guard strokes_guard(strokes_lock_);
  strokes_.push_back(std::move(*trail));
}

std::uint64_t SharedCaptureTelemetry::reset_for_session_at_with_agent_context(const model::TargetFrame& frame,
                                                                             bool use_anchor, std::uint64_t anchor_ns,
                                                                             bool agent_context) {
  const auto counter = session_counter_.fetch_add(1) + 1;
  const auto now_ns = platform::current()->host_now_ns();
  const auto anchor = use_anchor ? anchor_ns : now_ns;
  anchor_ns_.store(anchor);
  {
    const auto now = std::chrono::steady_clock::now();
    const auto back = std::chrono::nanoseconds(now_ns > anchor ? now_ns - anchor : 0);
    std::lock_guard guard(start_lock_);
    session_start_ = now.time_since_epoch() >= back ? now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(back) : now;
  }
  {
    std::lock_guard guard(frame_lock_);
    frame_ = frame;
  }
  {
    std::lock_guard guard(events_lock_);
    event_list_.clear();
  }
  {
    std::lock_guard guard(strokes_lock_);
    strokes_.clear();
  }
  take_flags();
  {
    std::lock_guard guard(laser_lock_);
    laser_.reset();
  }
  {
    std::lock_guard guard(active_lock_);
    active_.reset();
  }
  {
    std::lock_guard guard(press_lock_);
    press_.reset();
  }
  {
    std::lock_guard guard(shift_lock_);
    shift_press_.reset();
  }
  {
    std::lock_guard guard(own_windows_->lock);
    own_windows_->numbers.clear();
  }
  drawing_.store(false);
  input_activity_->store(false);
  agent_context_.store(agent_context);
  if (agent_context) ax::process_prober().begin();
  session_active_.store(true);
  log::emit("session clicks from polled mouse buttons, keys from nowhere (Accessibility off; the record shortcut "
            "still works)");
  return counter;
}

std::pair<std::vector<model::InteractionEvent>, std::vector<model::Stroke>> SharedCaptureTelemetry::finish_session() {
  session_active_.store(false);
  {
    std::lock_guard guard(press_lock_);
    press_.reset();
  }
  {
    std::lock_guard guard(shift_lock_);
    shift_press_.reset();
  }
  finish_active_laser();
  {
    std::lock_guard guard(active_lock_);
    auto open = std::exchange(active_, std::nullopt);
    if (open && open->pts.size() >= 3) {
      std::lock_guard strokes_guard(strokes_lock_);
      strokes_.push_back(std::move(*open));
    }
  }
  std::vector<model::InteractionEvent> events;
  std::vector<model::Stroke> strokes;
  {
    std::lock_guard guard(events_lock_);
    events = std::exchange(event_list_, {});
  }
  {
    std::lock_guard guard(strokes_lock_);
    strokes = std::exchange(strokes_, {});
  }
  if (agent_context_.exchange(false)) ax::apply(ax::process_prober().finish(), events, strokes);
  return {std::move(events), std::move(strokes)};
}

InkSnapshot SharedCaptureTelemetry::ink_snapshot() {
  InkSnapshot snapshot;
  snapshot.frame = frame();
  {
    std::lock_guard guard(strokes_lock_);
    snapshot.strokes = strokes_;
  }
  {
    std::lock_guard guard(active_lock_);
    snapshot.active = active_;
  }
  {
    std::lock_guard guard(laser_lock_);
    snapshot.laser = laser_;
  }
  snapshot.pulse = pulse_.load(std::memory_order_acquire);
  return snapshot;
}

}  // namespace marvex_capture::capture
