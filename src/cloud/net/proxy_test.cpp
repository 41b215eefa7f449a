#include "net/proxy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "base/log.hpp"
#include "net/request_error.hpp"
#include "support/desktop_proxy_settings.hpp"
#include "support/scoped_env.hpp"

namespace tavrin::net::proxy {
namespace {

constexpr const char* kVariables[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                                      "ALL_PROXY",   "all_proxy",   "NO_PROXY",   "no_proxy"};

// Clears the proxy variables for one test and puts the caller's back afterwards.
class ProxyEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
      ::unsetenv(name);
    }
    // The desktop's own settings stay out of the tests.
    set_system_proxy_source([](std::string_view) { return std::vector<SystemProxyEntry>{}; });
  }
  void TearDown() override {
    set_system_proxy_source({});
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  static void set(const std::map<std::string, std::string>& variables) {
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : variables) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

// Every row asks for a host of its own, so the 60 s cache never answers for another row.
TEST_F(ProxyEnv, ChoosesFromTheEnvironment) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* url;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"https reads HTTPS_PROXY and gains a scheme", {{"HTTPS_PROXY", "proxy.test:3128"}},
       "https://a1.example/x", "http://proxy.test:3128"},
      {"http ignores HTTPS_PROXY", {{"HTTPS_PROXY", "proxy.test:3128"}}, "http://a2.example/", std::nullopt},
      {"http reads HTTP_PROXY", {{"HTTP_PROXY", "http://h.test:1"}, {"ALL_PROXY", "http://all.test:2"}},
       "http://a3.example/", "http://h.test:1"},
      {"http falls back to ALL_PROXY", {{"HTTPS_PROXY", "s.test:1"}, {"ALL_PROXY", "all.test:2"}},
       "http://a4.example/", "http://all.test:2"},
      {"websocket reads HTTP_PROXY", {{"HTTP_PROXY", "h.test:1"}}, "wss://a5.example/stream", "http://h.test:1"},
      {"lower case when upper is absent", {{"https_proxy", "low.test:9"}}, "https://a6.example/",
       "http://low.test:9"},
      {"upper case wins over lower", {{"HTTPS_PROXY", "up.test:9"}, {"https_proxy", "low.test:9"}},
       "https://a7.example/", "http://up.test:9"},
      {"blank upper hides lower and falls through",
       {{"HTTPS_PROXY", "   "}, {"https_proxy", "low.test:9"}, {"ALL_PROXY", "all.test:3"}},
       "https://a8.example/", "http://all.test:3"},
      {"value is trimmed", {{"HTTPS_PROXY", "  socks5://s.test:1080 "}}, "https://a9.example/",
       "socks5://s.test:1080"},
      {"NO_PROXY leading dot covers the domain", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", ".b1.example"}},
       "https://b1.example/", std::nullopt},
      {"NO_PROXY leading dot covers names under it", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", ".b2.example"}},
       "https://api.b2.example/", std::nullopt},
      {"NO_PROXY star-dot", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "*.b3.example"}}, "https://x.b3.example/",
       std::nullopt},
      {"NO_PROXY with a port", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "b4.example:443"}}, "https://b4.example/",
       std::nullopt},
      {"NO_PROXY is no suffix match", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "b5.example"}},
       "https://notb5.example/", "http://p:1"},
      {"NO_PROXY star excludes all", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "other, *"}}, "https://b6.example/",
       std::nullopt},
      {"NO_PROXY entries split at spaces", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "one.test  b7.example"}},
       "https://b7.example/", std::nullopt},
      {"host with trailing dot and capitals", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "B8.Example"}},
       "https://WWW.B8.EXAMPLE./", std::nullopt},
      {"NO_PROXY domain covers a name under it", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", ".example.test"}},
       "https://a.example.test/", std::nullopt},
      {"NO_PROXY domain covers itself", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", ".example.test"}},
       "https://example.test/", std::nullopt},
      {"NO_PROXY domain is no bare suffix", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", ".example.test"}},
       "https://badexample.test/", "http://p:1"},
      {"NO_PROXY star alone goes direct", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "*"}}, "https://b10.example/",
       std::nullopt},
      {"IPv6 entry keeps its colons", {{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "::1"}}, "http://[::2]/",
       "http://p:1"},
      {"nothing set goes direct", {}, "https://b9.example/", std::nullopt},
  };
  for (const auto& c : cases) {
    set(c.env);
    EXPECT_EQ(proxy_for(c.url), c.expected) << c.name;
  }
}

TEST_F(ProxyEnv, CachesPerSchemeAndHost) {
  base::log::Capture capture;
  set({{"HTTPS_PROXY", "http://user:secret@cache.test:8080"}});
  EXPECT_EQ(proxy_for("https://c1.example/a"), "http://user:secret@cache.test:8080");
  set({});
  // Within 60 s the same scheme and host keep the first answer, without a second log line.
  EXPECT_EQ(proxy_for("https://c1.example/other"), "http://user:secret@cache.test:8080");
  EXPECT_EQ(proxy_for("http://c1.example/"), std::nullopt);
  const auto lines = capture.find("using a proxy");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field("host"), "c1.example");
  EXPECT_EQ(lines[0].field("proxy"), "http://cache.test:8080");
}

TEST_F(ProxyEnv, NoHostNoProxy) {
  set({{"HTTPS_PROXY", "p:1"}, {"HTTP_PROXY", "p:1"}});
  EXPECT_EQ(proxy_for("not a url"), std::nullopt);
  EXPECT_EQ(proxy_for("file:///etc/hosts"), std::nullopt);
}

TEST_F(ProxyEnv, ClientProxyRefusesWhatTheClientCannotUse) {
  base::log::Capture capture;
  set({{"HTTPS_PROXY", "ftp://user:secret@d1.test:21"}});
  EXPECT_FALSE(client_proxy("https://d1.example/").has_value());
  const auto lines = capture.find("ignoring a proxy Tavrin can't use");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field("proxy"), "ftp://d1.test:21");
  for (const auto& event : capture.events()) {
    for (const auto& field : event.fields) EXPECT_EQ(field.value.find("secret"), std::string::npos);
  }

  set({{"HTTPS_PROXY", "http://us%40er:p%3Ass@d2.test:3128"}});
  const auto proxy = client_proxy("https://d2.example/");
  ASSERT_TRUE(proxy.has_value());
  EXPECT_EQ(proxy->host_port(), "d2.test:3128");
  EXPECT_EQ(proxy->url(), "http://d2.test:3128");
  EXPECT_EQ(proxy->user, "us@er");
  EXPECT_EQ(proxy->password, "p:ss");
}

TEST_F(ProxyEnv, ErrorTextNamesTheProxyWithoutItsCredentials) {
  set({{"HTTPS_PROXY", "http://user:secret@e1.test:3128"}});
  const auto text = describe_request_error("https://e1.example/f", HttpError{HttpError::Kind::timeout, 0, ""});
  EXPECT_EQ(text, "Couldn't reach e1.example through the proxy e1.test:3128: the connection timed out");
  set({});
  EXPECT_EQ(describe_request_error("https://e2.example/", HttpError::of_status(503)),
            "Couldn't reach e2.example: the server answered HTTP 503");
  EXPECT_EQ(describe_request_error("::", HttpError{HttpError::Kind::connect, 0, "x"}),
            "Couldn't reach the server: the connection failed");
}

TEST(RequestErrorReason, ByKind) {
  using Kind = HttpError::Kind;
  struct Case {
    HttpError error;
    const char* expected;
  };
  const Case cases[] = {
      {HttpError::of_status(407), "the proxy needs a sign-in Tavrin can't give"},
      {HttpError::of_status(404), "the server answered HTTP 404"},
      {{Kind::io, 0, "SSL_read: unexpected eof"},
       "the certificate isn't trusted or the secure connection failed (SSL_read: unexpected eof)"},
      {{Kind::io, 0, "Connection reset by peer"}, "the connection failed (Connection reset by peer)"},
      {{Kind::timeout, 0, ""}, "the connection timed out"},
      {{Kind::resolve, 0, "x"}, "the name couldn't be looked up (DNS)"},
      {{Kind::connect, 0, "x"}, "the connection failed"},
      {{Kind::tls, 0, "certificate has expired"},
       "the certificate isn't trusted or the secure connection failed (certificate has expired)"},
      {{Kind::proxy_refused, 0, "403 Forbidden"}, "the proxy refused (403 Forbidden)"},
      {{Kind::other, 0, "configured for https only: http://x/"}, "configured for https only: http://x/"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_error_reason(c.error), c.expected) << c.expected;
}

TEST(FormatProxyUrl, DropsTheSignIn) {
  EXPECT_EQ(format_proxy_url("http://proxy:8080"), "http://proxy:8080");
  EXPECT_EQ(format_proxy_url("http://user:pw@proxy:8080"), "http://proxy:8080");
  EXPECT_EQ(format_proxy_url("user:pw@proxy:8080"), "proxy:8080");
  EXPECT_EQ(format_proxy_url("socks5://a@b@proxy:1"), "socks5://proxy:1");
  EXPECT_EQ(format_proxy_url("http://user:p@ss@w0rd@proxy:3128"), "http://proxy:3128");
}

TEST_F(ProxyEnv, PasswordWithAnAtSignNeverReachesTheLog) {
  base::log::Capture capture;
  set({{"HTTPS_PROXY", "http://user:se@cr@et@d3.test:3128"}});
  EXPECT_EQ(proxy_for("https://d3.example/"), "http://user:se@cr@et@d3.test:3128");
  ASSERT_EQ(capture.find("using a proxy").size(), 1u);
  for (const auto& event : capture.events()) {
    for (const auto& field : event.fields) {
      for (const char* part : {"se@", "cr@", "et@", "user"}) EXPECT_EQ(field.value.find(part), std::string::npos);
    }
  }
}

TEST(SystemProxyList, FirstUsableEntry) {
  base::log::Capture capture;
  const SystemProxyEntry socks_then_http[] = {UnsupportedProxy{"socks"}, UsableProxy{std::nullopt},
                                              UsableProxy{"web.test:8080"}};
  EXPECT_EQ(first_usable_system_proxy(socks_then_http), "web.test:8080");
  const auto lines = capture.find("passing over a system proxy entry Tavrin can't use");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field("kind"), "socks");

  const SystemProxyEntry none_first[] = {UnsupportedProxy{std::string(kNoProxyType)}, UsableProxy{"web.test:8080"}};
  EXPECT_EQ(first_usable_system_proxy(none_first), std::nullopt);
}

TEST_F(ProxyEnv, SystemListWhenTheEnvironmentSaysNothing) {
  base::log::Capture capture;
  std::vector<std::string> asked;
  set_system_proxy_source([&](std::string_view url) {
    asked.emplace_back(url);
    if (url.find("none-first") != std::string_view::npos) {
      return std::vector<SystemProxyEntry>{UnsupportedProxy{std::string(kNoProxyType)}, UsableProxy{"h:3128"}};
    }
    return std::vector<SystemProxyEntry>{UnsupportedProxy{"socks"}, UsableProxy{"h:3128"}};
  });
  EXPECT_EQ(proxy_for("https://f1.example/model"), "http://h:3128");
  ASSERT_EQ(capture.find("passing over a system proxy entry Tavrin can't use").size(), 1u);
  EXPECT_EQ(capture.find("passing over a system proxy entry Tavrin can't use")[0].field("kind"), "socks");
  EXPECT_EQ(proxy_for("https://none-first.example/"), std::nullopt);

  // The environment wins, and NO_PROXY is not applied to the system's answer.
  set({{"HTTPS_PROXY", "env.test:1"}});
  EXPECT_EQ(proxy_for("https://f2.example/"), "http://env.test:1");
  set({{"NO_PROXY", "f3.example"}});
  EXPECT_EQ(proxy_for("https://f3.example/"), "http://h:3128");
  EXPECT_EQ(asked, (std::vector<std::string>{"https://f1.example/model", "https://none-first.example/",
                                             "https://f3.example/"}));
}

TEST(DesktopProxyList, ShapeOfTheList) {
  // Outside a desktop session there are no settings: the list says "none".
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* backend = std::getenv("GSETTINGS_BACKEND");
  if (session != nullptr || backend != nullptr) GTEST_SKIP() << "a desktop session's settings are in reach";
  const auto entries = desktop_proxy_list("https://g1.example/");
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<UnsupportedProxy>(entries[0]));
  EXPECT_EQ(std::get<UnsupportedProxy>(entries[0]).kind, kNoProxyType);
}

// The desktop's settings through GIO's memory backend, which nothing outside this process sees.
TEST_F(ProxyEnv, DesktopSettingsGiveTheSchemesProxy) {
  support::ScopedEnv backend("GSETTINGS_BACKEND", "memory");
  if (!support::desktop_proxy::schema_installed()) GTEST_SKIP() << "gsettings-desktop-schemas is not installed";
  set_system_proxy_source({});

  const auto set_mode = [](const char* mode) { support::desktop_proxy::set_mode(mode, {"*.inside.test"}); };
  using support::desktop_proxy::set_server;
  const auto describe = [](const std::vector<SystemProxyEntry>& entries) {
    std::string out;
    for (const auto& entry : entries) {
      if (const auto* usable = std::get_if<UsableProxy>(&entry)) {
        out += "usable " + usable->host_port.value_or("-") + ";";
      } else {
        out += "unsupported " + std::get<UnsupportedProxy>(entry).kind + ";";
      }
    }
    return out;
  };

  EXPECT_EQ(describe(desktop_proxy_list("https://h0.example/")), "unsupported none;");
  set_mode("manual");
  set_server("org.gnome.system.proxy.https", "secure.test", 3129);
  set_server("org.gnome.system.proxy.http", "plain.test", 3128);
  EXPECT_EQ(describe(desktop_proxy_list("ws://h0.example/")), "usable plain.test:3128;");
  set_server("org.gnome.system.proxy.socks", "socks.test", 1080);
  EXPECT_EQ(describe(desktop_proxy_list("https://h0.example/")), "usable secure.test:3129;unsupported socks;");
  EXPECT_EQ(describe(desktop_proxy_list("http://h0.example/")), "usable plain.test:3128;unsupported socks;");
  EXPECT_EQ(describe(desktop_proxy_list("https://a.inside.test/")), "unsupported none;");
  EXPECT_EQ(proxy_for("https://h1.example/model"), "http://secure.test:3129");
  EXPECT_EQ(proxy_for("https://b.inside.test/"), std::nullopt);
  set_server("org.gnome.system.proxy.https", "", 0);
  EXPECT_EQ(describe(desktop_proxy_list("https://h0.example/")), "usable -;unsupported socks;");
  set_mode("auto");
  EXPECT_EQ(describe(desktop_proxy_list("https://h0.example/")), "unsupported auto;");
  set_mode("none");
}

}  // namespace
}  // namespace tavrin::net::proxy
