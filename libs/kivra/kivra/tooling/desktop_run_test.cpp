// The desktop run: the options the run addresses reach only the window --window names, a
// window's own tooling arguments replace the run's, every host opens centred on the primary
// display, and the backdrop is the centred crop that fills the output, composed over black.

#include "kivra/tooling/desktop_run.hpp"

#include <gtest/gtest.h>

#include "kivra/app/app.hpp"
#include "kivra/app/tooling_runs.hpp"
#include "kivra/tooling/args.hpp"

namespace kivra::desktop {
namespace {

struct Scene {
  std::string name;
};

// A window whose state notes the scene it was built with.
class SceneSpec final : public windows::AnyWindowSpec {
 public:
  SceneSpec(std::string key, std::optional<std::vector<std::string>> own = std::nullopt)
      : key_(std::move(key)), own_(std::move(own)) {}
  std::string key() const override { return key_; }
  windows::SpecList children() override { return {}; }
  std::unique_ptr<window::AnyHost> build(windows::HostContext) override { return nullptr; }
  DeskHostPtr desk_host(const windows::RunOptions& options, bool addressed, float scale) override {
    DeskDeclaration d;
    d.name = key_;
    d.description.size_points = {200, 100};
    d.description.initial_state = [] { return app::SceneState::of(Scene{"default"}); };
    d.scene_state = [](const std::optional<std::string>& scene) { return app::SceneState::of(Scene{scene.value_or("default")}); };
    d.tooling_args = own_;
    return desktop::desk_host(std::move(d), options, addressed, scale);
  }

 private:
  std::string key_;
  std::optional<std::vector<std::string>> own_;
};

// Parses as the tooling does; the app layer reaches the tooling only through this slot.
class Parser final : public app::ToolingRuns {
 public:
  windows::RunOptions options(const std::optional<std::vector<std::string>>& list, int, const char* const*) override {
    return tooling::args::Args::parse_from(list.value_or(std::vector<std::string>{}));
  }
  windows::RunOptions parse_from(std::span<const std::string> list) override { return tooling::args::Args::parse_from(list); }
  std::expected<void, std::string> headless_window(windows::SpecList, const windows::RunOptions&, bool) override { return {}; }
  void run_headless(app::App&&, const windows::RunOptions&, float) override {}
  [[noreturn]] void die(const std::string& message) override { tooling::args::die(message); }
};

std::string scene_of(DeskHost& host) { return host.runtime.state().states().get<Scene>().name; }

TEST(DesktopRun, TheAddressedWindowAloneTakesTheSceneAndOwnArgumentsReplaceTheRuns) {
  if (app::installed_tooling() == nullptr) {
    static Parser parser;
    app::install_tooling(parser);
  }
  windows::RunOptions options;
  options.scene = "home";
  options.playground = windows::Playground{};
  const displays::VirtualDesktop desk{{displays::Display{0, 0, 1000, 800, 1, 1, true}}, std::nullopt};
  windows::SpecList specs;
  specs.push_back(std::make_unique<SceneSpec>("main"));
  specs.push_back(std::make_unique<SceneSpec>("second"));
  specs.push_back(std::make_unique<SceneSpec>("own", std::vector<std::string>{"--theme", "light", "--size", "300x150"}));
  const auto hosts = build_hosts(std::move(specs), 1, options, desk, 1.0F);
  ASSERT_EQ(hosts.size(), 3U);
  EXPECT_EQ(scene_of(*hosts[0]), "default");
  EXPECT_FALSE(hosts[0]->options.playground.has_value());
  EXPECT_EQ(scene_of(*hosts[1]), "home") << "--window named the second window";
  EXPECT_TRUE(hosts[1]->options.playground.has_value());
  EXPECT_EQ(hosts[2]->runtime.window().appearance, theme::Appearance::light) << "its own arguments, not the run's";
  EXPECT_EQ(hosts[0]->frame, (Frame{400, 350, 200, 100})) << "centred on the primary display";
  EXPECT_EQ(hosts[2]->frame, (Frame{350, 325, 300, 150}));
}

TEST(DesktopRun, AWindowOpensWhereItsAppAskedAndEachPlacementPrintsOneLine) {
  if (app::installed_tooling() == nullptr) {
    static Parser parser;
    app::install_tooling(parser);
  }
  displays::VirtualDesktop desk{{displays::Display{0, 0, 1440, 900, 2, 1, true}, displays::Display{1440, 0, 1920, 1080, 1, 2, false}},
                                std::nullopt};
  // Asked before the run: a pixel position on B, then a placement, served when the window opens.
  auto host = SceneSpec("side").desk_host({}, false, 2.0F);
  ASSERT_TRUE(host && host->app);
  host->app->move_to({2000, 100});
  ::testing::internal::CaptureStdout();
  open_on_desktop(*host, desk);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "a position alone is no placement";
  EXPECT_EQ(host->frame, (Frame{2000, 100, 200, 100}));

  host->app->place({2, 30, 40});
  ::testing::internal::CaptureStdout();
  follow_whereabouts(*host, desk, 0.25);
  follow_whereabouts(*host, desk, 0.5);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "kivra-placed {\"display\":2,\"frame\":[1470.0,40.0,200.0,100.0],\"t\":0.25,\"window\":\"side\"}\n");
  EXPECT_EQ(host->frame, (Frame{1470, 40, 200, 100}));

  ::testing::internal::CaptureStdout();
  place_on_desktop(*host, desk, {std::uint32_t{2}, overlay::placement::Fill{}}, 1.0);
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(host->frame, (Frame{1440, 0, 1920, 1080}));
  EXPECT_EQ(host->runtime.window().width, 1920.0F) << "the runtime takes the placed size";
}

TEST(DesktopRun, TheBackdropIsTheCentredCropThatFillsTheOutputComposedOverBlack) {
  struct Case {
    const char* name;
    std::array<std::uint32_t, 4> sizes;  // source, then output
    tooling::PixelRect crop;
  };
  const Case cases[] = {
      {"the output's size", {2880, 1800, 2880, 1800}, {0, 0, 2880, 1800}},
      {"wider: the middle square", {4000, 1000, 1000, 1000}, {1500, 0, 1000, 1000}},
      {"taller: full width", {1000, 3000, 500, 500}, {0, 1000, 1000, 1000}},
      {"a sliver stays one pixel", {1, 1000, 1000, 1}, {0, 499, 1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_crop(c.sizes[0], c.sizes[1], c.sizes[2], c.sizes[3]), c.crop) << c.name;

  std::vector<std::uint8_t> pixels{10, 20, 30, 0, 255, 128, 0, 128, 255, 255, 255, 255};
  premultiply_opaque(pixels);
  EXPECT_EQ(pixels, (std::vector<std::uint8_t>{0, 0, 0, 255, 128, 64, 0, 255, 255, 255, 255, 255}));
}

}  // namespace
}  // namespace kivra::desktop
