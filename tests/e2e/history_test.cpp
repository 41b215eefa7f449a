// The dictation history as a user meets it: the offline `history` commands reading
// "history.json", and the listener setting a damaged file aside.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "tavrin_launch.hpp"

namespace fs = std::filesystem;

namespace {

class HistoryCommands : public ::testing::Test {
 protected:
  support::Launch tavrin(std::vector<std::string> args) const {
    support::Launch launch = tavrin_launch(data_.path(), std::move(args));
    launch.env["TZ"] = "UTC";
    return launch;
  }
  fs::path data() const { return data_.path(); }
  support::TempDir data_;
};

TEST_F(HistoryCommands, ListingReadsTheFileWithoutTheApp) {
  const auto empty = support::run(tavrin({"history"}));
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "No history matches.\n");

  support::write_file(data() / "history.json",
                      R"({"version":1,"next_id":3,"entries":[)"
                      R"({"id":1,"timestamp_ms":1700000000000,"kind":"dictation","raw_text":"hi","final_text":"Hi."},)"
                      R"({"id":2,"timestamp_ms":1700000060000,"kind":"send","raw_text":"yo","final_text":"Yo.","application":"Mail"}]})");
  const auto listed = support::run(tavrin({"history", "--limit", "1"}));
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "2023-11-14T22:14:20+00:00 · Mail\nYo.\nMore matches; raise --limit or narrow the time range.\n");

  support::write_file(data() / "history.json", R"({"version":2,"next_id":1,"entries":[]})");
  const auto broken = support::run(tavrin({"history"}));
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err, "tavrin: could not read history.json: unsupported history version\n");
  EXPECT_TRUE(fs::exists(data() / "history.json"));  // the offline reader never moves it
}

TEST_F(HistoryCommands, StatsAreRefusedWhileTheLabsFeatureIsOff) {
  const auto stats = support::run(tavrin({"history", "stats"}));
  EXPECT_EQ(stats.status, 1);
  EXPECT_EQ(stats.err,
            "tavrin: Dictation stats are a Labs feature and are off. Turn them on with `tavrin labs on "
            "history-stats` or in Settings › Labs.\n");
  EXPECT_TRUE(stats.out.empty());
}

TEST_F(HistoryCommands, ListenerSetsADamagedHistoryAside) {
  const std::string damaged =
      R"({"version":1,"next_id":2,"entries":[{"id":1,"timestamp_ms":1,"kind":"shout","raw_text":"a","final_text":"b"}]})";
  support::write_file(data() / "history.json", damaged);
  write_settings_without_language_detection(data());
  support::Child listener(tavrin({"listen"}));
  // The copy is named by the digest of its bytes.
  const auto copy = [&]() -> std::optional<fs::path> {
    for (const auto& item : fs::directory_iterator(data())) {
      const std::string name = item.path().filename().string();
      if (name.starts_with("history.json.corrupt-") && name.size() == std::string("history.json.corrupt-").size() + 64) {
        return item.path();
      }
    }
    return std::nullopt;
  };
  ASSERT_TRUE(support::eventually([&] { return copy().has_value(); })) << listener.err_so_far();
  // The copy is written after it is created: it comes to hold the damaged bytes.
  EXPECT_TRUE(support::eventually([&] { return support::read_file(*copy()) == damaged; }))
      << support::read_file(*copy());
  EXPECT_TRUE(support::eventually([&] {
    return support::read_file(data() / "logs" / "process.log").find("history file is malformed") != std::string::npos;
  }));
}

}  // namespace
