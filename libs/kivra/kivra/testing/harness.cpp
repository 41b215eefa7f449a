#include "kivra/testing/harness.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

#include "kivra/text/text_system.hpp"
#include "kivra/tooling/install.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::testing {

runtime::Config text_config(float width, float height) {
  static const text::fonts::SystemFontIndex no_system_fonts;
  runtime::Config config;
  config.width = width;
  config.height = height;
  config.text = std::make_shared<text::TextSystem>(std::span<const text::FontData>{},
                                                   text::families::Pair{"Inter", "Inter"}, no_system_fonts);
  return config;
}

void install_tooling() { tooling::install(); }

HarnessCore::HarnessCore(runtime::RuntimeCore& core) : core_(core) {
  core_.set_event_logging(true);
  // The scripted presenter keeps a shown menu on screen until the script answers it.
  core_.set_popup_presenter([](popup_menu::Show) {});
  test_access(core_).requests().memory_clipboard.emplace();
}

std::optional<std::string> HarnessCore::clipboard_text() const {
  auto content = clipboard().content();
  if (!content) return std::nullopt;
  return std::string(content->text.view());
}

void HarnessCore::advance(double dt) { advance(0.0, dt); }

void HarnessCore::advance(double motion_part, double rest_part) {
  core_.advance(motion_part, rest_part);
  serve_host();
}

void HarnessCore::serve_host() {
  // The scripted host answers pop-up menus in order while it has answers; a menu without one
  // stays on screen.
  for (core_.next_popup_menu(); core_.requests().menu_showing && !host.popup_answers.empty(); core_.next_popup_menu()) {
    std::optional<std::string> answer = std::move(host.popup_answers.front());
    host.popup_answers.pop_front();
    if (core_.answer_popup_menu(std::move(answer)) != runtime::RuntimeCore::PopupAnswer::answered) {
      core_.answer_popup_menu(std::nullopt);
    }
  }
  // The open file dialog takes the next scripted answer.
  if (core_.requests().file_dialog && !host.file_dialog_answers.empty()) {
    std::optional<std::string> answer = std::move(host.file_dialog_answers.front());
    host.file_dialog_answers.pop_front();
    (void)core_.answer_file_dialog(std::move(answer));
  }
}

void HarnessCore::move(float x, float y) { core_.pointer_move(true, x, y); }

void HarnessCore::press_at(float x, float y) {
  core_.pointer_move(core_.pointer().pointer != runtime::action::Point{x, y}, x, y);
  core_.button_down(0, 0, x, y);
}

void HarnessCore::release_at(float x, float y) { core_.button_up(0, 0, x, y); }

void HarnessCore::click(std::string_view key) {
  const std::optional<std::uint32_t> at = core_.first_keyed(key);
  if (!at) return;
  const auto& screen = test_access(core_).paint().paint_scratch.screen;
  runtime::types::Rect box = core_.arena().nodes[*at].box;
  if (*at < screen.size()) box = {screen[*at][0], screen[*at][1], screen[*at][0] + screen[*at][2], screen[*at][1] + screen[*at][3]};
  const float x = (box.x0 + box.x1) * 0.5F;
  const float y = (box.y0 + box.y1) * 0.5F;
  press_at(x, y);
  release_at(x, y);
}

void HarnessCore::leave() { core_.pointer_left(); }

std::string HarnessCore::arena_text() const {
  std::string out;
  for (const runtime::types::Node& n : core_.arena().nodes) {
    const std::string parent = n.parented() ? std::to_string(n.parent) : "-";
    char box[96];
    std::snprintf(box, sizeof box, "(%g,%g,%g,%g)", n.box.x0, n.box.y0, n.box.x1, n.box.y1);
    out += (n.path ? *n.path : std::string()) + " key=" + n.key.value_or("-") + " id=" + std::to_string(n.id.value) +
           " parent=" + parent + " box=" + box + "\n";
  }
  return out;
}

namespace {

std::string harness_number(float v) {
  char out[32];
  std::snprintf(out, sizeof out, "%g", std::round(static_cast<double>(v) * 64.0) / 64.0);
  return out;
}

std::string harness_vec(const render::Vec4& v) {
  return "(" + harness_number(v[0]) + "," + harness_number(v[1]) + "," + harness_number(v[2]) + "," +
         harness_number(v[3]) + ")";
}

std::string harness_colour(const render::Vec4& v) {
  char out[96];
  std::snprintf(out, sizeof out, "(%.4f,%.4f,%.4f,%.4f)", v[0], v[1], v[2], v[3]);
  return out;
}

std::string harness_rect(const runtime::types::Rect& r) { return harness_vec({r.x0, r.y0, r.x1, r.y1}); }

}  // namespace

std::string HarnessCore::display_text() const {
  const runtime::paint::DisplayList& d = test_access(core_).paint().display;
  std::string out;
  for (const render::Instance& i : d.draws) {
    char fade[64];
    std::snprintf(fade, sizeof fade, "%08x,%08x,%08x,%08x", i.fade[0], i.fade[1], i.fade[2], i.fade[3]);
    out += "draw kind=" + harness_number(i.kind()) + " rect=" + harness_vec(i.rect) + " radii=" + harness_vec(i.radii) +
           " fill=" + harness_colour(i.fill) + " border=" + harness_colour(i.border) + " clip=" + harness_vec(i.clip) +
           " fade=" + fade + " params=" + harness_vec(i.params) + " uv=" + harness_vec(i.uv) + "\n";
  }
  for (const auto& r : d.hits) out += "hit " + (r.path ? *r.path : std::string()) + " " + harness_rect(r.rect) + "\n";
  for (const auto& r : d.hit_areas) out += "hit-area " + (r.path ? *r.path : std::string()) + " " + harness_rect(r.rect) + "\n";
  for (const auto& r : d.help) out += "help " + r.text + " " + harness_rect(r.rect) + "\n";
  for (const auto& r : d.drops) out += "drop " + (r.path ? *r.path : std::string()) + " " + harness_rect(r.rect) + "\n";
  for (const auto& m : d.materials) {
    out += "material kind=" + std::to_string(m.kind) + " " + harness_rect(m.rect) + " radius=" + harness_number(m.radius) +
           " alpha=" + harness_number(m.alpha) + "\n";
  }
  if (d.caret) out += "caret " + harness_rect(*d.caret) + "\n";
  return out;
}

}  // namespace kivra::testing
