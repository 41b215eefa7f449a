#include "kivra_hud/hud.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tavrin::kivra_hud {
namespace {

using std::chrono::milliseconds;
using K = HudUpdate::Kind;

// One step of a script: a message (or none, only the clock) at a time after the start, then
// what the HUD shows once the frame's tick has run.
struct Step {
  int at_ms;
  std::optional<HudUpdate> update;
  HudStatus status;
  bool showing;
  std::uint8_t look;
};

HudUpdate job(K kind, std::uint64_t id) { return HudUpdate::job(kind, id); }
HudUpdate plain(K kind) { return HudUpdate{kind}; }

TEST(HudState, ProcessingEndsInTheLastJobsOutcome) {
  const struct {
    const char* name;
    std::uint8_t placement_kind;
    std::vector<Step> steps;
  } cases[] = {
      {"one of two jobs done, then the other failed",
       2,
       {{0, job(K::job_queued, 1), HudStatus::transcribing, true, 1},
        {0, job(K::job_queued, 2), HudStatus::transcribing, true, 1},
        {300, job(K::job_finished, 1), HudStatus::transcribing, true, 1},
        {400, job(K::job_failed, 2), HudStatus::failed, true, 3},
        {999, std::nullopt, HudStatus::failed, true, 3},
        {1000, std::nullopt, HudStatus::failed, false, 3}}},
      {"done soon after starting waits for 200 ms of transcribing",
       2,
       {{0, job(K::job_queued, 1), HudStatus::transcribing, true, 1},
        {50, job(K::job_finished, 1), HudStatus::transcribing, true, 1},
        {199, std::nullopt, HudStatus::transcribing, true, 1},
        {200, std::nullopt, HudStatus::done, true, 2},
        {439, std::nullopt, HudStatus::done, true, 2},
        {440, std::nullopt, HudStatus::done, false, 2}}},
      {"the notch ears hold done longer",
       1,
       {{0, job(K::job_queued, 1), HudStatus::transcribing, true, 1},
        {50, job(K::job_finished, 1), HudStatus::transcribing, true, 1},
        {200, std::nullopt, HudStatus::done, true, 2},
        {899, std::nullopt, HudStatus::done, true, 2},
        {900, std::nullopt, HudStatus::done, false, 2}}},
      {"a new recording over a pending job returns to recording",
       2,
       {{0, job(K::job_queued, 1), HudStatus::transcribing, true, 1},
        {100, plain(K::recording_started), HudStatus::recording, true, 0},
        {300, job(K::job_finished, 1), HudStatus::recording, true, 0},
        {300, job(K::job_finished, 7), HudStatus::recording, true, 0}}},
      {"a cancel with nothing pending fades at once in the recording look",
       2,
       {{0, plain(K::recording_started), HudStatus::recording, true, 0},
        {500, plain(K::recording_cancelled), HudStatus::cancelled, false, 0}}},
      {"a failed recording holds the failed look",
       2,
       {{0, plain(K::recording_started), HudStatus::recording, true, 0},
        {500, plain(K::failed), HudStatus::failed, true, 3},
        {1100, std::nullopt, HudStatus::failed, false, 3}}},
      {"a text left on the clipboard holds the done look long enough to read what to do",
       2,
       {{0, job(K::job_queued, 1), HudStatus::transcribing, true, 1},
        {300, job(K::job_on_clipboard, 1), HudStatus::on_clipboard, true, 2},
        {4299, std::nullopt, HudStatus::on_clipboard, true, 2},
        {4300, std::nullopt, HudStatus::on_clipboard, false, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Instant start{};
    Hud hud = Hud::fresh(dot_scope::Tuning{}, start);
    hud.placement.kind = c.placement_kind;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.at_ms);
      const Instant now = start + milliseconds(s.at_ms);
      if (s.update) hud.apply(*s.update, now, false);
      hud.tick(now);
      EXPECT_EQ(hud.status, s.status);
      EXPECT_EQ(hud.showing(now), s.showing);
      EXPECT_EQ(hud.look, s.look);
    }
  }
}

TEST(HudState, CancelShowsNoStatusTextAndResetClearsEverything) {
  EXPECT_EQ(status_text(HudStatus::on_clipboard), "Copied: press Ctrl+V to paste");
  Hud hud = Hud::fresh(dot_scope::Tuning{}, Instant{});
  hud.apply(plain(K::recording_started), Instant{}, false);
  EXPECT_EQ(status_text(hud.status), "Recording");
  hud.apply(plain(K::recording_cancelled), Instant{}, false);
  EXPECT_EQ(status_text(hud.status), "");
  hud.apply(job(K::job_queued, 3), Instant{}, false);
  hud.apply(plain(K::reset), Instant{}, false);
  EXPECT_TRUE(hud.pending.empty());
  EXPECT_EQ(hud.status, HudStatus::idle);
  hud.animating = false;
  hud.apply(job(K::job_failed, 3), Instant{}, false);
  EXPECT_EQ(hud.status, HudStatus::idle) << "an id that is not pending changes nothing";
  EXPECT_TRUE(hud.animating);
}

TEST(HudState, LevelsReadInDecibelsWithSilenceAsAFloor) {
  const struct {
    float level;
    float db;
  } cases[] = {
      {0.0f, -120.0f},
      {1.0f, 20.0f * std::log10(1.000001f)},
      {std::numeric_limits<float>::quiet_NaN(), -120.0f},
      {-0.5f, -120.0f},
  };
  Hud hud = Hud::fresh(dot_scope::Tuning{}, Instant{});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    hud.apply(HudUpdate::level(c.level, 1.0f), Instant{}, false);
    EXPECT_NEAR(hud.level_db, c.db, 0.01f);
  }
}

TEST(HudState, AnIslandFitsItsGridBesideTheNotch) {
  dot_scope::Tuning sent;
  sent.height = 26, sent.rows = 9, sent.spacing = 2.6f, sent.columns = 50, sent.width = 200;
  const struct {
    const char* name;
    std::uint8_t kind;
    float rows;
    float columns;
    float width;
  } cases[] = {
      {"island", 0, 9, 30, 85.8f},
      // Two rows leave a margin of 11.7, never raised: floor((100 - 14 - 23.4) / 2.6) + 1.
      {"island with two rows", 0, 2, 25, 23.4f + 2.6f * 24},
      {"notch ears", 1, 9, 50, 200},
      {"floating capsule", 2, 9, 50, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Hud hud = Hud::fresh(dot_scope::Tuning{}, Instant{});
    hud.placement.kind = c.kind;
    hud.placement.available_width = 100;
    dot_scope::Tuning t = sent;
    t.rows = c.rows;
    hud.apply(HudUpdate::with_tuning(t), Instant{}, false);
    EXPECT_EQ(hud.requested, t);
    EXPECT_EQ(hud.scope.tuning.columns, c.columns);
    EXPECT_NEAR(hud.scope.tuning.width, c.width, 1e-4);
    EXPECT_NEAR(hud.scope.tuning.processing_width, c.kind == 0 ? c.width : 76.0f, 1e-4);
  }
}

TEST(HudState, ALanguageWarningSetsAndClearsTheScopesFlag) {
  Hud hud = Hud::fresh(dot_scope::Tuning{}, Instant{});
  hud.apply(HudUpdate::language_heard("de"), Instant{}, false);
  EXPECT_TRUE(hud.scope.warning);
  hud.apply(HudUpdate::language_heard(std::nullopt), Instant{}, false);
  EXPECT_FALSE(hud.scope.warning);
}

}  // namespace
}  // namespace tavrin::kivra_hud
