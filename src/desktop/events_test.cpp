#include "desktop/events.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/wall_clock.hpp"
#include "support/nlohmann_json.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::desktop::events {
namespace {

std::vector<nlohmann::json> read_lines(const std::filesystem::path& path) {
  std::istringstream in(support::read_file(path));
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

class EventWriterTest : public ::testing::Test {
 protected:
  std::filesystem::path folder;
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("tavrin-events-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
};

TEST_F(EventWriterTest, CloseWritesWhatWasQueuedAndRefusesTheRest) {
  auto writer = EventWriter::spawn(folder / "logs" / "live.ndjson");
  ASSERT_TRUE(writer) << writer.error().alternate();
  const EventWriter copy = *writer;
  const EventWriter& original = *writer;
  const std::uint64_t before = base::unix_time_ms();
  ASSERT_TRUE(writer->record_discarded("too short"));
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(copy.record_discarded(std::nullopt));
  ASSERT_TRUE(writer->close());

  const auto lines = read_lines(folder / "logs" / "live.ndjson");
  ASSERT_EQ(lines.size(), 201u);
  EXPECT_EQ(lines[0]["kind"], "dictation");
  EXPECT_EQ(lines[0]["phase"], "discarded");
  EXPECT_EQ(lines[0]["text"], "");
  EXPECT_EQ(lines[0]["reason"], "too short");
  EXPECT_GE(lines[0]["timestamp_ms"].get<std::uint64_t>(), before);
  EXPECT_FALSE(lines[1].contains("reason"));
  EXPECT_FALSE(lines[1].contains("processing"));

  // Every copy is closed with it.
  for (const EventWriter* w : {&original, &copy}) {
    auto sent = w->record_discarded(std::nullopt);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), "event writer stopped");
    auto again = w->close();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "event writer stopped");
  }
  EXPECT_EQ(read_lines(folder / "logs" / "live.ndjson").size(), 201u);
}

TEST_F(EventWriterTest, TheWritersOwnFailureWinsOverTheGenericText) {
  // Every write to /dev/full fails with "No space left on device".
  auto writer = EventWriter::spawn("/dev/full");
  ASSERT_TRUE(writer) << writer.error().alternate();
  ASSERT_TRUE(writer->record_discarded(std::nullopt));
  auto closed = writer->close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "could not write the event log");
  auto again = writer->close();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "could not write the event log");
  EXPECT_EQ(writer->record_discarded(std::nullopt).error().message(), "could not write the event log");
}

}  // namespace
}  // namespace tavrin::desktop::events
