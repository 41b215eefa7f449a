#include "desktop/permission_guide.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/log.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::desktop::permission_guide {
namespace {

namespace fs = std::filesystem;
using Level = base::log::Level;
using namespace std::chrono_literals;

// A reset tool that records its arguments and then runs `body`.
fs::path reset_tool(const support::TempDir& dir, const std::string& body) {
  const auto tool = dir.path() / "tccutil";
  support::write_file(tool, "#!/bin/sh\necho \"$@\" > '" + (dir.path() / "args").string() + "'\n" + body + "\n");
  fs::permissions(tool, fs::perms::owner_all);
  return tool;
}

std::size_t tavrin_bundle(std::uint8_t* buffer, std::size_t capacity) {
  const std::string_view id = "org.tavrin.app";
  if (capacity < id.size()) return 0;
  std::copy(id.begin(), id.end(), buffer);
  return id.size();
}

std::vector<base::log::Event> warnings_in(const base::log::Capture& log) {
  std::vector<base::log::Event> out;
  for (auto& event : log.events()) {
    if (event.level >= Level::warn) out.push_back(std::move(event));
  }
  return out;
}

// Linux keeps no privacy entries, and the microphone none anywhere: the list comes back at once,
// on the calling thread, with no tool run and nothing said.
TEST(PermissionResets, WithNothingToResetTheListComesBackAtOnce) {
  support::TempDir dir;
  const auto tool = reset_tool(dir, "exit 0");
  Resets with_tool({tool, tavrin_bundle, false});
  Resets preview({tool, tavrin_bundle, true});
  struct Row {
    const char* name;
    const Resets* resets;
    PermissionList list;
  };
  const Row rows[] = {{"Linux, microphone", &resets(), 0},     {"Linux, accessibility", &resets(), 1},
                      {"Linux, system audio", &resets(), 2},   {"Linux, screen recording", &resets(), 3},
                      {"a tool, microphone", &with_tool, 0},   {"a preview run", &preview, 1}};
  base::log::Capture log;
  for (const auto& row : rows) {
    auto [sender, receiver] = base::unbounded_channel<PermissionList>();
    int wakes = 0;
    row.resets->start_tcc_reset(row.list, Completion{sender, [&] { ++wakes; }});
    EXPECT_EQ(receiver.try_recv().value_or(99), row.list) << row.name;
    EXPECT_EQ(wakes, 1) << row.name;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "args")) << "no tool ran";
  EXPECT_TRUE(warnings_in(log).empty());
  for (PermissionList list = 0; list < 4; ++list) resets().start_legacy_tcc_cleanup(list);
  EXPECT_EQ(resets().legacy_threads(), 0);
}

// The tool's branch, run in full against a scripted tool.
TEST(PermissionResets, TheToolsOutcomeIsLoggedAndTheResetAlwaysCompletes) {
  struct Row {
    const char* name;
    std::string body;
    Level level;
    std::string message;
    std::optional<std::string> code;
    std::optional<std::string> err;
  };
  const Row rows[] = {
      {"cleared", "exit 0", Level::info, "cleared stale TCC permission entry", std::nullopt, std::nullopt},
      {"no entry", "exit 64", Level::debug, "no TCC entry on disk to clear", std::nullopt, std::nullopt},
      {"no such bundle", "echo 'tccutil: No such bundle identifier \"x\"' >&2; exit 1", Level::debug,
       "no TCC entry on disk to clear", std::nullopt, std::nullopt},
      {"another failure", "echo '  it broke  ' >&2; exit 2", Level::warn, "tccutil reset did not succeed", "2", "it broke"},
      {"killed", "kill -9 $$", Level::warn, "tccutil reset did not succeed", std::nullopt, ""},
  };
  for (const auto& row : rows) {
    support::TempDir dir;
    Resets resets({reset_tool(dir, row.body), tavrin_bundle, false});
    base::log::Capture log;
    auto [sender, receiver] = base::unbounded_channel<PermissionList>();
    resets.start_tcc_reset(1, Completion{sender, nullptr});
    ASSERT_EQ(receiver.recv_timeout(30s).value_or(99), 1) << row.name;
    EXPECT_EQ(support::read_file(dir.path() / "args"), "reset Accessibility org.tavrin.app\n") << row.name;
    const auto found = log.find(row.message);
    ASSERT_EQ(found.size(), 1U) << row.name;
    EXPECT_EQ(found[0].level, row.level) << row.name;
    EXPECT_EQ(found[0].thread, "tavrin-tcc-reset") << row.name;
    EXPECT_EQ(found[0].field("service"), "Accessibility") << row.name;
    EXPECT_EQ(found[0].field("bundle_id"), "org.tavrin.app") << row.name;
    EXPECT_EQ(found[0].field("code"), row.code) << row.name;
    EXPECT_EQ(found[0].field("stderr"), row.err) << row.name;
  }
}

TEST(PermissionResets, WithoutABundleTheAppsOwnIdentifierIsReset) {
  support::TempDir dir;
  Resets resets({reset_tool(dir, "exit 0"), [](std::uint8_t*, std::size_t) { return std::size_t{0}; }, false});
  resets.tccutil_reset("ScreenCapture", "tavrin");
  EXPECT_EQ(support::read_file(dir.path() / "args"), "reset ScreenCapture tavrin\n");
  auto [sender, receiver] = base::unbounded_channel<PermissionList>();
  resets.start_tcc_reset(3, Completion{sender, nullptr});
  ASSERT_EQ(receiver.recv_timeout(30s).value_or(99), 3);
  EXPECT_EQ(support::read_file(dir.path() / "args"), "reset ScreenCapture " + std::string(kAppBundleId) + "\n");
}

// Two accessibility guides start one clean-up; a later screen-recording guide a second, which
// also covers system audio.
TEST(PermissionResets, TheLegacyCleanupRunsOncePerGroup) {
  support::TempDir dir;
  Resets resets({reset_tool(dir, "exit 0"), tavrin_bundle, false});
  const std::pair<PermissionList, int> steps[] = {{1, 1}, {1, 1}, {0, 1}, {3, 2}, {2, 2}, {3, 2}};
  for (const auto& [list, threads] : steps) {
    resets.start_legacy_tcc_cleanup(list);
    EXPECT_EQ(resets.legacy_threads(), threads) << static_cast<int>(list);
  }
  Resets preview({reset_tool(dir, "exit 0"), tavrin_bundle, true});
  preview.start_legacy_tcc_cleanup(1);
  EXPECT_EQ(preview.legacy_threads(), 0) << "a preview run starts none";
}

TEST(PermissionResets, OpeningAGuideShowsTheListsGuideNumber) {
  std::vector<int> shown;
  for (PermissionList list = 0; list < 4; ++list) open_guide(list, [&](int guide) { shown.push_back(guide); });
  EXPECT_EQ(shown, (std::vector<int>{2, 1, 3, 4}));
}

}  // namespace
}  // namespace tavrin::desktop::permission_guide
