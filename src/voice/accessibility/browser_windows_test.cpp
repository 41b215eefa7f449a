#include "accessibility/browser_windows.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace tavrin::accessibility {
namespace {

using platform::atspi::AppTree;
using platform::atspi::FocusLink;
using platform::atspi::Node;

Node page(std::optional<std::string> url, std::optional<std::string> title = std::nullopt) {
  Node n;
  n.web_area = true;
  n.url = std::move(url);
  n.title = std::move(title);
  return n;
}
Node box(std::vector<Node> children, std::optional<std::string> title = std::nullopt) {
  Node n;
  n.title = std::move(title);
  n.children = std::move(children);
  return n;
}

TreeSource fake(std::optional<AppTree> tree, std::vector<std::string> titles = {}) {
  return TreeSource{[tree](std::int32_t) { return tree; }, [titles](std::int32_t) { return titles; }, 1};
}

TEST(BrowserWindows, OwnProcessReadsNothing) {
  bool asked = false;
  TreeSource source{[&](std::int32_t) {
                      asked = true;
                      return std::optional<AppTree>();
                    },
                    [&](std::int32_t) {
                      asked = true;
                      return std::vector<std::string>{"x"};
                    },
                    42};
  EXPECT_EQ(browser_windows(42, source), BrowserWindows{});
  EXPECT_EQ(focused_web_url(42, source).value(), std::nullopt);
  EXPECT_FALSE(asked);
}

TEST(BrowserWindows, PagesAndTitlesOfEveryWindow) {
  AppTree tree;
  // Two tabs on one address, a frame inside a page, a page without address, a repeated title.
  Node outer = page("https://meet.google.com/abc-defg-hij", "Meet - abc-defg-hij");
  outer.children.push_back(page("https://ads.example/frame", "ad"));
  tree.windows.push_back(box({box({outer, page("https://meet.google.com/abc-defg-hij", "  Meet - abc-defg-hij ")}),
                              page("", "New Tab")},
                             "Meet - abc-defg-hij - Google Chrome"));
  tree.windows.push_back(box({page("https://docs.example/plan", "Plan")}, "Meet - abc-defg-hij - Google Chrome"));
  // The focus sits in a frame of the docs page: the outer page counts.
  tree.focus_path = {FocusLink{true, "https://ads.example/inner"}, FocusLink{false, std::nullopt},
                     FocusLink{true, "https://docs.example/plan"}, FocusLink{false, std::nullopt}};
  const auto read = browser_windows(7, fake(tree));
  EXPECT_EQ(read.urls, (std::vector<std::string>{"https://docs.example/plan", "https://meet.google.com/abc-defg-hij"}));
  // Breadth first: the page one level down comes before the two a level deeper.
  EXPECT_EQ(read.titles, (std::vector<std::string>{"Meet - abc-defg-hij - Google Chrome", "New Tab",
                                                   "Meet - abc-defg-hij", "Plan"}));
  EXPECT_EQ(focused_web_url(7, fake(tree)).value(), "https://docs.example/plan");
  EXPECT_FALSE(focused_web_url(7, fake(std::nullopt)).has_value());
}

TEST(BrowserWindows, AWindowIsReadToItsFirst400Elements) {
  // Breadth first: the window, 398 empty boxes, then the 400th element is the first page; the
  // second page comes after the cap.
  std::vector<Node> children(398);
  children.push_back(page("https://first.example/"));
  children.push_back(page("https://second.example/"));
  AppTree tree;
  tree.windows.push_back(box(std::move(children)));
  EXPECT_EQ(browser_windows(7, fake(tree)).urls, std::vector<std::string>{"https://first.example/"});

  // Children are read below depth 40 only: a page at depth 40 is seen, one at 41 is not.
  for (const int depth : {40, 41}) {
    Node deep = page("https://deep.example/");
    for (int i = 0; i < depth; ++i) deep = box({deep});
    AppTree deep_tree;
    deep_tree.windows.push_back(deep);
    EXPECT_EQ(browser_windows(7, fake(deep_tree)).urls.size(), depth == 40 ? 1u : 0u) << depth;
  }
}

TEST(BrowserWindows, WithoutAnAccessibilityTreeTheWindowTitlesStandIn) {
  const auto read = browser_windows(7, fake(std::nullopt, {"Meet - abc-defg-hij - Google Chrome", " ", "Other"}));
  EXPECT_TRUE(read.urls.empty());
  EXPECT_EQ(read.titles, (std::vector<std::string>{"Meet - abc-defg-hij - Google Chrome", "Other"}));
}

TEST(BrowserWindows, TheManualSwitchIsTriedOncePerProcessAndARefusalLoggedOnce) {
  base::log::Capture logs("debug");
  std::vector<std::int32_t> tried;
  ManualAccessibility manual([&](std::int32_t pid) {
    tried.push_back(pid);
    return pid == 8 ? 0 : -113;  // 8 has the switch; 7's bus does not answer
  });
  TreeSource source = fake(std::nullopt, {"Meet"});
  source.manual = &manual;
  for (const std::int32_t pid : {7, 8, 7, 1, 8, 7}) (void)browser_windows(pid, source);
  // Never for the own process (1 in the fake), once for each other one.
  EXPECT_EQ(tried, (std::vector<std::int32_t>{7, 8}));
  const auto refusals = logs.find("the browser has no manual accessibility switch");
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].level, base::log::Level::debug);
  EXPECT_EQ(refusals[0].target, "tavrin::accessibility");
  EXPECT_EQ(refusals[0].field("status"), "-113");
  EXPECT_EQ(refusals[0].field("pid"), "7");
}

// A browser process with one X11 window and no accessibility bus at all.
TEST(BrowserWindowsX11, ChromeWindowTitleWithoutAddress) {
  x11test::Xvfb xvfb;
  if (!xvfb.ok()) GTEST_SKIP() << xvfb.why();
  support::TempDir temp;
  const std::string title = "Meet - abc-defg-hij - Google Chrome";
  x11test::TitledWindowProcess chrome(temp.path().string(), "chrome", title);
  ASSERT_TRUE(chrome.ok()) << chrome.why();
  const pid_t pid = chrome.pid();

  BrowserWindows read;
  EXPECT_TRUE(x11test::eventually([&] {
    read = browser_windows(pid);
    return !read.titles.empty();
  }, std::chrono::seconds(30)));
  EXPECT_EQ(read.titles, std::vector<std::string>{title});
  EXPECT_TRUE(read.urls.empty());
}

}  // namespace
}  // namespace tavrin::accessibility
