#include "platform/system_proxy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/desktop_proxy_settings.hpp"

namespace platform::system_proxy {
namespace {

// GIO's memory backend: what the test writes is what `read` finds, and nothing reaches the
// user's own settings. The backend is chosen once per process, before the first use.
class DesktopProxySettings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::setenv("GSETTINGS_BACKEND", "memory", 1); }
};

TEST_F(DesktopProxySettings, ReadsModeServersAndIgnoredHosts) {
  if (!support::desktop_proxy::schema_installed()) GTEST_SKIP() << "gsettings-desktop-schemas is not installed";
  auto defaults = read();
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->mode, "none");

  support::desktop_proxy::set_mode("manual", {"localhost", "*.corp.test"});
  support::desktop_proxy::set_server("org.gnome.system.proxy.https", "secure.test", 3129);
  support::desktop_proxy::set_server("org.gnome.system.proxy.http", "plain.test", 3128);
  support::desktop_proxy::set_server("org.gnome.system.proxy.socks", "socks.test", 1080);

  const auto manual = read();
  ASSERT_TRUE(manual.has_value());
  EXPECT_EQ(manual->mode, "manual");
  EXPECT_EQ(manual->https.host, "secure.test");
  EXPECT_EQ(manual->https.port, 3129);
  EXPECT_EQ(manual->http.host, "plain.test");
  EXPECT_EQ(manual->http.port, 3128);
  EXPECT_EQ(manual->socks.host, "socks.test");
  EXPECT_EQ(manual->ignore_hosts, (std::vector<std::string>{"localhost", "*.corp.test"}));
}

TEST(IgnoredHosts, Patterns) {
  const std::vector<std::string> patterns = {"localhost", "*.corp.test", ".lan.test", "10.0.0.0/8", "192.168.1.5",
                                             "exact.test"};
  struct Case {
    const char* host;
    bool expected;
  };
  const Case cases[] = {
      {"localhost", true},      {"LOCALHOST.", true},        {"a.corp.test", true},   {"corp.test", true},
      {"badcorp.test", false},  {"x.y.lan.test", true},      {"10.20.30.40", true},   {"11.0.0.1", false},
      {"192.168.1.5", true},    {"192.168.1.6", false},      {"exact.test", true},    {"sub.exact.test", false},
      {"example.test", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ignored(c.host, patterns), c.expected) << c.host;
}

}  // namespace
}  // namespace platform::system_proxy
