#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "marvex_capture/ax.hpp"
#include "marvex_capture/test_sink.hpp"

namespace marvex_capture::ax {
namespace {

using namespace std::chrono_literals;

Hit save_button() { return {"button", "Save", "save-button", "Report.pdf"}; }

TEST(AxProber, ClicksAndStrokesLearnWhatLiesUnderThem) {
  auto prober = Prober::start_with_capacity([](double, double) { return std::optional(save_button()); }, 64);
  prober->begin();
  prober->probe({Target::Kind::Event, 100}, 10, 10);
  prober->probe({Target::Kind::Event, 200}, 10, 10);
  prober->probe({Target::Kind::Stroke, 300}, 10, 10);
  const auto results = prober->finish();
  ASSERT_EQ(results.size(), 3u);

  std::vector<model::InteractionEvent> events = {model::event::Click{100, 0.5f, 0.5f, "left", {}, {}},
                                                 model::event::Drag{200, 0, 0, 0, 1, 1, {}, {}, {}}};
  std::vector<model::Stroke> strokes(3);
  strokes[0].t0 = strokes[1].t0 = strokes[2].t0 = 300;
  strokes[1].laser = true;
  strokes[2].on = "kept";
  apply(results, events, strokes);
  const auto& click = std::get<model::event::Click>(events[0]);
  EXPECT_EQ(click.role, "button");
  EXPECT_EQ(click.label, "“Save” #save-button in Report.pdf");
  EXPECT_EQ(std::get<model::event::Drag>(events[1]).label, "button “Save” #save-button in Report.pdf");
  EXPECT_EQ(strokes[0].on, "button “Save” #save-button in Report.pdf");
  EXPECT_EQ(strokes[1].on, std::nullopt);  // laser strokes are left alone
  EXPECT_EQ(strokes[2].on, "kept");
  EXPECT_EQ(Hit{}.label_text(), std::nullopt);
}

TEST(AxProber, AFullQueueRefusesAndWarnsOnceAndStaleProbesLeaveNothing) {
  auto& sink = log::testing::recording_sink();
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
  std::atomic<bool> entered = false;
  auto prober = Prober::start_with_capacity(
      [&](double, double) {
        entered.store(true);
        std::unique_lock guard(lock);
        opened.wait(guard, [&] { return open; });
        return std::optional(save_button());
      },
      64);
  prober->probe({Target::Kind::Event, 1}, 0, 0);  // before the session: skipped when reached
  prober->begin();
  sink.take();
  // Once the worker waits inside a lookup, the queue behind it takes 64 more.
  prober->probe({Target::Kind::Event, 99}, 0, 0);
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!entered.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  for (int i = 0; i < 70; ++i) prober->probe({Target::Kind::Event, static_cast<std::uint64_t>(100 + i)}, 0, 0);
  const auto lines = sink.take();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ax: lookup queue full, dropping probe"), 1);
  {
    std::lock_guard guard(lock);
    open = true;
  }
  opened.notify_all();
  const auto results = prober->finish();
  EXPECT_FALSE(results.contains({Target::Kind::Event, 1}));
  EXPECT_EQ(results.size(), 65u);
}

TEST(AxProber, ALookupThatNeverAnswersEndsTheSessionWithinItsWait) {
  auto never = std::make_shared<std::atomic<bool>>(false);
  auto prober = Prober::start_with_capacity(
      [never](double, double) {
        while (!never->load()) std::this_thread::sleep_for(5ms);
        return std::optional<Hit>();
      },
      64);
  prober->begin();
  prober->probe({Target::Kind::Event, 1}, 0, 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(prober->finish().empty());
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 400ms);
  never->store(true);
}

TEST(AxProber, StrokesAreProbedAtTheirCentreOrAboveAnUnderline) {
  // A 200 × 4 point underline at (100, 300) in a 1000 × 1000 frame at the origin.
  const std::vector<std::int32_t> underline = {1000, 3000, 0, 3000, 3040, 10};
  const auto above = stroke_probe_point(underline, 0, 0, 1000, 1000);
  ASSERT_TRUE(above);
  EXPECT_NEAR(above->first, 200, 1e-3);
  EXPECT_NEAR(above->second, 292, 1e-3);
  const std::vector<std::int32_t> circle = {1000, 1000, 0, 3000, 3000, 10};
  const auto centre = stroke_probe_point(circle, 0, 0, 1000, 1000);
  ASSERT_TRUE(centre);
  EXPECT_NEAR(centre->second, 200, 1e-3);
  EXPECT_EQ(stroke_probe_point({1, 2}, 0, 0, 10, 10), std::nullopt);
}

}  // namespace
}  // namespace marvex_capture::ax
