// A request to the desktop runtime sent from the main thread right after the keyboard layout
// changed: the layout's change reaches the runtime first, so that it applies before the request.

#include <gtest/gtest.h>

#include "keyboard_input_sources/input_sources.hpp"
#include "desktop_shell/startup/runtime.hpp"
#include "desktop_shell/startup/shell.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace tavrin::desktop_shell;
namespace sources = tavrin::keyboard_input_sources;

TEST(RuntimeRequests, ALayoutChangeNotYetToldGoesFirst) {
  x11test::Xvfb display;
  if (!display.ok()) GTEST_SKIP() << display.why();
  ASSERT_TRUE(sources::current_source_id());
  auto [runtime, requests] = base::unbounded_channel<RuntimeRequest>();
  ShellHandle shell;
  shell.runtime = runtime;
  // The main thread follows the layout with the language switch on; then the user switches.
  sources::tick(true, [](const std::string&) { return base::Result<void>(); });
  sources::note_layout_changed();

  ASSERT_TRUE(shell.send_runtime(RuntimeRequest{RuntimeRequest::RELOAD_SETTINGS, {}}));
  const auto first = requests.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, RuntimeRequest::INPUT_SOURCE_CHANGED);
  EXPECT_EQ(first->text, sources::current_source_id());
  EXPECT_EQ(requests.try_recv()->kind, RuntimeRequest::RELOAD_SETTINGS);

  // Told once: the next request goes alone.
  ASSERT_TRUE(shell.send_runtime(RuntimeRequest{RuntimeRequest::RELOAD_SETTINGS, {}}));
  EXPECT_EQ(requests.try_recv()->kind, RuntimeRequest::RELOAD_SETTINGS);
  EXPECT_FALSE(requests.try_recv());
}

}  // namespace
