#include "kivra/platform/panel_input.hpp"

#include <cstdio>
#include <algorithm>
#include <cstdlib>

namespace kivra::platform::x11 {

namespace {
constexpr auto kStaleCapture = std::chrono::milliseconds(100);
constexpr auto kStaleWithRelease = std::chrono::seconds(2);
}  // namespace

const char* input_name(OverlayInput input) {
  switch (input) {
    case OverlayInput::Legacy: return "Legacy";
    case OverlayInput::None: return "None";
    case OverlayInput::Regions: return "Regions";
    case OverlayInput::All: return "All";
  }
  return "All";
}

bool input_trace_on() {
  static const bool on = std::getenv("KIVRA_OVERLAY_TRACE_INPUT") != nullptr;
  return on;
}

void PointerState::trace(const char* source, const PointerReading& at) const {
  if (!input_trace_on()) return;
  std::string regions;
  for (const Rect& r : regions_) {
    char one[96];
    std::snprintf(one, sizeof one, "%s(%g,%g,%g,%g)", regions.empty() ? "" : ",", r.x0, r.y0, r.x1, r.y1);
    regions += one;
  }
  const bool ignore = applied_ && *applied_ && (*applied_)->empty();
  std::fprintf(stderr,
               "overlay-input source=%s window=%lu kind=0 event=(0,0) cursor=(%g,%g) local=(%g,%g) frame=(%g,%g,%g,%g) "
               "input=%s buttons=%d captured=%d ignore=%d regions=[%s]\n",
               source, window_, at.mouse_x, at.mouse_y, at.mouse_x - at.frame_x, at.mouse_y - at.frame_y, at.frame_x,
               at.frame_y, at.frame_width, at.frame_height, input_name(input_), at.left_down ? 1 : 0, captured_ ? 1 : 0,
               ignore ? 1 : 0, regions.c_str());
  std::fflush(stderr);
}

bool PointerState::set_regions(std::vector<Rect> regions, const PointerReading& at, bool shown) {
  if (regions == regions_) return false;
  regions_ = std::move(regions);
  trace("regions", at);
  if (shown) sync(at, nullptr);
  return true;
}

void PointerState::set_input(OverlayInput input, const PointerReading& at, bool shown,
                             const std::function<void()>& wake) {
  // Legacy never reaches the panel as such: an interactive overlay takes everything.
  input_ = input == OverlayInput::Legacy ? OverlayInput::All : input;
  if (shown) sync(at, &wake);
}

bool PointerState::local_click(float x, float y, bool pressed) {
  const bool taken = captured_ || input_ == OverlayInput::All ||
                     (input_ == OverlayInput::Regions &&
                      std::any_of(regions_.begin(), regions_.end(), [&](const Rect& r) { return r.contains(x, y); }));
  if (!taken) return false;
  if (pressed) {
    captured_ = true;
    capture_started_.reset();
  }
  clicks_.push_back(Click{x, pressed, y});
  return true;
}

std::optional<std::pair<float, float>> PointerState::take_click(bool pressed) {
  if (clicks_.empty() || clicks_.front().pressed != pressed) return std::nullopt;
  const Click c = clicks_.front();
  clicks_.pop_front();
  return std::pair{c.x, c.y};
}

void PointerState::pointer_released(const PointerReading& at, bool shown, const std::function<void()>& wake) {
  captured_ = std::any_of(clicks_.begin(), clicks_.end(), [](const Click& c) { return c.pressed; });
  capture_started_.reset();
  if (shown) sync(at, &wake);
}

std::optional<std::vector<Rect>> PointerState::wanted() const {
  if (captured_ || input_ == OverlayInput::All || input_ == OverlayInput::Legacy) return std::nullopt;
  if (input_ == OverlayInput::None) return std::vector<Rect>{};
  return regions_;
}

void PointerState::sync(const PointerReading& at, const std::function<void()>* wake) {
  const float x = at.mouse_x - at.frame_x;
  const float y = at.mouse_y - at.frame_y;
  // A capture whose release never came goes stale once the button has been up long enough.
  if (at.left_down || !captured_) {
    capture_started_.reset();
  } else {
    if (!capture_started_) capture_started_ = std::pair{at.now, std::pair{x, y}};
    const bool release_waits = std::any_of(clicks_.begin(), clicks_.end(), [](const Click& c) { return !c.pressed; });
    const auto up_for = at.now - capture_started_->first;
    if (up_for >= (release_waits ? std::chrono::nanoseconds(kStaleWithRelease) : std::chrono::nanoseconds(kStaleCapture))) {
      captured_ = false;
      clicks_.clear();
      released_at_ = capture_started_->second;
      capture_started_.reset();
      // The owner may still hold the press: it ends it at the next turn.
      if (wake != nullptr && *wake) (*wake)();
    }
  }
  auto region = wanted();
  if (!applied_ || *applied_ != region) {
    applied_ = region;
    if (sink_) sink_(region);
    trace("flip", at);
  }
  const bool was_inside = inside_;
  inside_ = x >= 0.0F && y >= 0.0F && x < at.frame_width && y < at.frame_height;
  const bool still_outside = !was_inside && !inside_;
  if (still_outside && !captured_) return;
  const std::pair<float, float> here{x, y};
  if (last_ == here) return;
  last_ = here;
  pending_ = here;
  if (wake != nullptr && *wake) (*wake)();
}

void PointerState::ignore_all() {
  applied_ = std::vector<Rect>{};
  if (sink_) sink_(*applied_);
}

void PointerState::reset() {
  captured_ = false;
  pending_.reset();
  last_.reset();
  inside_ = false;
  clicks_.clear();
  capture_started_.reset();
  released_at_.reset();
  ignore_all();
}

}  // namespace kivra::platform::x11
