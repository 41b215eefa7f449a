// Opening links through a stand-in for the desktop's opener: what it is handed, what is refused
// before it runs, and how a failure is told once it has ended.
#include "kivra/platform/open_url.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "platform/opener.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An executable shell script at `path`.
void script(const fs::path& path, const std::string& body) {
  support::write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

bool appears(const fs::path& path) {
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(OpenUrl, TheOpenerIsHandedTheEscapedLinkAsItsOneArgument) {
  support::TempDir dir;
  const fs::path opener = dir / "xdg-open", seen = dir / "seen";
  script(opener, "printf '%s\\n' \"$#\" \"$1\" > " + (dir / "seen.part").string() + " && mv " +
                     (dir / "seen.part").string() + " " + seen.string() + "\n");
  ::platform::opener::ScopedProgram stub(opener.string());
  struct Row {
    const char* name;
    const char* url;
    const char* handed;
  };
  for (const Row row : {Row{"non-ASCII bytes are escaped", "https://example.com/café", "https://example.com/caf%C3%A9"},
                        Row{"an escaped link is kept", "https://example.com/a%20b?q=1#top", "https://example.com/a%20b?q=1#top"},
                        Row{"a custom scheme", "tavrin://settings/general", "tavrin://settings/general"},
                        Row{"mail", "mailto:someone@example.com", "mailto:someone@example.com"}}) {
    fs::remove(seen);
    EXPECT_EQ(kivra::open_url::open(row.url), std::nullopt) << row.name;
    ASSERT_TRUE(appears(seen)) << row.name;
    EXPECT_EQ(support::read_file(seen), "1\n" + std::string(row.handed) + "\n") << row.name;
  }
}

TEST(OpenUrl, TextsThatAreNoLinksNeverReachTheOpener) {
  support::TempDir dir;
  const fs::path opener = dir / "xdg-open";
  script(opener, "touch " + (dir / "ran").string() + "\n");
  ::platform::opener::ScopedProgram stub(opener.string());
  for (const char* text : {"https://example.com/a b", "-x", "example", "", ":nothing", "1http://x", "https://x/\t",
                           "https://x/\x7f", "https://x/%zz", "https://x/%4", "https://x/<b>"}) {
    const auto refused = kivra::open_url::open(text);
    ASSERT_TRUE(refused.has_value()) << text;
    EXPECT_EQ(refused->text, "not a valid link") << text;
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST(OpenUrl, AMissingOpenerIsUnavailable) {
  support::TempDir dir;
  ::platform::opener::ScopedProgram stub((dir / "xdg-open").string());
  const auto failed = kivra::open_url::open("https://example.com/");
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->text, "couldn't open the link: xdg-open unavailable");
}

// The opener is not waited for: it ends only once `open` has answered, and its failure is told
// afterwards.
TEST(OpenUrl, AnOpenerThatFailsIsToldAfterOpenHasAnswered) {
  support::TempDir dir;
  const fs::path opener = dir / "xdg-open", go = dir / "go";
  // It waits for the test's word, up to 30 s, and says whether it came.
  script(opener, "i=0\nwhile [ ! -e " + go.string() + " ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                     "[ -e " + go.string() + " ] && touch " + (dir / "released").string() + "\nexit 1\n");
  ::platform::opener::ScopedProgram stub(opener.string());
  std::promise<std::string> told;
  auto line = told.get_future();
  ASSERT_EQ(kivra::open_url::open_reporting("https://example.com/", [&](std::string text) { told.set_value(text); }),
            std::nullopt);
  support::write_file(go, "");
  ASSERT_EQ(line.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(line.get(), "kivra: open_url(https://example.com/): couldn't open the link: no app opened it\n");
  EXPECT_TRUE(fs::exists(dir / "released")) << "open waited for the opener";
}

}  // namespace
