#include "marvex_capture/handoff.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "marvex_capture/capture/platform.hpp"
#include "marvex_capture/capture/scripted.hpp"
#include "marvex_capture/capture/targets.hpp"
#include "marvex_capture/publish.hpp"
#include "marvex_capture/sketch.hpp"
#include "platform/opener.hpp"
#include "support/temp_dir.hpp"

namespace marvex_capture::handoff {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the clipboard held at each paste, in order, as "text:…", "png:…" and "paste".
class Recorder final : public SystemClipboard, public Clipboard {
 public:
  bool set_text(std::string_view text) override { return put("text:" + std::string(text)); }
  bool set_png(std::span<const unsigned char> png) override { return put("png:" + std::string(png.begin(), png.end())); }
  base::Result<void> paste() override {
    std::lock_guard guard(lock);
    steps.push_back("paste");
    pastes.push_back(std::chrono::steady_clock::now());
    if (refuse_paste) return std::unexpected(base::Report("could not create keyboard event"));
    return {};
  }
  bool put(std::string step) {
    std::lock_guard guard(lock);
    if (refuse) return false;
    steps.push_back(std::move(step));
    return true;
  }
  std::mutex lock;
  std::vector<std::string> steps;
  std::vector<std::chrono::steady_clock::time_point> pastes;
  bool refuse = false;
  bool refuse_paste = false;
};

class HandOff : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("MARVEX_CAPTURES_DIR", captures_.c_str(), 1);
    install_system_clipboard(recorder_);
    desktop_ = std::make_shared<capture::scripted::ScriptedDesktop>(script("Firefox", std::nullopt));
    capture::platform::install(desktop_);
    capture::platform::reset_for_testing();
  }
  void TearDown() override {
    unsetenv("MARVEX_CAPTURES_DIR");
    install_system_clipboard(nullptr);
    capture::platform::install(nullptr);
    capture::platform::reset_for_testing();
  }
  static capture::scripted::Script script(std::string front, std::optional<std::string> bundle) {
    capture::scripted::Script s;
    s.frontmost = capture::platform::AppInfo{42, std::move(front), std::move(bundle)};
    return s;
  }
  void front(std::string name, std::optional<std::string> bundle = std::nullopt) {
    desktop_->edit([&](capture::scripted::Script& s) { s.frontmost = capture::platform::AppInfo{42, name, bundle}; });
  }
  // A published bundle "name.marvex" whose contact sheet is `sheet`, with a key frame or none.
  fs::path bundle(const std::string& name, bool keyframes, std::string sheet = "contact-sheet.png") {
    const fs::path folder = captures_ / (name + ".marvex");
    fs::create_directories(folder);
    model::MarvexBundle b;
    b.id = name;
    b.created_at_ms = 1;
    b.duration_ms = 1'000;
    b.target.display_id = 1;
    b.transcript.source = "none";
    b.contact_sheet = std::move(sheet);
    if (keyframes) {
      model::Keyframe frame;
      frame.index = 1;
      frame.file = "frames/frame-01.png";
      b.keyframes.push_back(std::move(frame));
    }
    support::write_file(folder / "contact-sheet.png", "PNG bytes");
    EXPECT_TRUE(capture::publish_manifest(folder, b).has_value());
    return folder;
  }
  std::string summary_of(const fs::path& folder) {
    auto loaded = load_bundle(folder.string());
    EXPECT_TRUE(loaded.has_value());
    return sketch::summary_markdown(loaded->second, loaded->first);
  }

  support::TempDir dir_;
  fs::path captures_ = dir_ / "captures";
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::shared_ptr<capture::scripted::ScriptedDesktop> desktop_;
};

// A terminal in front gets the sheet's path as text, any other application the picture; then
// the summary in both, each copy followed by one paste.
TEST_F(HandOff, APasteBringsTheSheetThenTheSummary) {
  const auto folder = bundle("7", true);
  const auto sheet = (folder / "contact-sheet.png").string();
  const std::string summary = "text:" + summary_of(folder);
  struct Case {
    const char* name;
    std::optional<std::string> bundle;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"Ghostty", std::nullopt, {"text:" + sheet, "paste", summary, "paste"}},
      {"Firefox", std::nullopt, {"png:PNG bytes", "paste", summary, "paste"}},
      {"XTerm", std::nullopt, {"text:" + sheet, "paste", summary, "paste"}},
      {"konsole", std::nullopt, {"text:" + sheet, "paste", summary, "paste"}},
      {"Editor", std::string("com.googlecode.iTerm2"), {"text:" + sheet, "paste", summary, "paste"}},
      {"Warp", std::nullopt, {"text:" + sheet, "paste", summary, "paste"}},
  };
  for (const auto& c : cases) {
    front(c.name, c.bundle);
    recorder_->steps.clear();
    recorder_->pastes.clear();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(paste_bundle_with("7", *recorder_).has_value()) << c.name;
    EXPECT_EQ(recorder_->steps, c.steps) << c.name;
    // 20 ms, the 160 ms pause and 20 ms again lie between the start and the second paste.
    ASSERT_EQ(recorder_->pastes.size(), 2U);
    EXPECT_GE(recorder_->pastes[1] - start, 200ms) << c.name;
  }
  // Without key frames only the summary is pasted.
  bundle("8", false);
  recorder_->steps.clear();
  ASSERT_TRUE(paste_bundle_with("8", *recorder_).has_value());
  EXPECT_EQ(recorder_->steps, (std::vector<std::string>{"text:" + summary_of(captures_ / "8.marvex"), "paste"}));
}

TEST_F(HandOff, FailuresStopThePasteAtTheirStep) {
  bundle("7", true);
  // A record that names a file outside its folder names no contact sheet.
  for (const char* sheet : {"../secret.png", "/etc/passwd", "gone.png"}) {
    bundle("9", true, sheet);
    recorder_->steps.clear();
    const auto refused = paste_bundle_with("9", *recorder_);
    ASSERT_FALSE(refused.has_value()) << sheet;
    EXPECT_EQ(refused.error().message(), "Could not read contact sheet") << sheet;
    EXPECT_TRUE(recorder_->steps.empty()) << sheet;
  }
  const auto missing = paste_bundle_with("nothing-here", *recorder_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find("Bundle directory not found"), std::string::npos) << missing.error().message();
  EXPECT_TRUE(recorder_->steps.empty());

  recorder_->refuse = true;
  const auto copy = copy_bundle_to_clipboard("7");
  ASSERT_FALSE(copy.has_value());
  EXPECT_EQ(copy.error().message(), "Could not copy text to clipboard");
  const unsigned char png[] = {1};
  EXPECT_EQ(copy_png_to_clipboard(png).error().message(), "Could not copy PNG image to clipboard");
  EXPECT_EQ(paste_bundle_with("7", *recorder_).error().message(), "Could not copy PNG image to clipboard");
  recorder_->refuse = false;
  recorder_->refuse_paste = true;
  recorder_->steps.clear();
  EXPECT_EQ(paste_bundle_with("7", *recorder_).error().message(), "could not create keyboard event");
  EXPECT_EQ(recorder_->steps, (std::vector<std::string>{"png:PNG bytes", "paste"}));
}

// A held modifier delays the paste until it is let go, and no longer than 350 ms.
TEST_F(HandOff, HeldModifiersDelayThePaste) {
  bundle("8", false);
  desktop_->edit([](capture::scripted::Script& s) { s.modifiers = 0x100000; });
  std::jthread release([&] {
    std::this_thread::sleep_for(120ms);
    desktop_->edit([](capture::scripted::Script& s) { s.modifiers = 0; });
  });
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(paste_bundle_with("8", *recorder_).has_value());
  EXPECT_GE(recorder_->pastes.back() - start, 120ms);
  release.join();
  desktop_->edit([](capture::scripted::Script& s) { s.modifiers = 0x40000; });  // held for good
  start = std::chrono::steady_clock::now();
  ASSERT_TRUE(paste_bundle_with("8", *recorder_).has_value());
  EXPECT_GE(recorder_->pastes.back() - start, 350ms);
}

TEST_F(HandOff, TheCopyIsTheSummaryAndTheOpenerRunsOnThePath) {
  const auto folder = bundle("7", true);
  ASSERT_TRUE(copy_bundle_to_clipboard("latest").has_value());
  EXPECT_EQ(recorder_->steps, std::vector<std::string>{"text:" + summary_of(folder)});

  const fs::path stub = dir_ / "opener";
  support::write_file(stub, "#!/bin/sh\necho \"$1\" > " + (dir_ / "opened").string() + "\n[ \"$1\" != /fail ]\n");
  fs::permissions(stub, fs::perms::owner_all);
  ::platform::opener::ScopedProgram opener(stub.string());
  ASSERT_TRUE(open_path(folder).has_value());
  EXPECT_EQ(support::read_file(dir_ / "opened"), folder.string() + "\n");
  const auto failed = open_path("/fail");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "open /fail failed");
}

}  // namespace
}  // namespace marvex_capture::handoff
