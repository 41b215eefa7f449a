// Paste against a real X server: the clipboard saved from another client, the text pasted into
// a focused window with Control+V, the user's clipboard back afterwards; an owner that hangs.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "keyboard/keyboard.hpp"
#include "paste/clipboard.hpp"
#include "paste/paste.hpp"
#include "support/process.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tavrin::paste;

using x11test::contains;

// The targets that carry data, sorted: what an owner lists besides the selection protocol's own.
std::vector<std::string> data_targets(const std::string& listing) {
  std::vector<std::string> out;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (line != "TARGETS" && line != "TIMESTAMP" && line != "MULTIPLE" && line != "SAVE_TARGETS") out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class PasteX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_SKIP() << server_.why();
    for (const char* program : {"xclip", "setxkbmap"}) {
      if (!x11test::have(program)) GTEST_SKIP() << program << " is not installed";
    }
    ASSERT_EQ(x11test::run({"setxkbmap", "us"}), 0);
    tavrin::keyboard::install_keyboard_for_tests(nullptr);
    board_ = new_system_pasteboard();
  }

  std::unique_ptr<support::Child> start(const std::filesystem::path& program, std::vector<std::string> args = {}) {
    support::Launch launch;
    launch.program = program;
    launch.args = std::move(args);
    auto child = std::make_unique<support::Child>(launch);
    EXPECT_TRUE(x11test::eventually([&] { return contains(child->err_so_far(), "ready"); }));
    return child;
  }

  std::string clipboard(const std::string& target) {
    std::string out;
    x11test::run({"xclip", "-o", "-selection", "clipboard", "-t", target}, &out, {}, 3000ms);
    return out;
  }

  Paster paster() {
    PasteSystem system = PasteSystem::platform();
    system.pasteboard = board_;
    system.smart_spacing = [] { return false; };
    system.keep_on_clipboard = [this] { return keep_; };
    // A window starved by a busy machine may fetch late: the restore waits for it.
    system.fetch_limit = 30s;
    return Paster(generation_, std::move(system));
  }

  x11test::Xvfb server_;
  std::shared_ptr<Pasteboard> board_;
  std::shared_ptr<std::atomic<std::uint64_t>> generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  bool keep_ = false;
};

TEST_F(PasteX11, PastesIntoTheWindowAndPutsTheUsersClipboardBack) {
  auto owner = start(support::built(CLIPBOARD_OWNER_EXE), {"UTF8_STRING=mine", "text/html=<b>mine</b>"});
  auto window = start(support::built(KEY_WINDOW_EXE));
  const std::string users_targets = clipboard("TARGETS");
  ASSERT_EQ(data_targets(users_targets), (std::vector<std::string>{"UTF8_STRING", "text/html"})) << users_targets;
  Paster p = paster();
  const auto chord = std::chrono::steady_clock::now();
  ASSERT_TRUE(paste_text(p, "hello", PasteMode::Continue, [] { return true; }).has_value());
  const std::string targets = clipboard("TARGETS");
  EXPECT_LT(std::chrono::steady_clock::now() - chord, 600ms);
  EXPECT_TRUE(contains(targets, std::string(TRANSIENT_TYPE))) << targets;
  EXPECT_TRUE(contains(targets, std::string(AUTO_GENERATED_TYPE))) << targets;
  EXPECT_TRUE(x11test::eventually([&] { return contains(window->err_so_far(), "paste hello"); }))
      << window->err_so_far();
  std::this_thread::sleep_until(chord + 650ms);
  ASSERT_TRUE(x11test::eventually([&] { return !p.restore_state().pending; }));
  EXPECT_EQ(clipboard("UTF8_STRING"), "mine");
  EXPECT_EQ(clipboard("text/html"), "<b>mine</b>");
  EXPECT_EQ(data_targets(clipboard("TARGETS")), data_targets(users_targets));

  // Joined to the previous dictation, and the user's copy right after a paste stays.
  ASSERT_TRUE(paste_text(p, "and more.", PasteMode::Continue, [] { return true; }).has_value());
  EXPECT_TRUE(x11test::eventually([&] { return contains(window->err_so_far(), "paste  and more.\n"); }))
      << window->err_so_far();
  std::this_thread::sleep_for(100ms);
  auto copier = start(support::built(CLIPBOARD_OWNER_EXE), {"UTF8_STRING=NEW"});
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(clipboard("UTF8_STRING"), "NEW");
}

// A target slowed by a busy machine asks for the clipboard long after the chord: it still gets
// the pasted text, and the user's clipboard comes back once it has. This process's own read of
// the clipboard in between is no target's fetch.
TEST_F(PasteX11, ATargetThatAsksLateStillGetsThePastedText) {
  auto owner = start(support::built(CLIPBOARD_OWNER_EXE), {"UTF8_STRING=mine"});
  auto window = start(support::built(KEY_WINDOW_EXE), {"--paste-after", "1500"});
  Paster p = paster();
  ASSERT_TRUE(paste_text(p, "hello", PasteMode::Continue, [] { return true; }).has_value());
  ASSERT_TRUE(snapshot_clipboard(*board_).has_value());
  ASSERT_TRUE(x11test::eventually([&] { return contains(window->err_so_far(), "paste "); }, 30s))
      << window->err_so_far();
  EXPECT_TRUE(contains(window->err_so_far(), "paste hello\n")) << window->err_so_far();
  ASSERT_TRUE(x11test::eventually([&] { return !p.restore_state().pending; }, 30s));
  EXPECT_EQ(clipboard("UTF8_STRING"), "mine");
}

TEST_F(PasteX11, KeepOnClipboardAndCopyOnly) {
  auto owner = start(support::built(CLIPBOARD_OWNER_EXE), {"UTF8_STRING=mine"});
  auto window = start(support::built(KEY_WINDOW_EXE));
  keep_ = true;
  Paster p = paster();
  ASSERT_TRUE(paste_text(p, "kept", PasteMode::Standalone, [] { return true; }).has_value());
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(clipboard("UTF8_STRING"), "kept");
  EXPECT_FALSE(contains(clipboard("TARGETS"), std::string(TRANSIENT_TYPE)));
  ASSERT_TRUE(paste_text(p, "only copied", PasteMode::CopyOnly, [] { return true; }).has_value());
  EXPECT_EQ(clipboard("UTF8_STRING"), "only copied");
  std::this_thread::sleep_for(200ms);
  const std::string keys = x11test::keys_only(window->err_so_far());
  EXPECT_EQ(std::count(keys.begin(), keys.end(), '\n'), 4) << keys;  // one chord, from the first paste
}

TEST_F(PasteX11, AHangingOwnerFailsThePasteAndKeepsTheClipboard) {
  auto owner = start(support::built(CLIPBOARD_OWNER_EXE), {"--hang", "UTF8_STRING=mine"});
  auto window = start(support::built(KEY_WINDOW_EXE));
  Paster p = paster();
  const auto start_time = std::chrono::steady_clock::now();
  auto result = paste_text(p, "hello", PasteMode::Continue, [] { return true; });
  const auto took = std::chrono::steady_clock::now() - start_time;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "could not list clipboard formats");
  EXPECT_LT(took, 2500ms);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(x11test::keys_only(window->err_so_far()), "");
  EXPECT_FALSE(contains(owner->err_so_far(), "lost"));

  // One target that never comes: the per-target deadline ends the snapshot.
  auto slow = start(support::built(CLIPBOARD_OWNER_EXE), {"--hang=text/html", "UTF8_STRING=mine", "text/html=x"});
  auto again = paste_text(p, "hello", PasteMode::Continue, [] { return true; });
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "could not preserve clipboard format");
  EXPECT_FALSE(contains(slow->err_so_far(), "lost"));
  EXPECT_EQ(x11test::keys_only(window->err_so_far()), "");
}

// XWayland refuses an X client the clipboard while a native Wayland window has the focus: the
// dictation is pasted all the same, and stays on the clipboard, since nothing could be saved.
TEST_F(PasteX11, AnOwnerThatRefusesToListIsPastedOverWithoutARestore) {
  auto owner = start(support::built(CLIPBOARD_OWNER_EXE), {"--refuse", "UTF8_STRING=mine"});
  auto window = start(support::built(KEY_WINDOW_EXE));
  Paster p = paster();
  auto result = paste_text(p, "hello", PasteMode::Continue, [] { return true; });
  ASSERT_TRUE(result.has_value()) << result.error().alternate();
  EXPECT_TRUE(x11test::eventually([&] { return contains(window->err_so_far(), "paste hello"); }))
      << window->err_so_far();
  EXPECT_FALSE(p.restore_state().pending);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(clipboard("UTF8_STRING"), "hello");
  EXPECT_FALSE(contains(clipboard("TARGETS"), std::string(TRANSIENT_TYPE)));
}

TEST_F(PasteX11, LargeTargetsRoundTripIncrementally) {
  std::string big(100 * 1024, 'x');
  for (std::size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
  auto owner = start(support::built(CLIPBOARD_OWNER_EXE), {"UTF8_STRING=" + big});
  auto snapshot = snapshot_clipboard(*board_);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().alternate();
  ASSERT_EQ(snapshot->items.size(), 1u);
  ASSERT_EQ(snapshot->items[0].formats.at(0).data.size(), big.size());
  owner.reset();
  ASSERT_TRUE(restore_clipboard(*board_, *snapshot).has_value());
  EXPECT_EQ(clipboard("UTF8_STRING"), big);
  auto again = snapshot_clipboard(*board_);  // served by this process's own owner thread
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *snapshot);
}

TEST_F(PasteX11, ChangeCountFollowsEveryOwner) {
  const auto c0 = board_->change_count();
  ASSERT_TRUE(write_transcript(*board_, "ours", true).has_value());
  const auto c1 = board_->change_count();
  EXPECT_GT(c1, c0);
  EXPECT_EQ(board_->change_count(), c1);  // our own change is counted once
  auto owner = start(support::built(CLIPBOARD_OWNER_EXE), {"UTF8_STRING=theirs"});
  EXPECT_GT(board_->change_count(), c1);
  const auto c2 = board_->change_count();
  owner.reset();  // the owner's window goes away with it
  EXPECT_TRUE(x11test::eventually([&] { return board_->change_count() > c2; }));
  auto empty = snapshot_clipboard(*board_);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->items.empty());
}

}  // namespace
