#include "kivra/frame/present_time.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kivra::frame::present_time {
namespace {

using namespace std::chrono_literals;

// A source of fixed pairs, for the trace's side alone.
class Scripted final : public Source {
 public:
  void take(Taken& out) override {
    out.insert(out.end(), next.begin(), next.end());
    next.clear();
  }
  Taken next;
};

TEST(PresentLog, IdsStartAtOneAndAreClaimedOnceAndTimedPresentsRaiseTheLatest) {
  Log log;
  EXPECT_FALSE(log.acquired());
  EXPECT_EQ(log.handed_out(), 1u);
  EXPECT_EQ(log.handed_out(), 2u);
  EXPECT_EQ(log.acquired(), 2u);  // the newest
  EXPECT_FALSE(log.acquired());
  int wakes = 0;
  log.set_waker([&] { ++wakes; });
  log.presented(2, media_time());
  log.presented(1, 0.0);  // dropped without being shown: untimed, and no latest
  EXPECT_EQ(log.latest(), 2u);
  EXPECT_EQ(wakes, 0) << "no wake unless asked for";
  log.set_wake(true);
  std::thread([&] { log.presented(3, media_time()); }).join();
  EXPECT_EQ(wakes, 1);
  log.presented(1, media_time());
  EXPECT_EQ(log.latest(), 3u) << "the latest never goes back";
  Taken taken;
  const auto before = std::chrono::steady_clock::now();
  log.take(taken);
  ASSERT_EQ(taken.size(), 4u);
  EXPECT_EQ(taken[0].first, 2u);
  ASSERT_TRUE(taken[0].second);
  EXPECT_LE(*taken[0].second, before + 5ms);
  EXPECT_GT(*taken[0].second, before - 5s);
  EXPECT_FALSE(taken[1].second);
  taken.clear();
  log.take(taken);
  EXPECT_TRUE(taken.empty()) << "taken pairs are forgotten";
  // A log that skips times keeps only the latest.
  Log skipping(true);
  skipping.presented(skipping.handed_out(), media_time());
  skipping.take(taken);
  EXPECT_TRUE(taken.empty());
  EXPECT_EQ(skipping.latest(), 1u);
}

TEST(PresentTrace, LinesGetTheirPresentTimesAndTheIntervalsBetweenFramesThatFollowEachOther) {
  auto source = std::make_shared<Scripted>();
  const Instant origin = std::chrono::steady_clock::now();
  Presents presents(source, origin);
  const auto line = [](std::uint64_t id, bool continues) {
    return PendingLine{id, PendingLine::State::waiting, 0.0, "{\"frame\":" + std::to_string(id), 0, continues};
  };
  presents.queue(line(1, false));
  presents.queue(line(2, true));
  presents.queue(line(3, false));  // after a pause: no interval
  presents.queue(line(4, true));
  presents.queue(PendingLine{std::nullopt, PendingLine::State::waiting, 0.0, "{\"frame\":5", 0, true});
  source->next = {{1, origin + std::chrono::nanoseconds(16'666'700)},
                  {2, origin + std::chrono::nanoseconds(33'333'700)},
                  {3, origin + 50ms},
                  {4, std::nullopt},
                  {99, origin}};  // matches no line: dropped
  presents.poll();
  std::string written;
  presents.flush([&](const std::string& text) { written += text; }, false);
  EXPECT_EQ(written,
            "{\"frame\":1,\"present_ms\":16.667}\n"
            "{\"frame\":2,\"present_ms\":33.334,\"present_dt_ms\":16.667}\n"
            "{\"frame\":3,\"present_ms\":50}\n"
            "{\"frame\":4,\"present_ms\":null}\n"
            "{\"frame\":5}\n");
}

TEST(PresentTrace, AWaitingLineHoldsTheQueueForThirtyTwoFramesUnlessAllAreFlushed) {
  auto source = std::make_shared<Scripted>();
  Presents presents(source, std::chrono::steady_clock::now());
  std::vector<std::string> written;
  const auto sink = [&](const std::string& text) { written.push_back(text); };
  presents.queue(PendingLine{1, PendingLine::State::waiting, 0.0, "{\"f\":1", 0, false});
  for (std::uint64_t id = 2; id <= 32; ++id) {
    presents.queue(PendingLine{id, PendingLine::State::waiting, 0.0, "{\"f\":" + std::to_string(id), 0, true});
  }
  presents.flush(sink, false);
  EXPECT_TRUE(written.empty()) << "the first line has waited 31 frames";
  presents.queue(PendingLine{33, PendingLine::State::waiting, 0.0, "{\"f\":33", 0, true});
  presents.flush(sink, false);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], "{\"f\":1}\n") << "given up on after 32 frames, without present fields";
  presents.flush(sink, true);
  EXPECT_EQ(written.size(), 33u);
}

// The whole way from a surface's log: the ids the log hands out and the times its presents report
// become the lines' fields, and the intervals the lines carry make the summary.
TEST(PresentTrace, ALogsPresentsGiveTheLinesTheirFieldsAndTheSummaryItsIntervals) {
  auto log = std::make_shared<Log>();
  const Instant origin = std::chrono::steady_clock::now();
  const double base = media_time();
  Presents presents(log, origin);
  // Frame 3 follows a pause; frame 5's texture was never shown.
  const std::vector<std::pair<double, bool>> frames{
      {0.016667, true}, {0.033334, true}, {0.060, false}, {0.090, true}, {0.0, true}};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::uint64_t id = log->handed_out();
    EXPECT_EQ(id, i + 1);
    presents.queue(PendingLine{log->acquired(), PendingLine::State::waiting, 0.0,
                               "{\"t\":" + std::to_string(i + 1), 0, frames[i].second});
  }
  std::vector<std::string> lines;
  presents.flush([&](const std::string& text) { lines.push_back(text); }, false);
  EXPECT_TRUE(lines.empty()) << "no line is written before its present is known";
  for (std::size_t i = 0; i < frames.size(); ++i) {
    log->presented(i + 1, frames[i].first > 0 ? base + frames[i].first : 0.0);
  }
  EXPECT_EQ(log->latest(), 4u);
  presents.poll();
  presents.flush([&](const std::string& text) { lines.push_back(text); }, false);
  ASSERT_EQ(lines.size(), 5u);
  // The log's times are on the media clock, read apart from the origin: the first line is near
  // 16.667 ms, and the intervals between lines of one batch are exact.
  const std::string first = "{\"t\":1,\"present_ms\":";
  ASSERT_TRUE(lines[0].starts_with(first)) << lines[0];
  EXPECT_NEAR(std::stod(lines[0].substr(first.size())), 16.667, 0.05) << lines[0];
  EXPECT_EQ(lines[0].find("present_dt_ms"), std::string::npos) << "the first line has nothing before it";
  EXPECT_TRUE(lines[1].ends_with(",\"present_dt_ms\":16.667}\n")) << lines[1];
  EXPECT_EQ(lines[2].find("present_dt_ms"), std::string::npos) << "after a pause: " << lines[2];
  EXPECT_TRUE(lines[3].ends_with(",\"present_dt_ms\":30}\n")) << lines[3];
  EXPECT_EQ(lines[4], "{\"t\":5,\"present_ms\":null}\n");

  Summary summary;
  std::vector<double> intervals;
  for (const std::string& line : lines) {
    ++summary.frames;
    if (line.find("\"present_ms\":null") != std::string::npos) {
      ++summary.skipped;
      continue;
    }
    ++summary.presented;
    if (const auto at = line.find("\"present_dt_ms\":"); at != std::string::npos) {
      intervals.push_back(std::stod(line.substr(at + 16)));
    }
  }
  for (const double dt : intervals) summary.missed += dt > 1500.0 / summary.hz ? 1 : 0;
  summary.interval = percentiles(intervals);
  EXPECT_EQ(summary.text(),
            "\tpresent: 5 frames, 4 presented, 1 skipped at 60 Hz; interval p50 16.67 p95 30.00 max 30.00 ms; 0 "
            "bunched (<2 ms), 1 missed (>25.00 ms); lag none");
}

TEST(PresentSummary, PercentilesAndTheSummaryLine) {
  EXPECT_FALSE(percentiles({}));
  const auto one = percentiles({7.5});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->p50, 7.5);
  EXPECT_EQ(one->p95, 7.5);
  EXPECT_EQ(one->max, 7.5);
  const auto four = percentiles({4, 1, 3, 2});
  EXPECT_EQ(four->p50, 2);
  EXPECT_EQ(four->p95, 4);
  EXPECT_EQ(four->max, 4);
  Summary summary;
  summary.interval = Triple{16.667, 17.5, 33.3333};
  summary.frames = 10;
  summary.presented = 9;
  summary.skipped = 1;
  summary.missed = 1;
  EXPECT_EQ(summary.text(),
            "\tpresent: 10 frames, 9 presented, 1 skipped at 60 Hz; interval p50 16.67 p95 17.50 max 33.33 ms; 0 "
            "bunched (<2 ms), 1 missed (>25.00 ms); lag none");
  EXPECT_EQ(number(17.0), "17");
  EXPECT_EQ(number(-0.25), "-0.25");
  EXPECT_EQ(ms_since(Instant{} + 1s, Instant{}), -1000.0);
}

}  // namespace
}  // namespace kivra::frame::present_time
