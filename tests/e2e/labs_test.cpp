// The `labs` subcommand as a user meets it: switching a feature in "settings.json" when no app
// runs, and asking the running app (a stand-in for its local API) when one does.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "tavrin_launch.hpp"

namespace fs = std::filesystem;

namespace {

const std::string kLabsToken = "tavrin_" + std::string(64, 'b');

class LabsSubcommand : public ::testing::Test {
 protected:
  support::Launch tavrin(std::vector<std::string> args) const { return tavrin_launch(data_.path(), std::move(args)); }
  fs::path data() const { return data_.path(); }
  void discover(std::uint16_t port) const {
    support::write_file(data() / "local-api.json",
                        "{\"port\":" + std::to_string(port) + ",\"token\":\"" + kLabsToken +
                            "\",\"apiVersion\":\"2\",\"pid\":" + std::to_string(::getpid()) + "}\n");
  }
  static std::uint16_t port_of(const support::LoopbackServer& server) {
    const std::string url = server.url("");
    return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  }
  support::TempDir data_;
};

TEST_F(LabsSubcommand, SwitchesTheFileWhenNoAppRuns) {
  // A file saved with the defaults holds their interface language, Estonian, which the command
  // line then speaks; these checks read the English texts.
  support::write_file(data() / "settings.json", R"({"ui_language": "en"})");
  const auto on = support::run(tavrin({"labs", "on", "copy-only"}));
  EXPECT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(on.out, "Turned copy-only on.\n");
  const std::string bytes = support::read_file(data() / "settings.json");
  EXPECT_NE(bytes.find("\"copy_only\": true"), std::string::npos) << bytes;
  const auto time = fs::last_write_time(data() / "settings.json");

  const auto again = support::run(tavrin({"labs", "on", "copy-only"}));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "copy-only is already on.\n");
  EXPECT_EQ(support::read_file(data() / "settings.json"), bytes);
  EXPECT_EQ(fs::last_write_time(data() / "settings.json"), time);

  const auto unknown = support::run(tavrin({"labs", "on", "Live-Chapters"}));
  EXPECT_EQ(unknown.status, 1);
  EXPECT_TRUE(unknown.err.starts_with("tavrin: unknown Labs feature Live-Chapters; this Tavrin has: ")) << unknown.err;
}

TEST_F(LabsSubcommand, ListsWhatLinuxOffersAndAnswersRetiredNames) {
  support::write_file(data() / "settings.json", R"({"paste_with_shift": true})");
  const auto listed = support::run(tavrin({"labs"}));
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::vector<std::string> lines;
  std::istringstream in(listed.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Everything but the replay buffer Linux cannot keep, and shortcut sharing and the menu bar icon,
  // which Linux has nothing for; the playground only in a development build (the test builds).
#ifdef TAVRIN_DEVELOPER_CHANNEL
  constexpr bool kDevelopment = true;
#else
  constexpr bool kDevelopment = false;
#endif
  ASSERT_EQ(lines.size(), kDevelopment ? 34U : 33U) << listed.out;
  // Feature 0 comes first.
  EXPECT_EQ(lines[0].starts_with("playground "), kDevelopment) << lines[0];
  if (kDevelopment) lines.erase(lines.begin());
  EXPECT_EQ(lines[0],
            "live-chapters              off      everyone  Break meeting transcripts into chapters while recording "
            "(tavrin settings labs.live_chapters)");
  EXPECT_EQ(lines[1].substr(0, 46), "terminal-paste             on       everyone  ");
  EXPECT_EQ(lines.back().substr(0, 15), "more-call-apps ");
  EXPECT_EQ(listed.out.find("annotate-replay"), std::string::npos);
  EXPECT_EQ(listed.out.find("share-shortcut"), std::string::npos);
  EXPECT_EQ(listed.out.find("hide-menu-bar-icon"), std::string::npos);

  const auto retired = support::run(tavrin({"labs", "on", "meetings"}));
  EXPECT_EQ(retired.status, 0) << retired.err;
  EXPECT_EQ(retired.out,
            "meetings graduated: Meetings is a core feature now (`tavrin settings set meetings.enabled on`)\n");
  EXPECT_EQ(support::read_file(data() / "settings.json"), R"({"paste_with_shift": true})");

  const auto link = support::run(tavrin({"labs", "link", "screenshots"}));
  EXPECT_EQ(link.status, 0) << link.err;
  EXPECT_EQ(link.out, "tavrin://labs/screenshots\n");
}

TEST_F(LabsSubcommand, AsksTheRunningAppAndWritesNoFile) {
  support::LoopbackServer server([](const support::Seen&, std::size_t) {
    return support::Reply{200, {}, R"({"version":5,"status":"done","message":"Set labs.copy_only","changed":true})", {}};
  });
  discover(port_of(server));
  const auto on = support::run(tavrin({"labs", "on", "copy-only"}));
  EXPECT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(on.out, "Turned copy-only on.\n");
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].path, "/control");
  EXPECT_EQ(seen[0].authorization, "Bearer " + kLabsToken);
  EXPECT_NE(seen[0].body.find(R"("command":"settings-set")"), std::string::npos) << seen[0].body;
  EXPECT_NE(seen[0].body.find(R"("key":"labs.copy_only")"), std::string::npos) << seen[0].body;
  EXPECT_NE(seen[0].body.find(R"("value":"true")"), std::string::npos) << seen[0].body;
  EXPECT_FALSE(fs::exists(data() / "settings.json"));
}

TEST_F(LabsSubcommand, ARefusalOfTheRunningAppFailsTheCommand) {
  support::LoopbackServer server([](const support::Seen&, std::size_t) {
    return support::Reply{200, {},
                          R"({"version":5,"status":"error","code":"managed","message":"`labs.copy_only` can't be )"
                          R"(changed: Labs features are managed by your organization"})",
                          {}};
  });
  discover(port_of(server));
  const auto on = support::run(tavrin({"labs", "on", "copy-only"}));
  EXPECT_EQ(on.status, 1);
  EXPECT_EQ(on.out, "");
  EXPECT_EQ(on.err, "tavrin: `labs.copy_only` can't be changed: Labs features are managed by your organization\n");
  EXPECT_FALSE(fs::exists(data() / "settings.json"));
}

TEST_F(LabsSubcommand, AnAppThatCannotBeReachedLeavesTheFileAlone) {
  support::write_file(data() / "settings.json", "{}");
  std::uint16_t port = 0;
  {
    support::LoopbackServer closed([](const support::Seen&, std::size_t) { return support::Reply{}; });
    port = port_of(closed);
  }
  discover(port);
  const auto on = support::run(tavrin({"labs", "on", "copy-only"}));
  EXPECT_EQ(on.status, 1);
  EXPECT_TRUE(on.err.starts_with("tavrin: could not connect to Tavrin's local API: ")) << on.err;
  EXPECT_EQ(support::read_file(data() / "settings.json"), "{}");
}

}  // namespace
