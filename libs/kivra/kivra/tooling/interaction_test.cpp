#include "kivra/tooling/interaction.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <string>

namespace kivra::tooling::interaction {
namespace {

TEST(Watchdog, PlatformFramesAreTheStandardLibrarysAndTheRunTimes) {
  struct Case {
    const char* name;
    bool platform;
  };
  const Case cases[] = {
      {"<<<", false},
      {"<<std::vector<int>::push_back(int&&)", true},
      {"std:", false},
      {"std::thread::join()", true},
      {"__gnu_cxx::__verbose_terminate_handler()", true},
      {"__cxxabiv1::__terminate(void (*)())", true},
      {"__cxa_throw", true},
      {"_Unwind_Resume", true},
      {"kivra::runtime::Runtime::step", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(watchdog::is_platform_frame(c.name), c.platform) << c.name;
}

TEST(InteractionNames, RoutesAndControlsKeepAStableFormOfTheirLastSegments) {
  names::Names names;
  const auto text = [](const names::Name& n) { return *n.text; };
  EXPECT_EQ(text(names.route("settings/general/account/123", std::nullopt)), "general/account/*");
  EXPECT_EQ(text(names.route(std::nullopt, "#dialog")), "root+modal:*");
  EXPECT_EQ(text(names.route(std::nullopt, std::nullopt)), "root");
  EXPECT_EQ(text(names.route("#a//", "x/sheet2")), "root+modal:sheet*");
  const std::pair<std::string, std::string> controls[] = {
      {"user 12", "~"},
      {"v2", "v*"},
      {"a1b2c3d4", "*"},
      {"12ab", "*ab"},
      {"a.b-c:d_e", "a.b-c:d_e"},
      {"a+b", "a_b"},
      {std::string(40, 'q'), std::string(32, 'q')},
      {"a//b/", "a/b"},
      {"p/q/r/s/t", "q/r/s/t"},
      {"caf\u00e9", "caf_"},
      {"a\u3000b/c", "~/c"},
      {"x1y2", "x*y*"},
      {"12345678901234567890", "*"},
      {"", ""},
  };
  for (const auto& [path, want] : controls) EXPECT_EQ(text(names.control(path)), want) << path;
}

TEST(InteractionNames, InterningATextTwiceGivesTheSameSharedTextAndHash) {
  names::Names names;
  const names::Name a = names.control("list/row 4/open");
  const names::Name b = names.control("list/row 9/open");
  EXPECT_EQ(a.text.get(), b.text.get()) << "both read list/~/open";
  EXPECT_EQ(a.hash, b.hash);
  EXPECT_EQ(a.hash, names::hash("list/~/open"));
  EXPECT_NE(names.fixed("window").text.get(), a.text.get());
  const InteractionName name{names.route("home", std::nullopt), a, "key", 3};
  InteractionName other = name;
  other.action = "on_press";
  EXPECT_NE(name.signature(), other.signature());
  EXPECT_EQ(name.signature(), name.route.hash ^ std::rotl(a.hash, 21) ^ std::rotl(names::hash("key"), 4));
}

}  // namespace
}  // namespace kivra::tooling::interaction
