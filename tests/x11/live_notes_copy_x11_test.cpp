// The live notes story's copy buttons on a real X server's CLIPBOARD: the story's stage in a
// runtime without the harness's in-memory clipboard, its writes handed to Kivra's clipboard worker
// as a window host hands them at the end of a turn, and read back with xclip.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kivra/clipboard/client.hpp"
#include "kivra/platform/clipboard_worker.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/window/clipboard_flush.hpp"
#include "kivra/testing/runtime_access.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/stories/live_notes/copy.hpp"
#include "kivra_ui/stories/live_notes/pipeline.hpp"
#include "kivra_ui/stories/live_notes/views.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
namespace live_notes = tavrin::kivra_ui::live_notes;

std::string x_clipboard() {
  std::string out;
  x11test::run({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, &out, {}, 3000ms);
  return out;
}

TEST(LiveNotesCopyX11, TheCopyButtonsPutTheirLinesOnTheClipboard) {
  // Made before the worker starts and ended after it stops, so the worker never outlives it.
  static x11test::Xvfb server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  if (!x11test::have("xclip")) GTEST_SKIP() << "xclip is not installed";

  // 01:20 of the call, the first chapter open.
  live_notes::LiveNotesState state;
  live_notes::pipeline::advance(state, 80'000);
  ASSERT_EQ(state.chapters.size(), 1U);
  kivra::clipboard::Client client;
  // Each press on a stage drawn afresh, the pointer over the capsule and the open chapter (the
  // capsule shows its copy buttons while hovered and no flash shows).
  const auto press = [&](std::string_view key) {
    state.hovered_chapter = 0;
    state.capsule_hovered = true;
    state.flash.reset();
    kivra::testing::Harness<live_notes::LiveNotesState> h(
        std::move(state),
        [](live_notes::LiveNotesState& s) { return live_notes::views::stage(s, {kivra_theme_rozodedu::kit(false)}); },
        980, 760);
    test_access(h.runtime()).requests().memory_clipboard.reset();
    h.advance(1.0 / 60);
    h.click(key);
    h.advance(1.0 / 60);
    kivra::window::flush_clipboard(client, h.runtime());
    state = std::move(h.state());
  };

  const std::string chapter =
      live_notes::copy::copy_text(state, live_notes::copy::CopyKind::one_chapter, 0).text;
  press("copy");
  ASSERT_TRUE(state.flash);
  EXPECT_EQ(state.flash->text, "Copied the chapter");
  EXPECT_TRUE(x11test::eventually([&] { return x_clipboard() == chapter; }, 30s)) << x_clipboard();
  const std::string clipboard = x_clipboard();
  EXPECT_EQ(std::count(clipboard.begin(), clipboard.end(), '\n'), 10) << "ten lines";
  EXPECT_TRUE(clipboard.starts_with(
      "[00:04] Them: Okay, I think everyone's here. Should we start with the first-run flow for Lantern?\n"))
      << clipboard;

  // Copy all, on the capsule.
  press("copy-all");
  ASSERT_TRUE(state.flash);
  EXPECT_EQ(state.flash->text, "Copied 10 lines");
  EXPECT_TRUE(x11test::eventually([&] { return x_clipboard() == "## Lantern onboarding\n\n" + chapter; }, 30s))
      << x_clipboard();

  // Copy new right after finds nothing and leaves the clipboard as it was.
  press("copy-new");
  ASSERT_TRUE(state.flash);
  EXPECT_EQ(state.flash->text, "Nothing new yet");
  EXPECT_EQ(x_clipboard(), "## Lantern onboarding\n\n" + chapter);
  kivra::clipboard::native::stop_worker();
}

}  // namespace
