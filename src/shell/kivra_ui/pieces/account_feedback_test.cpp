#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.hpp"
#include "desktop/open_path.hpp"
#include "kivra_ui/pieces/account.hpp"
#include "kivra_ui/labs/store.hpp"
#include "kivra_ui/window_state.hpp"
#include "support/scoped_env.hpp"

namespace tavrin::kivra_ui {
namespace {

struct FakeBrowser {
  bool works = true;
  std::vector<std::string> opened;
  desktop::ScopedOpener opener{[this](std::string_view target) -> base::Result<void> {
    opened.emplace_back(target);
    if (works) return {};
    return std::unexpected(base::Report("open failed for " + std::string(target) + ": no handler"));
  }};
};

// "Manage" opens the service's "app" page under its base address: the built-in https one, or a
// plain http address of this computer.
TEST(AccountPage, OpensTheAddressAndLogsAFailure) {
  const support::ScopedEnv service("TAVRIN_URL", "http://127.0.0.1:4567/");
  DesktopWindowState state;
  const kivra::states::States states(state);
  FakeBrowser browser;
  base::log::Capture log;
  account::open_account_page(states);
  browser.works = false;
  account::open_account_page(states);
  EXPECT_EQ(browser.opened, (std::vector<std::string>(2, "http://127.0.0.1:4567/app")));
  const auto warnings = log.find("could not open the Tavrin account page");
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(warnings[0].target, "tavrin::kivra_ui::account");
  EXPECT_NE(warnings[0].field("error")->find("no handler"), std::string::npos);
}

TEST(AccountPageDeathTest, AnotherStateTypeIsAProgrammingFault) {
  int other = 0;
  const kivra::states::States states(other);
  EXPECT_DEATH(account::open_account_page(states), "handler registered for a different state type than the app's");
}

TEST(Feedback, MailLinkElseTheAddressOnTheClipboardWithANotice) {
  FakeBrowser browser;
  std::vector<std::string> clipboard;
  std::vector<std::string> notices;
  const labs::store::FeedbackPage page{[&](std::string text) { clipboard.push_back(std::move(text)); },
                                       [&](std::string text) { notices.push_back(std::move(text)); }};
  base::log::Capture log;
  labs::store::send_feedback(page);
  EXPECT_EQ(browser.opened, std::vector<std::string>{"mailto:feedback@tavrin.app?subject=Tavrin"});
  EXPECT_TRUE(clipboard.empty());
  EXPECT_TRUE(notices.empty());

  browser.works = false;
  labs::store::send_feedback(page);
  EXPECT_EQ(clipboard, std::vector<std::string>{"feedback@tavrin.app"});
  EXPECT_EQ(notices,
            std::vector<std::string>{"No mail app opened. feedback@tavrin.app is copied: paste it into your email."});
  const auto warnings = log.find("could not open a mail app for feedback");
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(warnings[0].target, "tavrin::kivra_ui::labs::store");
}

}  // namespace
}  // namespace tavrin::kivra_ui
