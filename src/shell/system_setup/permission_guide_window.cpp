// The guide window's rules: its panel, where it goes beside the privacy settings, the watch for
// the settings' first window, the follow step and the fly-in from the pointer.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "system_setup/permission_guide.hpp"

namespace tavrin::desktop::permission_guide {

namespace {

using namespace std::chrono_literals;

constexpr auto kFollowStep = 120ms;
constexpr auto kWatchStep = 100ms;
constexpr int kWatchTicks = 100;

bool is_settings_app(const ListedWindow& window, const std::vector<std::string>& owners) {
  return std::ranges::find(owners, window.owner) != owners.end();
}

double clamp01(double value) { return std::clamp(value, 0.0, 1.0); }

}  // namespace

GuidePanel guide_panel(int guide, std::string_view app_name) {
  GuidePanel panel;
  const std::string app(app_name);
  const std::string list = tavrin_permission_list_name(guide);
  if (guide == 2) {
    // The microphone list takes no dragged app: one line, no card.
    panel.height = 60;
    panel.text = "\u2191  Switch on " + app + " in the " + list + " list above";
    panel.label = {18, 18, 444, 24};
    return panel;
  }
  panel.text = "\u2191  Drag " + app + " into the " + list + " list above";
  panel.label = {18, 19, 444, 24};
  panel.card = Rect{18, 55, 444, 44};
  return panel;
}

std::optional<Rect> settings_window(const std::vector<ListedWindow>& windows, const std::vector<std::string>& owners) {
  std::optional<Rect> best;
  for (const auto& window : windows) {
    if (!is_settings_app(window, owners) || window.layer != 0) continue;
    if (window.frame.width < 300 || window.frame.height < 200) continue;
    if (!best || window.frame.width * window.frame.height > best->width * best->height) best = window.frame;
  }
  return best;
}

Point guide_origin(const Rect& window, const std::vector<Rect>& visible_frames, std::optional<Rect> main_visible,
                   double panel_width, double panel_height) {
  Rect visible = main_visible.value_or(window);
  for (const auto& frame : visible_frames) {
    if (frame.intersects(window)) {
      visible = frame;
      break;
    }
  }
  const double x = std::min(std::max(window.right() - panel_width - 16, visible.x + 8), visible.right() - panel_width - 8);
  const double y = std::max(std::min(window.bottom() - panel_height - 16, visible.bottom() - panel_height - 8), visible.y + 8);
  return {x, y};
}

bool drag_starts(Point pressed, Point now) { return std::hypot(now.x - pressed.x, now.y - pressed.y) >= 3; }

FlyInFrame fly_in_frame(Point pointer, Point card_centre, std::chrono::duration<double> since_start,
                        std::optional<std::chrono::duration<double>> since_arrival) {
  FlyInFrame frame;
  if (!since_arrival) {
    // Rising out of the pointer until the panel has its place; given up after 4 s.
    if (since_start > 4s) {
      frame.done = true;
      frame.panel_alpha = 1;
      return frame;
    }
    const double t = clamp01(since_start.count() / 0.18);
    const double d = 1 - std::pow(1 - t, 3);
    frame.centre = {pointer.x, pointer.y - 12 * d};
    frame.scale = 0.7 + 0.1 * d;
    frame.opacity = d;
    frame.blur = 4 * (1 - d);
    frame.panel_alpha = 0;
    return frame;
  }
  // The flight to the drag card along a curve that rises over both ends.
  const double t = clamp01(since_arrival->count() / 0.62);
  const double c = t < 0.5 ? 4 * t * t * t : 1 - std::pow(2 - 2 * t, 3) / 2;
  const Point s{pointer.x, pointer.y - 12};
  const Point e = card_centre;
  const double distance = std::hypot(e.x - s.x, e.y - s.y);
  const Point control{(s.x + e.x) / 2, std::min(s.y, e.y) - std::min(distance / 4, 160.0)};
  const double a = (1 - c) * (1 - c), b = 2 * c * (1 - c), z = c * c;
  frame.centre = {a * s.x + b * control.x + z * e.x, a * s.y + b * control.y + z * e.y};
  frame.scale = 0.8 + 0.2 * c;
  frame.opacity = 1;
  frame.blur = 6 * std::sin(c * std::numbers::pi);
  frame.panel_alpha = 1 - std::pow(1 - clamp01((t - 0.45) / 0.55), 3);
  if (t >= 1) {
    frame.done = true;
    frame.panel_alpha = 1;
  }
  return frame;
}

void GuideWindow::show(int guide, Clock::time_point now) {
  // The fly-in starts from the pointer only when it is over one of the app's windows.
  const Point pointer = desk_.pointer ? desk_.pointer() : Point{};
  bool fly = !(desk_.reduce_motion && desk_.reduce_motion());
  if (fly) {
    const auto windows = desk_.app_windows ? desk_.app_windows() : std::vector<Rect>{};
    fly = std::ranges::any_of(windows, [&](const Rect& window) { return window.contains(pointer); });
  }
  close();
  guide_ = guide;
  const bool running = desk_.settings_running && desk_.settings_running();
  ++generation_;
  if (desk_.open_settings) desk_.open_settings(guide);
  // A settings app that starts cold may not follow the first request: watch for its first window.
  watcher_.reset();
  if (!running) watcher_ = Watcher{generation_, 0, now + kWatchStep};
  panel_ = guide_panel(guide, desk_.app_name);
  panel_alpha_ = 1;
  if (fly) {
    panel_alpha_ = 0;
    fly_in_ = FlyIn{pointer, now, std::nullopt};
  }
  follow(now);
}

void GuideWindow::watch(Clock::time_point now) {
  if (watcher_->generation != generation_ || ++watcher_->ticks > kWatchTicks) {
    watcher_.reset();
    return;
  }
  const auto windows = desk_.windows ? desk_.windows() : std::vector<ListedWindow>{};
  if (std::ranges::any_of(windows, [&](const ListedWindow& w) { return is_settings_app(w, desk_.settings_owners) && w.layer == 0; })) {
    reopenings_.emplace_back(now + 350ms, watcher_->generation);
    reopenings_.emplace_back(now + 1200ms, watcher_->generation);
    watcher_.reset();
    return;
  }
  watcher_->next = now + kWatchStep;
}

void GuideWindow::follow(Clock::time_point now) {
  if (!panel_) {
    next_follow_.reset();
    return;
  }
  next_follow_ = now + kFollowStep;
  if (desk_.granted && desk_.granted(guide_)) {
    close();
    return;
  }
  const auto window =
      settings_window(desk_.windows ? desk_.windows() : std::vector<ListedWindow>{}, desk_.settings_owners);
  if (!window) {
    // The settings closed after the guide was beside them; a guide never placed keeps waiting.
    if (attached_) close();
    return;
  }
  attached_ = true;
  const auto frames = desk_.visible_frames ? desk_.visible_frames() : std::vector<Rect>{};
  const std::optional<Rect> main = frames.empty() ? std::nullopt : std::optional<Rect>(frames.front());
  origin_ = guide_origin(*window, frames, main, panel_->width, panel_->height);
  if (fly_in_ && !fly_in_->arrival) fly_in_->arrival = now;
}

std::optional<FlyInFrame> GuideWindow::fly_in(Clock::time_point now) const {
  if (!fly_in_ || !panel_) return std::nullopt;
  const auto card = panel_->card.value_or(panel_->label);
  const Point at = origin_.value_or(Point{});
  const Point centre{at.x + card.x + card.width / 2, at.y + card.y + card.height / 2};
  std::optional<std::chrono::duration<double>> since_arrival;
  if (fly_in_->arrival) since_arrival = now - *fly_in_->arrival;
  return fly_in_frame(fly_in_->pointer, centre, now - fly_in_->start, since_arrival);
}

void GuideWindow::advance(Clock::time_point now) {
  // The timers that are due, in the order they fall.
  for (;;) {
    std::optional<Clock::time_point> next;
    const auto consider = [&](std::optional<Clock::time_point> at) {
      if (at && *at <= now && (!next || *at < *next)) next = at;
    };
    consider(next_follow_);
    if (watcher_) consider(watcher_->next);
    for (const auto& [at, generation] : reopenings_) consider(at);
    if (!next) break;
    if (watcher_ && watcher_->next == *next) {
      watch(*next);
    } else if (next_follow_ == *next) {
      follow(*next);
    } else {
      const auto due = std::ranges::find_if(reopenings_, [&](const auto& r) { return r.first == *next; });
      const auto generation = due->second;
      reopenings_.erase(due);
      if (generation == generation_ && desk_.open_settings) desk_.open_settings(guide_);
    }
  }
  if (const auto frame = fly_in(now)) {
    panel_alpha_ = frame->panel_alpha;
    if (frame->done) {
      fly_in_.reset();
      panel_alpha_ = 1;
    }
  }
}

void GuideWindow::close() {
  fly_in_.reset();
  panel_alpha_ = 1;
  next_follow_.reset();
  panel_.reset();
  origin_.reset();
  attached_ = false;
}

}  // namespace tavrin::desktop::permission_guide
