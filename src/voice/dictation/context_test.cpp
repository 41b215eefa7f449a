#include "dictation/context.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/log.hpp"

namespace tavrin::dictation::context {
namespace {

using namespace std::chrono_literals;

// A browser window whose focus sits in a page at `url`, as the accessibility tree shows it.
accessibility::TreeSource browser_tree(std::string url, int* asked = nullptr) {
  platform::atspi::Node page;
  page.web_area = true;
  page.url = url;
  page.title = "Plan";
  platform::atspi::Node window;
  window.title = "Plan - Mozilla Firefox";
  window.children.push_back(page);
  platform::atspi::AppTree tree;
  tree.windows.push_back(window);
  tree.focus_path = {platform::atspi::FocusLink{false, std::nullopt}, platform::atspi::FocusLink{true, url}};
  return accessibility::TreeSource{[tree, asked](std::int32_t) {
                                     if (asked) ++*asked;
                                     return std::optional(tree);
                                   },
                                   [](std::int32_t) { return std::vector<std::string>{}; }, 1};
}

TEST(BrowserPage, TheFocusedPageOfABrowserInFront) {
  struct Row {
    const char* name;
    ForegroundContext front;
    std::string url;
    std::optional<BrowserPage> page;
  };
  const ForegroundContext firefox{"firefox", {}, "Plan - Mozilla Firefox", 7};
  const Row rows[] = {
      {"browser page", firefox, "https://docs.example/plan", BrowserPage{"https://docs.example/plan", "Plan - Mozilla Firefox"}},
      {"window class in capitals", ForegroundContext{"Google-chrome", {}, "Plan", 7}, "http://docs.example/",
       BrowserPage{"http://docs.example/", "Plan"}},
      {"a local file is not kept", firefox, "file:///home/user/plan.html", std::nullopt},
      {"the browser's own page is not kept", firefox, "about:preferences", std::nullopt},
      {"not a browser", ForegroundContext{"gedit", {}, "plan.txt", 7}, "https://docs.example/plan", std::nullopt},
      {"no process", ForegroundContext{"firefox", {}, "Plan", std::nullopt}, "https://docs.example/plan", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(browser_page(row.front, browser_tree(row.url)), row.page) << row.name;
  }
  // Other applications' trees are never walked.
  int asked = 0;
  (void)browser_page(ForegroundContext{"gedit", {}, "plan.txt", 7}, browser_tree("https://docs.example/", &asked));
  EXPECT_EQ(asked, 0);
}

// A browser off the accessibility bus fails at every dictation: the first failure is warned under
// the name people know the browser by, the rest stay silent, and no page is offered.
TEST(BrowserPage, AnUnreadableBrowserIsWarnedOnce) {
  base::log::Capture log;
  const accessibility::TreeSource off_the_bus{[](std::int32_t) { return std::optional<platform::atspi::AppTree>(); },
                                              [](std::int32_t) { return std::vector<std::string>{}; }, 1};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(browser_page(ForegroundContext{"vivaldi-stable", {}, "Plan", 7}, off_the_bus), std::nullopt);
  }
  const auto warned = log.find("could not read the browser tab");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("browser"), "Vivaldi");
  EXPECT_EQ(warned[0].field("error"), "the browser is not on the accessibility bus");
}

TEST(ForegroundMonitor, OffersEachChangeOnceAndEndsWithTheReceiver) {
  base::log::Capture log;
  std::vector<base::Result<ForegroundContext>> script = {
      ForegroundContext{"a", {}, {}, 1}, ForegroundContext{"a", {}, {}, 1},
      std::unexpected(base::Report("no X display")), std::unexpected(base::Report("no X display")),
      ForegroundContext{"b", {}, {}, 2}, ForegroundContext{"c", {}, {}, 3}};
  std::atomic<std::size_t> next = 0;
  std::atomic<bool> moving = false;  // once set, every capture is a new context
  auto capture = [&]() -> base::Result<ForegroundContext> {
    if (moving) return ForegroundContext{"d", {}, {}, static_cast<std::int32_t>(next++)};
    if (next < script.size()) return script[next++];
    return script.back();
  };
  auto [sender, receiver] = base::channel<ForegroundContext>(1);
  auto stop = std::make_shared<StopBell>();
  std::thread monitor([&, sender = std::move(sender)]() mutable {
    monitor_foreground(std::move(sender), stop, 1ms, capture);
  });
  auto first = receiver.recv_timeout(30s);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->app_id, "a");
  // "b" found the channel full while "a" waited, or went through; "c" comes either way.
  std::vector<std::string> rest;
  while (auto more = receiver.try_recv()) rest.push_back(*more->app_id);
  while (rest.empty() || rest.back() != "c") {
    auto more = receiver.recv_timeout(30s);
    ASSERT_TRUE(more.has_value());
    rest.push_back(*more->app_id);
  }
  EXPECT_EQ(std::count(rest.begin(), rest.end(), "a"), 0);
  EXPECT_EQ(log.find("could not capture foreground context").size(), 1u);
  { auto gone = std::move(receiver); }
  moving = true;
  monitor.join();  // the next offer finds the channel closed and ends the thread
}

TEST(ForegroundMonitor, StartedMonitorStopsOnItsFlag) {
  auto monitor = start_foreground_monitor([]() -> base::Result<ForegroundContext> {
    return ForegroundContext{"x", {}, {}, 7};
  });
  auto context = monitor.contexts.recv_timeout(2s);
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(context->pid, 7);
  monitor.stop->ring();
  EXPECT_EQ(monitor.contexts.recv_timeout(2s).error(), base::RecvTimeoutError::disconnected);
}

// A monitor between two looks sleeps on its stop: ringing it ends the thread at once, with no
// turn of the interval (an hour here) to wait out.
TEST(ForegroundMonitor, AStopWakesASleepingMonitorAtOnce) {
  auto [sender, receiver] = base::channel<ForegroundContext>(1);
  auto stop = std::make_shared<StopBell>();
  std::atomic<int> captures = 0;
  std::thread monitor([&, sender = std::move(sender)]() mutable {
    monitor_foreground(std::move(sender), stop, std::chrono::hours(1), [&]() -> base::Result<ForegroundContext> {
      ++captures;
      return ForegroundContext{"x", {}, {}, 7};
    });
  });
  ASSERT_TRUE(receiver.recv_timeout(30s).has_value());
  stop->ring();
  EXPECT_EQ(receiver.recv_timeout(30s).error(), base::RecvTimeoutError::disconnected);
  monitor.join();
  EXPECT_EQ(captures.load(), 1);
}

TEST(BrowserTabFailures, AreWarnedOncePerBrowser) {
  base::log::Capture log;
  for (int i = 0; i < 10; ++i) note_browser_tab_failure("Test Browser A", base::Report("no scripting"));
  EXPECT_EQ(log.find("could not read the browser tab").size(), 1u);
  note_browser_tab_failure("Test Browser B", base::Report("refused"));
  note_browser_tab_failure("Test Browser A", base::Report("another"));
  const auto warned = log.find("could not read the browser tab");
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[1].level, base::log::Level::warn);
  EXPECT_EQ(warned[1].field("browser"), "Test Browser B");
  EXPECT_EQ(warned[1].field("error"), "refused");
}

}  // namespace
}  // namespace tavrin::dictation::context
