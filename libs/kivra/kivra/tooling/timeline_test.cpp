#include "kivra/tooling/timeline.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "kivra/tooling/args.hpp"
#include "kivra/tooling/headless_run.hpp"
#include "support/error_text.hpp"

namespace kivra::tooling::headless {
namespace {

std::vector<Ev> marks(std::initializer_list<std::pair<const char*, double>> named, double last = 0) {
  std::vector<Ev> events;
  for (const auto& [name, t] : named) events.push_back(Ev{At::Offset{}, ev_kind::Mark{name}, t});
  if (last > 0) events.push_back(Ev{At::Offset{}, ev_kind::Move{}, last});
  return events;
}

TEST(HeadlessTimeline, FramesRenderedDumpedAndSnapshotted) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<Ev> events;
    Timeline expected;
  };
  const double dt = 1.0 / 60;
  const Case cases[] = {
      {"--snap alone renders frame 0", {"--snap", "s.png"}, {}, {60, dt, 0, 0, 0, 0}},
      {"--snap with a script ends a second after it", {"--snap", "s.png"}, marks({}, 2), {60, dt, 0, 0, 180, 180}},
      {"--frames 0 --out dumps nothing", {"--frames", "0", "--out", "d"}, marks({}, 2), {60, dt, 0, 0, 180, 180}},
      {"--out without a script", {"--out", "d"}, {}, {60, dt, 0, 61, 60, 60}},
      {"--out to the end mark", {"--out", "d", "--start", "0.5"}, marks({{"end", 2}}, 3), {60, dt, 30, 91, 120, 120}},
      {"--fps 0 is one frame a second", {"--fps", "0", "--frames", "2"}, {}, {1, 1, 0, 2, 1, 1}},
      {"--fps nan is one frame a second", {"--fps", "nan"}, {}, {1, 1, 0, 0, 0, 0}},
      {"--fps 30 --start 0.5", {"--fps", "30", "--start", "0.5", "--frames", "3"}, {}, {30, 1.0 / 30, 15, 3, 17, 17}},
      {"--video without a duration", {"--video", "v.mp4"}, {}, {60, dt, 0, 61, 60, 60}},
      {"--video --duration 0.001", {"--video", "v.mp4", "--duration", "0.001"}, {}, {60, dt, 0, 1, 0, 0}},
      {"--duration 2", {"--duration", "2"}, {}, {60, dt, 0, 120, 119, 119}},
      {"--duration auto", {"--duration", "auto"}, {}, {60, dt, 0, 61, 60, 60}},
      {"--at beyond the frames", {"--frames", "2", "--at", "1"}, {}, {60, dt, 0, 2, 60, 60}},
      {"--at mark", {"--snap", "s", "--at", "mark:go+0.5"}, marks({{"go", 1}}), {60, dt, 0, 0, 90, 90}},
      {"--start mark", {"--frames", "1", "--start", "mark:go"}, marks({{"go", 1}}), {60, dt, 60, 1, 60, 60}},
      {"a negative start", {"--frames", "1", "--start", "-4"}, {}, {60, dt, 0, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto line = Timeline::of(args::Args::parse_from(c.args), c.events);
    ASSERT_TRUE(line) << c.name << ": " << line.error().message();
    EXPECT_EQ(*line, c.expected) << c.name;
  }
  const auto unknown = Timeline::of(args::Args::parse_from(std::vector<std::string>{"--at", "mark:"}), {});
  EXPECT_EQ(unknown.error().message(), "no mark  in the script (marks: none)");
}

TEST(HeadlessTimeline, MarkTimes) {
  const auto events = marks({{"intro-2", 1}, {"end", 3}});
  struct Case {
    const char* spec;
    std::expected<double, std::string> time;
  };
  const Case cases[] = {
      {"intro-2", 1.0},
      {"intro-2+1", 2.0},
      {"end+0.5", 3.5},
      {"end-5", 0.0},
      {"foo+bar", std::unexpected("invalid mark time foo+bar: expected an exact mark name or NAME+SECONDS/"
                                  "NAME-SECONDS (marks: intro-2, end)")},
      {"gone+1", std::unexpected("no mark gone in the script (marks: intro-2, end)")},
      {"gone", std::unexpected("no mark gone in the script (marks: intro-2, end)")},
      {"end+inf", std::unexpected("invalid mark time end+inf: expected an exact mark name or NAME+SECONDS/"
                                  "NAME-SECONDS (marks: intro-2, end)")},
  };
  for (const auto& c : cases) EXPECT_EQ(support::as_text(mark_time(c.spec, events)), c.time) << c.spec;
  EXPECT_EQ(mark_time("x", {}).error().message(), "no mark x in the script (marks: none)");
}

TEST(HeadlessTimeline, PercentilesRoundHalvesAwayFromZero) {
  EXPECT_EQ(percentiles({}).max, 0);
  const auto p = percentiles({5, 1, 4, 2, 3});
  EXPECT_EQ(p.p50, 3);
  EXPECT_EQ(p.p95, 5) << "round(4 × 0.95) is index 4";
  EXPECT_EQ(p.max, 5);
  EXPECT_EQ(percentiles({2, 1}).p50, 2) << "round(0.5) is index 1";
}

TEST(HeadlessTimeline, APublishedRecordStaysReadable) {
  headless_run::RunRecord first;
  first.fps = 30;
  headless_run::publish(std::move(first));
  const auto* held = headless_run::current();
  headless_run::RunRecord second;
  second.count = 4;
  headless_run::publish(std::move(second));
  EXPECT_EQ(held->fps, 30) << "a replaced record is never freed";
  EXPECT_EQ(headless_run::current()->count, 4U);
}

}  // namespace
}  // namespace kivra::tooling::headless
