// The keyboard module against a real X server: layouts through setxkbmap, the paste chord
// through XTest into a focused window.

#include <gtest/gtest.h>

#include "capture_host/input.hpp"
#include "keyboard/keyboard.hpp"
#include "support/process.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"

namespace {

using tavrin::keyboard::key_code_for_char;

class KeyboardX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_SKIP() << server_.why();
    tavrin::keyboard::install_keyboard_for_tests(nullptr);  // an empty cache on every test
  }
  void layout(const std::string& name) {
    ASSERT_EQ(x11test::run({"setxkbmap", name}), 0) << "setxkbmap " << name;
  }
  x11test::Xvfb server_;
};

TEST_F(KeyboardX11, LayoutsGiveThePositionsOfTheirKeys) {
  layout("us");
  EXPECT_EQ(key_code_for_char(U'z', false)->code, 6);
  EXPECT_EQ(key_code_for_char(U'v', true)->code, 9);
  layout("de");
  ASSERT_TRUE(tavrin::keyboard::refresh_layout().has_value());
  EXPECT_EQ(key_code_for_char(U'z', false)->code, 16);  // where Y is on a US keyboard
  EXPECT_EQ(key_code_for_char(U'y', false)->code, 6);
  EXPECT_EQ(key_code_for_char(U'v', false)->code, 9);
  layout("ru");
  EXPECT_EQ(tavrin::keyboard::refresh_layout(), true);
  EXPECT_EQ(key_code_for_char(U'v', true)->code, 9);  // from the ASCII-capable layout
  EXPECT_EQ(key_code_for_char(U'м', false)->code, 9);
  auto none = key_code_for_char(U'€', false);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "current keyboard layout has no key for '€'");
}

// A capture's key labels: the special keys keep their names, the others take the layout's
// character, upper-cased.
TEST_F(KeyboardX11, CaptureKeyLabelsFollowTheLayout) {
  layout("fr");
  ASSERT_TRUE(tavrin::keyboard::refresh_layout().has_value());
  EXPECT_EQ(tavrin::capture_host::key_label(0), "Q");  // where A is on a US keyboard
  EXPECT_EQ(tavrin::capture_host::key_label(49), "Space");
  layout("us");
  ASSERT_TRUE(tavrin::keyboard::refresh_layout().has_value());
  EXPECT_EQ(tavrin::capture_host::key_label(0), "A");
}

TEST_F(KeyboardX11, PasteChordAndTypedTextReachTheFocusedWindow) {
  layout("us");
  support::Launch launch;
  launch.program = support::built(KEY_WINDOW_EXE);
  support::Child window(launch);
  ASSERT_TRUE(x11test::eventually([&] { return window.err_so_far().find("ready") != std::string::npos; }));
  support::Launch owner_launch;
  owner_launch.program = support::built(CLIPBOARD_OWNER_EXE);
  owner_launch.args = {"UTF8_STRING=hello"};
  support::Child owner(owner_launch);
  ASSERT_TRUE(x11test::eventually([&] { return owner.err_so_far().find("ready") != std::string::npos; }));
  ASSERT_TRUE(tavrin::keyboard::paste_keystroke().has_value());
  ASSERT_TRUE(tavrin::keyboard::type_text("Ab\n\xC3\xA9").has_value());
  EXPECT_TRUE(x11test::eventually([&] {
    const std::string log = window.err_so_far();
    return log.find("paste hello") != std::string::npos && log.find("press eacute") != std::string::npos;
  })) << window.err_so_far();
  const std::string log = x11test::keys_only(window.err_so_far());
  EXPECT_NE(log.find("press Control_L\npress v\nrelease v\nrelease Control_L"), std::string::npos) << log;
  EXPECT_NE(log.find("press Shift_L\npress a\nrelease a\nrelease Shift_L\npress b"), std::string::npos) << log;
  EXPECT_NE(log.find("press Return"), std::string::npos) << log;
}

TEST(KeyboardNoDisplay, LookupsFailWithoutAServer) {
  const char* old = std::getenv("DISPLAY");
  std::string saved = old ? old : "";
  unsetenv("DISPLAY");
  tavrin::keyboard::install_keyboard_for_tests(nullptr);
  auto found = key_code_for_char(U'v', false);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().message(), "no keyboard layout input source is available");
  EXPECT_EQ(tavrin::keyboard::paste_keystroke().error().message(),
            "no keyboard layout input source is available");
  if (old) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
