#include "kivra/overlay/keycaps_scene.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "kivra/text/text_spec.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::overlay::keycaps {

namespace {

using el::Color;
using kivra_layout::style::Length;

constexpr float kInset = 24.0F;
constexpr float kCapHeight = 34.0F;
constexpr float kRippleStart = 8.0F;   // radius at the press, points
constexpr float kRippleGrowth = 16.0F;  // radius gained over its life

constexpr Color kRippleColours[6] = {
    {0.2F, 0.5F, 1.0F, 1.0F}, {1.0F, 0.35F, 0.3F, 1.0F}, {0.3F, 0.8F, 0.4F, 1.0F},
    {1.0F, 0.75F, 0.2F, 1.0F}, {0.7F, 0.4F, 1.0F, 1.0F}, {0.2F, 0.8F, 0.85F, 1.0F},
};

el::El cap(const ShownCap& c, bool dark) {
  const Color fill = dark ? Color{0.06F, 0.06F, 0.07F, 0.88F} : Color{0.97F, 0.97F, 0.98F, 0.94F};
  const Color ink = dark ? Color{0.96F, 0.96F, 0.97F, 1.0F} : Color{0.05F, 0.05F, 0.06F, 1.0F};
  const Color edge = dark ? Color{1.0F, 1.0F, 1.0F, 0.18F} : Color{0.0F, 0.0F, 0.0F, 0.16F};
  el::text_spec::TextFont font;
  font.size = 17.0F;
  font.weight = 600.0F;
  std::string label = c.label;
  if (c.count > 1) label += " \u00D7" + std::to_string(c.count);
  return el::group()
      .row()
      .items_center()
      .h(kCapHeight)
      .px(12)
      .radius(8)
      .bg(fill)
      .border(edge, 1)
      .child(el::text_owned(std::move(label)).font(font).color(ink).single_line());
}

el::El ripple(const Ripple& r) {
  const float age = std::clamp(r.age, 0.0F, 1.0F);
  const float radius = kRippleStart + kRippleGrowth * age;
  Color ring = kRippleColours[r.style % 6];
  ring.a = 1.0F - age;
  Color fill = ring;
  fill.a = 0.25F * (1.0F - age);
  return el::group()
      .absolute(r.x - radius, r.y - radius)
      .size(2 * radius, 2 * radius)
      .radius(radius)
      .bg(fill)
      .border(ring, 2);
}

}  // namespace

el::El view(Scene& scene) {
  auto row = el::group().row().gap(8);
  for (std::size_t i = 0; i < scene.caps.size(); ++i) {
    row = std::move(row).child(cap(scene.caps[i], scene.dark).key("keycap-" + std::to_string(i)));
  }
  const std::uint8_t p = scene.position;
  const bool top = p <= 2;
  const bool centred = p == 1 || p == 4;
  const bool left = p == 0 || p == 3;
  const Length automatic{};
  const Length inset = Length::points(kInset);
  if (centred) row = std::move(row).justify_center();
  row.style.set_absolute_inset(kivra_layout::style::Sides{
      centred ? Length::points(0) : left ? inset : automatic, centred ? Length::points(0) : left ? automatic : inset,
      top ? inset : automatic, top ? automatic : inset});
  auto root = el::group().w_full().h_full().child(std::move(row));
  for (const Ripple& r : scene.ripples) root = std::move(root).child(ripple(r));
  return root;
}

std::string join_label(const std::vector<std::optional<std::string>>& pieces) {
  std::string out;
  for (const auto& piece : pieces) {
    if (piece) out += *piece;
  }
  return out;
}

runtime::Runtime<Scene> make_runtime(Scene initial, float scale, float width, float height) {
  runtime::Config config;
  config.width = width;
  config.height = height;
  config.pixel_scale = scale;
  config.text = std::make_shared<text::TextSystem>(text::TextSystem::for_window({}, text::families::Pair{"Inter", "Inter"}));
  runtime::Runtime<Scene> rt(std::move(initial), std::move(config), view);
  rt.set_size(width, height);
  rt.set_pixel_scale(scale);
  return rt;
}

}  // namespace kivra::overlay::keycaps
