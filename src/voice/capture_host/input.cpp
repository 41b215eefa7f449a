#include "capture_host/input.hpp"

#include "base/unicode_text.hpp"
#include "keyboard/keyboard.hpp"
#include "platform/x11_screen.hpp"

namespace tavrin::capture_host {
namespace {

// The characters of the standard ANSI layout by key code, for keys the current layout gives none.
constexpr std::string_view kAnsi[] = {
    "a", "s", "d", "f", "h", "g", "z", "x", "c", "v", "",  "b", "q", "w", "e", "r", "y", "t", "1", "2",
    "3", "4", "6", "5", "=", "9", "7", "-", "8", "0", "]", "o", "u", "[", "i", "p", "",  "l", "j", "'",
    "k", ";", "\\", ",", "/", "n", "m", ".", "",  "",  "`"};

std::optional<WindowOrigin> window_origin(std::uint32_t window) {
  auto screen = platform::x11::read_screen();
  if (!screen) return std::nullopt;
  for (const auto& w : screen->windows)
    if (w.id == window) return WindowOrigin{w.frame.x, w.frame.y};
  for (const auto& w : screen->unmanaged)
    if (w.id == window) return WindowOrigin{w.frame.x, w.frame.y};
  return std::nullopt;
}

}  // namespace

void CapsulePlace::set_area(std::optional<CapsuleArea> area) {
  {
    std::lock_guard lock(mutex_);
    area_ = area;
  }
  changed();
}

std::optional<CapsuleArea> CapsulePlace::area() const {
  std::lock_guard lock(mutex_);
  return area_;
}

std::optional<std::string> key_label(std::uint16_t code, std::optional<char32_t> layout_char) {
  struct Named {
    std::uint16_t code;
    const char* label;
  };
  static constexpr Named named[] = {
      {36, "↩"},   {76, "↩"},    {48, "⇥"},    {49, "Space"}, {51, "⌫"},   {53, "Esc"},  {117, "⌦"},
      {123, "←"},  {124, "→"},   {125, "↓"},   {126, "↑"},    {115, "Home"}, {119, "End"}, {116, "PgUp"},
      {121, "PgDn"}, {122, "F1"}, {120, "F2"}, {99, "F3"},    {118, "F4"},  {96, "F5"},   {97, "F6"},
      {98, "F7"},  {100, "F8"},  {101, "F9"},  {109, "F10"},  {103, "F11"}, {111, "F12"}};
  for (const auto& n : named)
    if (n.code == code) return std::string(n.label);
  std::string text;
  if (layout_char && *layout_char >= 0x20) {
    base::unicode::append_utf8(text, *layout_char);
  } else if (code < std::size(kAnsi) && !kAnsi[code].empty()) {
    text = std::string(kAnsi[code]);
  } else {
    return std::nullopt;
  }
  return base::unicode::to_upper(text);
}

std::optional<std::string> key_label(std::uint16_t code) { return key_label(code, keyboard::char_for_key_code(code)); }

CapsuleHitTest::CapsuleHitTest(Lookup lookup, std::function<Clock::time_point()> now)
    : lookup_(lookup ? std::move(lookup) : Lookup(window_origin)),
      now_(now ? std::move(now) : std::function<Clock::time_point()>([] { return Clock::now(); })) {}

bool CapsuleHitTest::hits(double x, double y, const std::optional<CapsuleArea>& area, std::optional<std::uint32_t> window) {
  if (!area || !window) return false;
  return hits(x, y, area, window, now_());
}

bool CapsuleHitTest::hits(double x, double y, const std::optional<CapsuleArea>& area, std::optional<std::uint32_t> window,
                          Clock::time_point now) {
  if (!area || !window) return false;
  if (window_ != window || now < at_ || now - at_ >= std::chrono::milliseconds(250)) {
    origin_ = lookup_(*window);
    window_ = window;
    at_ = now;
  }
  if (!origin_) return false;
  const double left = origin_->x + area->x;
  const double top = origin_->y + area->y;
  return left <= x && x <= left + area->width && top <= y && y <= top + area->height;
}

bool pen_active(const pen::Pen& pen, bool input_live, std::uint64_t now_ns) {
  return input_live && (pen.pen() || pen.held_long(now_ns));
}

}  // namespace tavrin::capture_host
