// One small view per widget family of the kit, built with the built-in kit in light and dark,
// laid out with DejaVu Sans and drawn by the real renderer on lavapipe, against its PNG under
// tests/kivra_render within 2/255 a channel. KIVRA_RENDER_WRITE_GOLDEN=1 writes the files anew.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "base/file.hpp"
#include "kivra/input/canvas_input.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/testing/font_files.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/testing/runtime_access.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/menu.hpp"
#include "kivra_kit/overlay.hpp"
#include "kivra_kit/scroll_bar.hpp"
#include "kivra_kit/select.hpp"
#include "kivra_kit/toggles.hpp"
#include "kivra_layout/style/style.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "support/tree_paths.hpp"

namespace kivra_theme_rozodedu {
namespace {

using kivra::el::El;
using kivra_kit::actions::ButtonState;
using kivra_kit::kit::Kit;

constexpr std::uint32_t kWidth = 360;
constexpr std::uint32_t kHeight = 240;

struct Page {
  bool dark = false;
};

kivra_kit::actions::Action noop() {
  return std::make_shared<const std::function<void(kivra::el::handler_kinds::States&, kivra::el::handler_kinds::Tx&)>>(
      [](auto&, auto&) {});
}

El row(std::vector<El> kids) { return kivra::el::group().row().gap(8).children(std::move(kids)); }

El buttons(const Kit& kit, std::vector<El>&) {
  std::vector<El> rows;
  for (std::uint8_t first : {0, 5}) {
    std::vector<El> line;
    for (std::uint8_t v = first; v < first + 5; ++v) {
      kivra_kit::actions::Button b;
      b.label = "B" + std::to_string(v);
      b.variant = v;
      b.on_press = {noop()};
      line.push_back(std::move(b).build(kit));
    }
    rows.push_back(row(std::move(line)));
  }
  std::vector<El> states;
  for (ButtonState s : {ButtonState::Hover, ButtonState::Pressed, ButtonState::Focused, ButtonState::Disabled}) {
    kivra_kit::actions::Button b;
    b.label = "State";
    b.state = s;
    b.on_press = {noop()};
    states.push_back(std::move(b).build(kit));
  }
  rows.push_back(row(std::move(states)));
  std::vector<El> more;
  kivra_kit::actions::Button selected;
  selected.label = "Selected";
  selected.variant = 7;
  selected.selected = true;
  more.push_back(std::move(selected).build(kit));
  kivra_kit::actions::Button compact;
  compact.label = "Compact";
  compact.compact = true;
  compact.size = 1;
  more.push_back(std::move(compact).build(kit));
  kivra_kit::actions::IconButton icon;
  icon.icon = kit.icon_check;
  icon.help = "Done";
  more.push_back(std::move(icon).build(kit));
  rows.push_back(row(std::move(more)));
  return kivra::el::group().column().gap(8).children(std::move(rows));
}

El toggles(const Kit& kit, std::vector<El>&) {
  std::vector<El> boxes;
  for (int i = 0; i < 4; ++i) {
    kivra_kit::checkbox::Checkbox c;
    c.label = "Box " + std::to_string(i);
    c.checked = i == 1 || i == 3;
    c.indeterminate = i == 2;
    if (i == 3) c.state = ButtonState::Disabled;
    c.on_change = {noop()};
    boxes.push_back(std::move(c).build(kit));
  }
  std::vector<El> switches;
  for (int i = 0; i < 4; ++i) {
    kivra_kit::switch_::Switch s;
    s.label = "Sw " + std::to_string(i);
    s.on = i % 2 == 1;
    s.classic = i >= 2;
    s.on_change = {noop()};
    switches.push_back(std::move(s).build(kit));
  }
  return kivra::el::group().column().gap(12).child(kivra::el::group().column().gap(6).children(std::move(boxes))).child(
      kivra::el::group().column().gap(6).children(std::move(switches)));
}

El badges(const Kit& kit, std::vector<El>&) {
  std::vector<El> small;
  std::vector<El> large;
  for (std::uint8_t tone = 0; tone < 3; ++tone) {
    for (bool strong : {false, true}) {
      kivra_kit::badge::Badge b;
      b.label = "Tone " + std::to_string(tone);
      b.tone = tone;
      b.strong_border = strong;
      small.push_back(std::move(b).build(kit));
      kivra_kit::badge::Badge l;
      l.label = "Large";
      l.tone = tone;
      l.large = true;
      l.strong_border = strong;
      large.push_back(std::move(l).build(kit));
    }
  }
  return kivra::el::group().column().gap(10).child(row(std::move(small))).child(row(std::move(large)));
}

El segmented(const Kit& kit, std::vector<El>&) {
  kivra_kit::segmented::SegmentedControl c;
  c.segments = {"Day", "Week", "Month"};
  c.selected = 1;
  kivra_kit::segmented::SegmentedControl d;
  d.segments = {"One", "Two", "Three", "Four"};
  d.selected = 0;
  d.segment_states = {ButtonState::Rest, ButtonState::Hover, ButtonState::Disabled, ButtonState::Rest};
  return kivra::el::group()
      .column()
      .gap(12)
      .child(std::move(c).width(264.0F).build(kit))
      .child(std::move(d).width(320.0F).build(kit));
}

El popover(const Kit& kit, std::vector<El>&) {
  El body = kivra::el::group()
                .column()
                .padding(12)
                .gap(6)
                .child(kivra::el::text("Raised popover").font(kit.text_body_strong).color(kit.text_base))
                .child(kivra::el::text("Its surface, border and shadow").font(kit.text_body).color(kit.text_weak));
  return kivra::el::group().padding(24).child(kivra_kit::popover::raised(kit, std::move(body), 8).w(240).h(100));
}

kivra_kit::menu::MenuItem item(std::string label) {
  kivra_kit::menu::MenuItem i;
  i.label = std::move(label);
  return i;
}

El menu(const Kit& kit, std::vector<El>& out) {
  kivra_kit::menu::Menu m("m");
  m.point = std::array<float, 2>{16, 16};
  m.open = true;
  kivra_kit::menu::MenuItem more = item("More");
  more.submenu = std::vector<kivra_kit::menu::MenuEntry>{std::make_shared<kivra_kit::menu::MenuItem>(item("Inner")),
                                                         std::make_shared<kivra_kit::menu::MenuItem>(item("Other"))};
  more.submenu_open = true;
  kivra_kit::menu::MenuItem check = item("Check");
  check.checked = true;
  kivra_kit::menu::MenuItem danger = item("Delete");
  danger.danger = true;
  danger.shortcut = "cmd+backspace";
  return std::move(m).item(std::move(more)).separator().item(std::move(check)).item(std::move(danger)).build(kit, out);
}

El select(const Kit& kit, std::vector<El>& out) {
  kivra_kit::select::Select s("s", 200);
  s.open = true;
  s.placeholder = "Pick";
  s.options = {{"Fruit", "Apple"}, {"Fruit", "Pear"}, {std::nullopt, "Plain"}, {"Root", "Carrot"}};
  return kivra::el::group().padding(16).child(std::move(s).current("Pear").build(kit, out));
}

El scrolled(const Kit& kit, std::vector<El>&) {
  std::vector<El> rows;
  for (int i = 0; i < 40; ++i) {
    El r = kivra::el::group()
               .key("r" + std::to_string(i))
               .h(24)
               .padding(4)
               .child(kivra::el::text("Row " + std::to_string(i)).font(kit.text_body).color(kit.text_base));
    r.style.set_flex_shrink(0.0F);
    rows.push_back(std::move(r));
  }
  // The list fills the window, so that the frame shows only what lies inside its clip.
  El list = kivra::el::group().key("rows").column().size(kWidth, kHeight).scroll_y().children(std::move(rows));
  return kivra_kit::scroll_bar::scroll_bar(kit, "list", "scroll", std::move(list)).absolute(0, 0);
}

struct Family {
  const char* name;
  El (*build)(const Kit&, std::vector<El>&);
};

constexpr Family kFamilies[] = {{"buttons", buttons}, {"toggles", toggles},   {"badges", badges},
                                {"segmented", segmented}, {"popover", popover}, {"menu", menu},
                                {"select", select},   {"scroll_bar", scrolled}};

std::vector<std::uint8_t> draw(const Family& family, bool dark, bool& skipped) {
  static const std::string font = ::base::file::read_file(kivra::text::testing::need(kivra::text::testing::DEJAVU_SANS)).value_or("");
  std::vector<kivra::text::FontData> fonts{std::as_bytes(std::span(font))};
  kivra::text::fonts::SystemFontIndex none;
  kivra::runtime::Config config;
  config.width = kWidth;
  config.height = kHeight;
  config.text = std::make_shared<kivra::text::TextSystem>(fonts, kivra::text::families::Pair{"DejaVu Sans", "DejaVu Sans"}, none);
  auto view = [&family](Page& p) {
    const Kit& k = kit(p.dark);
    std::vector<El> out;
    El content = family.build(k, out);
    El root = kivra::el::group().w_full().h_full().padding(12).bg(k.background_base).child(std::move(content));
    // The pop-up layers take their own height, as they do over a window's page.
    root.style.set_align_items(kivra_layout::style::ItemAlign::Start);
    for (El& layer : out) root = std::move(root).child(std::move(layer));
    return root;
  };
  kivra::runtime::Runtime<Page> runtime(Page{dark}, std::move(config), view);
  test_access(runtime).window().scroll_bars.overlay = false;
  test_access(runtime).window().scroll_bars.show = kivra::runtime::system_settings::ShowScrollBars::Always;
  kivra::testing::HarnessCore h(runtime);
  h.advance(0.0);
  // Popovers enter with a fade: let them settle.
  for (int i = 0; i < 4; ++i) h.advance(0.25);
  if (std::string_view(family.name) == "scroll_bar") {
    // The bar follows the list's own scroll watch; static bars stay shown after the scroll.
    runtime.wheel_input(kivra::input::canvas_input::WheelEvent{0, -120, 100, 100});
    for (int i = 0; i < 4; ++i) h.advance(0.25);
  }
  std::vector<std::uint8_t> rgba;
  [&] {
    KIVRA_RENDER_GPU_OR_SKIP(gpu);
    skipped = false;
    const auto format = kivra::gpu::TextureFormat::Rgba8UnormSrgb;
    auto target = kivra::render::Offscreen::with_format((*gpu)->device, kWidth, kHeight, format);
    kivra::render::Renderer renderer((*gpu)->device, format);
    renderer.prepare((*gpu)->device, (*gpu)->queue, runtime.paint_resources(), runtime.draw_list(), kWidth, kHeight);
    auto encoder = (*gpu)->device.create_command_encoder("kit family");
    renderer.draw(encoder, target.view, {0, 0, 0, 1});
    target.copy(encoder);
    renderer.submit((*gpu)->queue, std::move(encoder));
    rgba = target.read((*gpu)->device);
  }();
  return rgba;
}

TEST(KitOnGpu, EveryWidgetFamilyInLightAndDarkMatchesItsGolden) {
  const char* write = std::getenv("KIVRA_RENDER_WRITE_GOLDEN");
  const bool rewrite = write != nullptr && std::string_view(write) == "1";
  for (const Family& family : kFamilies) {
    for (bool dark : {false, true}) {
      const std::string name = std::string("kit_") + family.name + (dark ? "_dark" : "_light") + ".png";
      SCOPED_TRACE(name);
      bool skipped = true;
      const auto rgba = draw(family, dark, skipped);
      if (skipped) GTEST_SKIP() << "no Vulkan device";
      const auto path = support::in_tree("tests/kivra_render/" + name);
      if (rewrite) {
        ASSERT_TRUE(kivra::render::write_png(path, kWidth, kHeight, rgba).has_value());
      }
      const auto golden = kivra::render::read_png(path, kWidth, kHeight);
      ASSERT_TRUE(golden.has_value()) << path;
      int worst = 0;
      for (std::size_t i = 0; i < golden->size(); ++i) worst = std::max(worst, std::abs(int{(*golden)[i]} - int{rgba[i]}));
      EXPECT_LE(worst, 2);
    }
  }
}

}  // namespace
}  // namespace kivra_theme_rozodedu
