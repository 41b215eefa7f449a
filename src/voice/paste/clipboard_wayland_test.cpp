// The paste's save, write and restore over the data-control clipboard of a real headless sway:
// the target's fetch is seen, every type of the user's clipboard comes back, and a copy the user
// makes before the restore is left alone.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "paste/clipboard.hpp"
#include "paste/paste.hpp"
#include "platform/wayland_data_control.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/sway_test.hpp"
#include "support/wayland_desktop.hpp"

namespace tavrin::paste {
namespace {

using namespace std::chrono_literals;

const std::string kPicture("\x89PNG\r\n\x1a\n\0\xff picture", 18);

class WaylandPasteboard : public waylandtest::OnSway {
 protected:
  void SetUp() override {
    OnSway::SetUp();
    if (stopped()) return;
    // The user's clipboard, served by their application: rich text and a picture.
    auto users = platform::wayland_data_control::Clipboard::open();
    ASSERT_TRUE(users) << users.error().alternate();
    users_ = *users;
    ASSERT_TRUE(users_->own({{"text/html", {'<', 'b', '>'}}, {"image/png", {kPicture.begin(), kPicture.end()}}}));
  }

  support::Outcome wl_paste(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"wl-paste"};
    argv.insert(argv.end(), args.begin(), args.end());
    return desktop_->run(argv);
  }

  // A paste system over the Wayland pasteboard whose chord runs `chord` instead of a key.
  PasteSystem system(std::function<void()> chord) {
    PasteSystem s;
    s.pasteboard = board_;
    s.frontmost = [] { return std::nullopt; };
    s.post_paste_chord = [chord = std::move(chord)]() -> base::Result<void> {
      chord();
      return {};
    };
    s.type_text = [](std::string_view) -> base::Result<void> { return {}; };
    s.smart_spacing = [] { return false; };
    s.keep_on_clipboard = [] { return false; };
    s.fetch_limit = 2s;
    return s;
  }

  std::shared_ptr<platform::wayland_data_control::Clipboard> users_;
  std::shared_ptr<Pasteboard> board_ = new_wayland_pasteboard();
  std::shared_ptr<std::atomic<std::uint64_t>> generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

TEST_F(WaylandPasteboard, ThePasteIsFetchedAndEveryTypeOfTheUsersClipboardComesBack) {
  std::string fetched;
  Paster paster(generation_, system([&] { fetched = wl_paste({"--no-newline", "--type", "text/plain;charset=utf-8"}).out; }));
  auto pasted = paste_text(paster, "Tere, maailm", PasteMode::Standalone, [] { return true; });
  ASSERT_TRUE(pasted) << pasted.error().alternate();
  EXPECT_EQ(fetched, "Tere, maailm");
  EXPECT_GE(board_->text_fetches(), 1u);
  ASSERT_TRUE(support::eventually([&] { return !paster.restore_state().pending; }, 30s));
  EXPECT_TRUE(paster.restore_state().target_fetched);
  EXPECT_EQ(wl_paste({"--list-types"}).out, "text/html\nimage/png\n");
  EXPECT_EQ(wl_paste({"--type", "image/png"}).out, kPicture);
}

TEST_F(WaylandPasteboard, ACopyOfTheUsersBeforeTheRestoreIsLeftAlone) {
  // The user copies anew while the paste goes out; no application fetches the dictation.
  Paster paster(generation_, system([&] {
    ASSERT_EQ(desktop_->run({"sh", "-c", "wl-copy 'copied meanwhile' >/dev/null 2>&1"}).status, 0);
  }));
  ASSERT_TRUE(paste_text(paster, "Tere", PasteMode::Standalone, [] { return true; }));
  ASSERT_TRUE(support::eventually([&] { return !paster.restore_state().pending; }, 30s));
  EXPECT_EQ(wl_paste({"--no-newline"}).out, "copied meanwhile");
}

}  // namespace
}  // namespace tavrin::paste
