#include "kivra/tooling/windows.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "kivra/tooling/gate.hpp"
#include "kivra/window/fake_hosts_test.hpp"

namespace kivra::tooling {
namespace {

using window::testing::FakeSpec;

TEST(WindowSpecs, FlattenPutsEachSpecificationBeforeItsChildren) {
  auto state = std::make_shared<window::testing::FakeHostState>();
  auto main = std::make_unique<FakeSpec>("main", state);
  auto settings = std::make_unique<FakeSpec>("settings", state);
  settings->children_.push_back(std::make_unique<FakeSpec>("about", state));
  main->children_.push_back(std::move(settings));
  main->children_.push_back(std::make_unique<FakeSpec>("help", state));
  windows::SpecList specs;
  specs.push_back(std::move(main));
  specs.push_back(std::make_unique<FakeSpec>("hud", state));
  const auto flat = flatten_specs(std::move(specs));
  std::vector<std::string> keys;
  for (const auto& s : flat) keys.push_back(s->key());
  EXPECT_EQ(keys, (std::vector<std::string>{"main", "settings", "about", "help", "hud"}));
  EXPECT_FALSE(check_window_keys(flat));
}

// What ran, with which window and options.
struct Ran {
  std::string mode;
  std::string window;
  windows::RunOptions options;
  std::size_t chosen = 0;
  std::size_t windows = 0;
  float scale = 0;
};

// A window with children and, optionally, its own options.
class ListedSpec final : public windows::AnyWindowSpec {
 public:
  ListedSpec(std::string key, std::optional<std::vector<std::string>> own = std::nullopt)
      : key_(std::move(key)), own_(std::move(own)) {}
  std::string key() const override { return key_; }
  windows::SpecList children() override { return std::move(children_); }
  std::unique_ptr<window::AnyHost> build(windows::HostContext) override { return nullptr; }
  windows::RunOptions tooling_options(const windows::RunOptions& given) const override {
    return own_ ? args::Args::parse_from(*own_) : given;
  }
  windows::SpecList children_;

 private:
  std::string key_;
  std::optional<std::vector<std::string>> own_;
};

windows::SpecList listed(std::vector<std::string> keys, std::optional<std::vector<std::string>> own_of_b = {}) {
  // The first key's window declares the second's, which declares the rest.
  windows::SpecList specs;
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    auto spec = std::make_unique<ListedSpec>(*it, *it == "b" ? own_of_b : std::nullopt);
    for (auto& child : specs) spec->children_.push_back(std::move(child));
    specs.clear();
    specs.push_back(std::move(spec));
  }
  return specs;
}

WindowModes recording(Ran& ran) {
  WindowModes modes;
  modes.event_loop = [&](std::unique_ptr<windows::AnyWindowSpec> spec, const windows::RunOptions& options, bool) {
    ran = Ran{"event loop", spec->key(), options};
  };
  modes.desktop = [&](windows::SpecList specs, std::size_t chosen, const windows::RunOptions& options, bool) {
    ran = Ran{"desktop", specs[chosen]->key(), options, chosen, specs.size()};
  };
  modes.headless = [&](windows::AnyWindowSpec& spec, const windows::RunOptions& options, float scale) {
    ran = Ran{"headless", spec.key(), options, 0, 0, scale};
  };
  return modes;
}

desktop::displays::VirtualDesktop two_displays() {
  return {{{0, 0, 100, 100, 1, 1, false}, {100, 0, 100, 100, 3, 2, true}}, std::nullopt};
}

TEST(WindowRunner, ListsEveryWindowMainFirstAndRunsTheChosenOneHeadless) {
  Ran ran;
  const auto desk = two_displays();
  auto run = [&](std::vector<std::string> arguments, windows::SpecList specs) {
    ran = Ran{};
    headless_window(std::move(specs), desk, args::Args::parse_from(arguments), false, recording(ran));
  };
  ::testing::internal::CaptureStdout();
  run({"--list-windows"}, listed({"main", "a", "b"}));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "main\na\nb\n") << "depth first";

  run({"--window", "b", "--snap", "s.png"}, listed({"main", "a", "b"}));
  EXPECT_EQ(ran.mode, "headless");
  EXPECT_EQ(ran.window, "b") << "declared by window a";
  EXPECT_EQ(ran.scale, 3.0F) << "the primary display's";

  run({"--window", "b", "--snap", "s.png"}, listed({"main", "a", "b"}, std::vector<std::string>{"--scene", "own"}));
  EXPECT_EQ(ran.mode, "event loop") << "its own options ask for the normal loop";
  EXPECT_EQ(ran.options.scene, "own");
  EXPECT_FALSE(ran.options.snap);

  run({"--desktop", "back.png", "--window", "a"}, listed({"main", "a", "b"}));
  EXPECT_EQ(ran.mode, "desktop");
  EXPECT_EQ(ran.chosen, 1U);
  EXPECT_EQ(ran.windows, 3U);

  run({"--frames", "2"}, listed({"main", "a"}));
  EXPECT_EQ(ran.window, "main") << "the first without --window";
  EXPECT_EQ(ran.options.frames, 2U);
}

void run_in_child(std::vector<std::string> arguments, windows::SpecList specs) {
  ::dup2(2, 1);
  Ran ran;
  headless_window(std::move(specs), two_displays(), args::Args::parse_from(arguments), false, recording(ran));
  std::fprintf(stderr, "ran %s", ran.mode.c_str());
  std::_Exit(100);
}

TEST(WindowRunnerDeathTest, AnUnknownWindowEndsWithStatusTwo) {
  EXPECT_EXIT(run_in_child({"--list-windows"}, listed({"main", "a", "a"})), ::testing::ExitedWithCode(2),
              "^empty or duplicate window key: a\n$");
  EXPECT_EXIT(run_in_child({"--snap", "s.png"}, listed({"main", ""})), ::testing::ExitedWithCode(2),
              "^empty or duplicate window key: \n$");
  EXPECT_EXIT(run_in_child({"--window", "zz", "--snap", "s.png"}, listed({"main", "a"})), ::testing::ExitedWithCode(2),
              "^no window zz; use --list-windows\n$");
  EXPECT_EXIT(run_in_child({"--snap", "s.png"}, {}), ::testing::ExitedWithCode(2), "^the app created no windows\n$");
}

TEST(WindowRunner, TheDesktopRunDecidesTheGateAsHeadless) {
  auto child = [] {
    setenv("OTEL_EXPORTER_OTLP_ENDPOINT", "http://127.0.0.1:4318", 1);
    unsetenv("KIVRA_PERF");
    Ran ran;
    headless_window(listed({"main"}), two_displays(), args::Args::parse_from(std::vector<std::string>{"--desktop", "b.png"}),
                    false, recording(ran));
    std::_Exit(ran.mode == "desktop" && interaction::gate::STATE.load() == 1 ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kivra::tooling

namespace kivra::tooling {
namespace {

TEST(HeadlessWait, OnlyAFiniteNumberUpToADaySleeps) {
  struct Case {
    const char* value;
    double seconds;
  };
  for (const Case& c : {Case{nullptr, 0}, Case{"-1", 0}, Case{"inf", 0}, Case{"abc", 0}, Case{"nan", 0},
                        Case{" 0.25 ", 0.25}, Case{"1e9", 86'400}}) {
    EXPECT_EQ(headless_wait_seconds(c.value), c.seconds) << (c.value ? c.value : "unset");
  }
}

}  // namespace
}  // namespace kivra::tooling
