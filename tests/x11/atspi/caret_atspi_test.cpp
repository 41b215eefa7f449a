// The character before the caret read from a real GTK text field over a private accessibility
// bus, and no socket left in the user's folders. Its own executable: the accessibility
// connection is made once per process.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "atspi/atspi_desktop.hpp"
#include "paste/caret.hpp"
#include "support/dbus_daemon.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using tavrin::paste::char_before_caret;

using atspi_desktop::Desktop;
using atspi_desktop::kLauncher;
using atspi_desktop::kPython;

bool gtk_bindings() {
  if (!std::filesystem::exists(kPython)) return false;
  support::Launch probe;
  probe.program = kPython;
  probe.args = {"-c", "import gi; gi.require_version('Gtk', '3.0')"};
  // As long as any readiness wait: a starved machine takes seconds to import GTK.
  probe.timeout = 30s;
  return support::run(probe).status == 0;
}

// One desktop for the whole suite: the library keeps its first accessibility bus connection
// for the life of the process.
class CaretAtspi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::filesystem::exists(kLauncher)) {
      skip_ = "at-spi2-core is not installed";
    } else if (!support::DbusDaemon::available()) {
      skip_ = "dbus-daemon is not installed";
    } else if (!gtk_bindings()) {
      skip_ = "the GTK 3 Python bindings are not installed";
    } else {
      desktop_ = new Desktop();
    }
  }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(desktop_->xvfb.ok()) << desktop_->xvfb.why();
    support::Launch launch;
    launch.program = kPython;
    launch.args = {support::in_tree("tests/x11/programs/text_entry.py").string()};
    if (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).find("TextView") != std::string::npos)
      launch.args.push_back("view");
    launch.hold_stdin = true;
    // Without a runtime folder GLib keeps the toolkit bridge's socket for direct connections in the
    // cache folder, which here is the test's own.
    launch.env = {{"XDG_CACHE_HOME", cache_.path().string()}};
    launch.unset_env = {"XDG_RUNTIME_DIR"};
    entry_ = std::make_unique<support::Child>(launch);
    ASSERT_TRUE(support::eventually([&] { return entry_->out_so_far().find("ready") != std::string::npos; }, 30s))
        << entry_->err_so_far();
  }

  // The field ends as a user's program does, at the end of its input: a killed one would leave
  // its bridge's socket behind.
  void TearDown() override {
    if (!entry_) return;
    entry_->close_stdin();
    const auto ended = entry_->wait();
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(sockets(), std::vector<std::string>{});
  }

  std::vector<std::string> sockets() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cache_.path()))
      if (entry.path().filename().string().starts_with("at-spi2-socket-")) found.push_back(entry.path().string());
    return found;
  }

  // Sends one command to the text field and waits for its answer.
  void command(const std::string& line) {
    const auto before = count_ok();
    entry_->write_stdin(line + "\n");
    ASSERT_TRUE(support::eventually([&] { return count_ok() > before; }, 30s)) << line;
  }

  std::size_t count_ok() {
    out_ += entry_->out_so_far();
    std::size_t n = 0;
    for (auto at = out_.find("ok\n"); at != std::string::npos; at = out_.find("ok\n", at + 1)) ++n;
    return n;
  }

  // The answer once the field shows `expected`; the bus and the application start slowly, and on
  // a busy machine the field can miss the lookup's quarter-second call limit for many seconds. A
  // none must hold for a while, since a call that timed out would give none too.
  std::optional<char32_t> settle(std::optional<char32_t> expected) {
    std::optional<char32_t> got;
    support::eventually([&] { return (got = char_before_caret(entry_->pid())) == expected; }, 30s);
    for (int i = 0; i < 3 && !expected && !got; ++i) {
      std::this_thread::sleep_for(100ms);
      got = char_before_caret(entry_->pid());
    }
    return got;
  }

  static inline Desktop* desktop_ = nullptr;
  static inline std::string skip_;
  support::TempDir cache_;
  std::unique_ptr<support::Child> entry_;
  std::string out_;
};

TEST_F(CaretAtspi, ReadsTheCharacterBeforeTheCaretOfTheFocusedField) {
  command("set 5 hello there");
  EXPECT_EQ(settle(U'o'), std::optional<char32_t>(U'o'));

  struct Case {
    const char* command;
    std::optional<char32_t> expected;
  };
  const Case cases[] = {
      {"set 6 hello there", U' '},
      {"set 2 h\u00e9llo", U'\u00e9'},      // offsets count characters, not bytes
      {"set 2 a\U0001F600b", U'\U0001F600'},  // outside the BMP
      {"set 0 hello", std::nullopt},          // the start of the field
      {"set 4 hello", U'l'},
      {"select 1 4", std::nullopt},           // a selection
      {"set 4 hello", U'l'},                  // the bus still answers
  };
  for (const auto& c : cases) {
    command(c.command);
    EXPECT_EQ(settle(c.expected), c.expected) << c.command;
  }
  // The lookups talked to the field directly, through a socket in the cache folder.
  EXPECT_FALSE(sockets().empty());
}

// A text view emptied after a paste: the next read is of the text it holds now, not of the
// text it held.
TEST_F(CaretAtspi, ATextViewEmptiedAfterAPasteReadsAsEmpty) {
  command("set 12 hello there.");
  ASSERT_EQ(settle(U'.'), std::optional<char32_t>(U'.'));
  EXPECT_EQ(tavrin::paste::text_before_caret(entry_->pid(), 6), "there.");
  command("set 0 ");
  EXPECT_EQ(settle(std::nullopt), std::nullopt);
  EXPECT_EQ(tavrin::paste::text_before_caret(entry_->pid(), 6), "");
  command("set 3 new");
  EXPECT_EQ(settle(U'w'), std::optional<char32_t>(U'w'));
  EXPECT_EQ(tavrin::paste::text_before_caret(entry_->pid(), 6), "new");
}

TEST_F(CaretAtspi, AnApplicationNotOnTheBusAnswersNoneQuickly) {
  command("set 5 hello there");
  ASSERT_EQ(settle(U'o'), std::optional<char32_t>(U'o'));  // the bus is up
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(char_before_caret(desktop_->launcher.pid()), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
}

}  // namespace
