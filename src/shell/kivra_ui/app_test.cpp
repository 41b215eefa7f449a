#include "kivra_ui/app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "kivra/render/gpu.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/text_system.hpp"
#include "app_settings/apply.hpp"
#include "kivra_ui/window/element_listing.hpp"
#include "kivra_ui/window_state.hpp"
#include "labs/labs.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace {

using namespace ::tavrin::kivra_ui::app;
using ::tavrin::labs::LABS_MASK;
using ::tavrin::labs::LabsMask;

// The main window's state reads and publishes the settings of the data folder: a scratch one,
// with the interface language and the published settings put back afterwards.
struct ScratchSettings {
  support::UiLanguageGuard language;
  support::TempDir data;
  support::ScopedEnv folder{"TAVRIN_APPLICATION_SUPPORT_DIR", data.path().string()};
  // Onboarding is done: the window opens on its panes, not on the first-run page.
  ScratchSettings() { support::write_file(data.path() / "onboarding-complete", ""); }
  ~ScratchSettings() { ::tavrin::app_settings::apply(::tavrin::app_settings::AppSettings{}, {}); }
};

bool has_scene(const AppDescription& d, const std::string& id) {
  return std::find(d.scenes.begin(), d.scenes.end(), id) != d.scenes.end();
}

TEST(AppDefinition, DesktopAndToolVariants) {
  const LabsMask saved = LABS_MASK.peek();
  const AppDescription desktop = desktop_app();
  EXPECT_EQ(desktop.name, "Tavrin");
  EXPECT_EQ(desktop.window, (Size{980, 760}));
  EXPECT_EQ(desktop.min_window, (Size{400, 480}));
  ASSERT_EQ(desktop.fonts.size(), 3u);
  EXPECT_EQ(desktop.fonts[2].family, "IBM Plex Mono");
  ASSERT_TRUE(desktop.stories.has_value());
  EXPECT_EQ(desktop.stories->title, "Tavrin window");
  EXPECT_EQ(desktop.stories->groups, (std::vector<std::string>{"Prototypes", "Window", "Linux & Windows"}));
  EXPECT_TRUE(desktop.playground);

  struct Row {
    const char* name;
    std::vector<std::string> args;
    bool labs_playground;
    bool playground;
    bool tooling;
  } rows[] = {
      {"plain", {}, true, false, false},
      {"playground asked for and on", {"--playground"}, true, true, false},
      {"playground asked for but off", {"--playground"}, false, false, false},
      {"listing scenes", {"--list-scenes"}, true, false, true},
      {"a snapshot", {"live", "--snap", "out.png"}, false, false, true},
      {"a video of the playground", {"--playground", "--video", "v.mp4"}, true, true, true},
  };
  for (const auto& row : rows) {
    LABS_MASK.store(row.labs_playground ? 1 | (LabsMask{1} << 3) : 1);
    const AppDescription d = tool_app(row.args);
    EXPECT_EQ(d.playground, row.playground) << row.name;
    EXPECT_EQ(d.stories.has_value(), row.playground) << row.name;
    EXPECT_EQ(d.tooling_run, row.tooling) << row.name;
    EXPECT_EQ(d.args, row.args) << row.name;
    EXPECT_EQ(d.scenes.size() > 2, row.playground) << row.name;  // the playground's stories, or the app's two
    EXPECT_TRUE(has_scene(d, "portal-mouse")) << row.name;
    EXPECT_TRUE(has_scene(d, "live")) << row.name;
    EXPECT_EQ(d.window, desktop.window) << row.name;
  }
  LABS_MASK.store(saved);
}

TEST(AppDefinition, TheMainWindowKeepsOneSizeDuringOnboarding) {
  struct Row {
    const char* name;
    bool complete, playground;
    std::pair<float, float> min;
    std::optional<std::pair<float, float>> max;
    std::optional<std::pair<float, float>> fit_min;  // none: the minimum
  };
  // Onboarding fits a smaller screen's work area down to the wide layout's narrowest.
  const Row rows[] = {
      {"onboarding", false, false, {980, 760}, std::pair(980.0f, 760.0f), std::pair(860.0f, 560.0f)},
      {"onboarding with the playground", false, true, {400, 480}, std::nullopt, std::nullopt},
      {"onboarding done", true, false, {400, 480}, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto app = desktop_kivra_app(row.complete, row.playground, true);
    EXPECT_EQ(app.description().title, "Tavrin");
    EXPECT_EQ(app.description().size_points, (kivra::app::SizePoints{980, 760}));
    EXPECT_EQ(app.window_options().min_size, row.min);
    EXPECT_EQ(app.window_options().max_size, row.max);
    EXPECT_EQ(app.window_options().fit_min_size, row.fit_min);
  }
  EXPECT_FALSE(desktop_kivra_app(true, false, false).window_options().opens_visible);
}

// The selection menu's one item is named in the interface language the app runs in.
TEST(AppDefinition, TheSelectionMenusCopyIsInTheInterfaceLanguage) {
  namespace i18n = ::tavrin::desktop::i18n;
  support::UiLanguageGuard guard;
  const auto app = desktop_kivra_app(true, false, true);
  ASSERT_NE(app.description().copy_label, nullptr);
  const std::pair<i18n::UiLanguage, const char*> rows[] = {
      {i18n::UiLanguage::english, "Copy"}, {i18n::UiLanguage::estonian, "Kopeeri"}, {i18n::UiLanguage::russian, "Копировать"}};
  for (const auto& [language, label] : rows) {
    i18n::UI_LANGUAGE.store(language);
    EXPECT_EQ(app.description().copy_label(), label);
  }
}

// The main window goes the whole road a view goes: built, laid out over the window and painted
// into the display list the window draws, the sidebar's 220 points at the left and the pane's
// page beside it.
TEST(AppDefinition, TheMainWindowPaintsTheSidebarBesideItsPane) {
  ScratchSettings scratch;
  const auto app = desktop_kivra_app(true, false, true);
  ASSERT_NE(app.description().view, nullptr);
  EXPECT_NE(app.description().tick, nullptr) << "the window state's update step runs every turn";
  EXPECT_NE(app.description().on_close, nullptr) << "the window state closes with the window";
  kivra::testing::Harness<kivra::app::SceneState> harness(app.description().initial_state(), app.description().view,
                                                           980, 760);
  harness.advance(1.0 / 60);
  const auto& draws = harness.runtime().draw_list();
  ASSERT_GE(draws.size(), 3U);
  EXPECT_EQ(draws[0].rect[2], 980.0F);
  EXPECT_EQ(draws[0].rect[3], 760.0F);
  // The Dictation page's first section spans the pane inside its margins.
  const auto listed = ::tavrin::kivra_ui::keyed_elements(harness.runtime());
  const auto section = std::find_if(listed.begin(), listed.end(), [](const auto& e) { return e.key == "listening"; });
  ASSERT_NE(section, listed.end());
  EXPECT_EQ(section->x, 244.0F + 24.0F);
  EXPECT_EQ(section->width, 980.0F - 244.0F - 2 * 24.0F);
}

// The brand's name reaches the frame: six glyph records inside its box, and pixels that stand
// out from the sidebar there once the display list is rendered offscreen, as the window's
// renderer renders it.
TEST(AppDefinition, TheMainWindowsTitleTextAppearsInTheFrame) {
  ScratchSettings scratch;
  const auto app = desktop_kivra_app(true, false, true);
  constexpr std::uint32_t kWidth = 980;
  constexpr std::uint32_t kHeight = 760;
  kivra::testing::Harness<kivra::app::SceneState> harness(app.description().initial_state(), app.description().view,
                                                           kWidth, kHeight);
  harness.runtime().set_text_system(
      std::make_shared<kivra::text::TextSystem>(kivra::text::TextSystem::for_window({}, {"Inter", "Inter"})));
  harness.advance(1.0 / 60);
  const auto name = harness.runtime().first_keyed("name");
  ASSERT_TRUE(name);
  const auto box = harness.runtime().arena().nodes[*name].box;
  const auto& draws = harness.runtime().draw_list();
  std::size_t glyphs = 0;
  for (const auto& d : draws) {
    if (d.params[1] != 2.0F) continue;
    const float x = d.rect[0] + d.rect[2] / 2;
    const float y = d.rect[1] + d.rect[3] / 2;
    glyphs += x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1;
  }
  EXPECT_EQ(glyphs, 6U) << "one glyph record per letter of \"Tavrin\"";

  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  const auto& device = (*gpu)->device;
  const auto format = kivra::gpu::TextureFormat::Rgba8Unorm;
  auto target = kivra::render::Offscreen::with_format(device, kWidth, kHeight, format);
  kivra::render::Renderer renderer(device, format);
  renderer.prepare(device, (*gpu)->queue, harness.runtime().paint_resources(), draws, kWidth, kHeight);
  auto encoder = device.create_command_encoder("title text");
  renderer.draw(encoder, target.view, {0, 0, 0, 1});
  target.copy(encoder);
  renderer.submit((*gpu)->queue, std::move(encoder));
  const auto rgba = target.read(device);
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return &rgba[(std::size_t{y} * kWidth + x) * 4]; };
  const auto differs = [](const std::uint8_t* a, const std::uint8_t* b, int by) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(int{a[c]} - int{b[c]}) > by) return true;
    }
    return false;
  };
  // The sidebar's own colour, sampled beside the brand row.
  const std::uint8_t* ground = at(200, static_cast<std::uint32_t>(box.y0 + 2));
  std::size_t light = 0;
  for (auto y = static_cast<std::uint32_t>(box.y0); y < static_cast<std::uint32_t>(box.y1); ++y) {
    for (auto x = static_cast<std::uint32_t>(box.x0); x < static_cast<std::uint32_t>(box.x1); ++x) {
      light += differs(at(x, y), ground, 100);
    }
  }
  EXPECT_GT(light, 30U) << "the letters' stems are drawn in the text colour";
}

// Tab walks the Dictation page past the window's lower edge, and each focused control is
// scrolled into the page's visible area, as the window's reveals do for every focus move; the
// page's scroll offset grows from 0 as the walk goes down. TAVRIN_SHOT_OUT=<file> writes the last
// frame as a PNG to look at.
TEST(AppDefinition, TabBelowTheFoldScrollsTheDictationPageToEachFocusedControl) {
  ScratchSettings scratch;
  const auto app = desktop_kivra_app(true, false, true);
  constexpr std::uint32_t kWidth = 980;
  constexpr std::uint32_t kHeight = 440;
  kivra::testing::Harness<kivra::app::SceneState> harness(app.description().initial_state(), app.description().view,
                                                           kWidth, kHeight);
  harness.runtime().set_text_system(
      std::make_shared<kivra::text::TextSystem>(kivra::text::TextSystem::for_window({}, {"Inter", "Inter"})));
  harness.advance(1.0 / 60);
  auto& r = harness.runtime();
  const auto page = r.first_keyed("scroll");
  ASSERT_TRUE(page);
  const auto page_id = r.arena().nodes[*page].id;
  ASSERT_TRUE(r.scrolling().scrolls.contains(page_id));
  const auto inside_page = [&](std::uint32_t n) {
    for (std::uint32_t at = n; r.arena().nodes[at].parented();) {
      at = r.arena().nodes[at].parent;
      if (r.arena().nodes[at].id == page_id) return true;
    }
    return false;
  };
  kivra::edit::keys::KeyEvent tab;
  tab.key = "Tab";
  tab.named = true;
  tab.value.kind = kivra::edit::keys::Key::Kind::tab;
  double deepest = 0.0;
  int checked = 0;
  for (int i = 0; i < 40; ++i) {
    r.queue_key(std::make_shared<const kivra::edit::keys::KeyEvent>(tab), false);
    for (int f = 0; f < 3; ++f) harness.advance(1.0 / 60);
    ASSERT_TRUE(r.focus().focused_path) << "step " << i;
    const auto focused = r.find_path(*r.focus().focused_path);
    ASSERT_TRUE(focused) << *r.focus().focused_path;
    const auto at_page = r.first_keyed("scroll");
    ASSERT_TRUE(at_page);
    if (!inside_page(*focused)) continue;
    ++checked;
    const auto shown = kivra::runtime::sticky::anchored_target(r, *focused, kWidth, kHeight);
    const auto view = r.arena().nodes[*at_page].box;
    EXPECT_GE(shown.y0, view.y0 - 0.5F) << *r.focus().focused_path << " at step " << i;
    EXPECT_LE(shown.y1, view.y1 + 0.5F) << *r.focus().focused_path << " at step " << i;
    deepest = std::max(deepest, r.scrolling().scrolls.at(r.arena().nodes[*at_page].id).y);
  }
  EXPECT_GT(checked, 5);
  EXPECT_GT(deepest, 100.0) << "the walk went below the first screen of the page";

  if (const char* out = std::getenv("TAVRIN_SHOT_OUT")) {
    KIVRA_RENDER_GPU_OR_SKIP(gpu);
    const auto& device = (*gpu)->device;
    const auto format = kivra::gpu::TextureFormat::Rgba8Unorm;
    auto target = kivra::render::Offscreen::with_format(device, kWidth, kHeight, format);
    kivra::render::Renderer renderer(device, format);
    renderer.prepare(device, (*gpu)->queue, r.paint_resources(), r.draw_list(), kWidth, kHeight);
    auto encoder = device.create_command_encoder("tab walk");
    renderer.draw(encoder, target.view, {0, 0, 0, 1});
    target.copy(encoder);
    renderer.submit((*gpu)->queue, std::move(encoder));
    ASSERT_TRUE(kivra::render::write_png(out, kWidth, kHeight, target.read(device)).has_value());
  }
}

}  // namespace

namespace tavrin::kivra_ui {
namespace {

// The developer channel's listing of the main window: the brand's name where it is drawn in
// window points, with its word; and the window's visible flag, handed to its state in the first turn,
// makes a shown window's update step wake itself four times a second.
TEST(AppDefinition, TheMainWindowListsItsKeyedElementsAndItsStateWakesWhileShown) {
  ScratchSettings scratch;
  const auto app = app::desktop_kivra_app(true, false, true);
  kivra::testing::Harness<kivra::app::SceneState> harness(app.description().initial_state(), app.description().view,
                                                           980, 760);
  harness.advance(1.0 / 60);
  const auto listed = keyed_elements(harness.runtime());
  const auto name = std::find_if(listed.begin(), listed.end(), [](const auto& e) { return e.key == "name"; });
  ASSERT_NE(name, listed.end());
  const auto node = harness.runtime().first_keyed("name");
  ASSERT_TRUE(node);
  const auto box = harness.runtime().arena().nodes[*node].box;
  EXPECT_EQ((std::array{name->x, name->y, name->width, name->height}),
            (std::array{box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0}));
  EXPECT_GE(name->x, 10.0F);
  EXPECT_LT(name->x + name->width, 220.0F) << "inside the sidebar";
  EXPECT_EQ(name->text, "Tavrin");
  EXPECT_NE(name->key_path.find("sidebar-brand"), std::string::npos) << name->key_path;
  EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const auto& e) { return e.key == "content"; }), 1);

  const auto handle = kivra::app::AppHandle::create();
  app::hand_visibility(handle);
  for (auto& closure : handle.take_queue()) {
    kivra::el::tx::Tx tx;
    closure(harness.state().states(), tx);
  }
  auto& state = harness.state().states().get<DesktopWindowState>();
  ASSERT_EQ(state.visible.get(), &handle.shared().main_visible);
  for (const bool shown : {false, true}) {
    handle.shared().main_visible.store(shown);
    kivra::el::tx::Tx tx;
    state.update(tx, shown ? 10.0 : 5.0);
    const auto& wakes = tx.wake_list();
    EXPECT_EQ(std::count(wakes.begin(), wakes.end(), std::chrono::milliseconds(250)), shown ? 1 : 0) << shown;
  }
}

}  // namespace
}  // namespace tavrin::kivra_ui
