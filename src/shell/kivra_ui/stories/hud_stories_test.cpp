#include "kivra_ui/stories/hud_stories.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "kivra/el/tx.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/window/element_listing.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::kivra_ui::hud_stories {
namespace {

namespace dot_scope = kivra_hud::dot_scope;
using Kind = kivra_hud::HudUpdate::Kind;

// The stage's clock as the playground keeps it, driven by hand: a key gets a `Play` at `now`, and
// `run_until` runs the steps due by then in time order, each at its own time.
class Clock {
 public:
  double now = 0;
  std::vector<kivra::playground::stage::Timed<HudStory>> steps;

  operator Play&() { return play_.emplace(tx_, steps, keys_, now); }
  double after(double delay, Step step) { return static_cast<Play&>(*this).after(delay, std::move(step)); }
  void run_until(HudStory& story, double to) {
    for (;;) {
      auto due = std::min_element(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
      if (due == steps.end() || due->at > to) break;
      auto step = std::move(*due);
      steps.erase(due);
      now = std::max(now, step.at);
      Play play(tx_, steps, keys_, step.at);
      step.step(story, play);
    }
    now = std::max(now, to);
  }

 private:
  kivra::el::tx::Tx tx_;
  std::vector<kivra::edit::keys::KeyEvent> keys_;
  std::optional<Play> play_;
};

// The stories over a published HUD channel that the test reads, on a scratch data folder, with
// the default tuning current.
class HudStories : public ::testing::Test {
 protected:
  HudStories() {
    auto [sender, receiver] = base::unbounded_channel<kivra_hud::HudUpdate>();
    hud_.emplace(std::move(receiver));
    publish_hud(sender, [this] { ++wakes_; });
    dot_scope::replace_current({});
  }
  ~HudStories() override {
    publish_hud(std::nullopt, {});
    dot_scope::replace_current({});
  }
  static HudStory story(std::string_view path) {
    for (const auto& s : story_key_help({})) {
      if (s.path == path) return s.make();
    }
    ADD_FAILURE() << "no story " << path;
    return {};
  }
  std::vector<kivra_hud::HudUpdate> drain() {
    std::vector<kivra_hud::HudUpdate> out;
    while (auto update = hud_->try_recv()) out.push_back(std::move(*update));
    return out;
  }
  std::vector<Kind> kinds() {
    std::vector<Kind> out;
    for (const auto& u : drain()) out.push_back(u.kind);
    return out;
  }

  support::TempDir data_;
  support::ScopedEnv folder_{"TAVRIN_APPLICATION_SUPPORT_DIR", data_.path().string()};
  std::optional<base::Receiver<kivra_hud::HudUpdate>> hud_;
  int wakes_ = 0;
};

TEST_F(HudStories, SixStoriesInOrderWithTheirKeysAndVariants) {
  const auto stories = story_key_help({});
  ASSERT_EQ(stories.size(), 6u);
  const char* paths[] = {"Prototypes/HUD/Notch",    "Prototypes/HUD/Pretend notch", "Prototypes/HUD/Menu bar",
                         "Prototypes/HUD/Below the menu bar", "Prototypes/HUD/Processing", "Prototypes/HUD/Your voice"};
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(stories[i].path, paths[i]);
    std::string keys;
    for (const auto& k : stories[i].keys) keys += k.key;
    EXPECT_EQ(keys, "rpas");
    EXPECT_EQ(stories[i].variants.size(), i < 4 ? 9u : 5u);
    const auto fresh = stories[i].make();
    EXPECT_EQ(fresh.status, "Nothing yet");
    EXPECT_EQ(fresh.look, 255);
  }
  EXPECT_EQ(stories[0].variants[7].id, "pulse-fail");
  EXPECT_EQ(stories[4].variants[0].id, "hud-lab");
}

TEST_F(HudStories, PlayTwiceWithinTheRecordingSendsOnlyTheSecondRunsProcessing) {
  auto s = story("Prototypes/HUD/Notch");
  Clock p;
  play(s, p);
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::reset, Kind::tuning, Kind::recording_started, Kind::simulate_voice}));
  EXPECT_EQ(s.status, "Recording a canned voice");
  EXPECT_GT(wakes_, 0);
  p.run_until(s, 1.0);
  play(s, p);
  drain();
  p.run_until(s, 3.5);
  EXPECT_TRUE(drain().empty()) << "the first run's continuation does nothing";
  p.run_until(s, 4.3);
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::job_queued, Kind::job_transcribing}));
  // Done 3.6 s after the processing beat, hidden 1.6 s after Done.
  p.run_until(s, 7.7);
  EXPECT_EQ(kinds(), std::vector<Kind>{}) << "not yet done at 7.7 s";
  p.run_until(s, 7.9);
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::job_finished});
  EXPECT_EQ(s.status, "Done");
  p.run_until(s, 9.5);
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::reset});
  EXPECT_EQ(s.status, "Hidden");
  EXPECT_TRUE(p.steps.empty());
}

TEST_F(HudStories, WithoutTheShellOrItsHudTheStoryStillRunsAndWakesNothing) {
  auto s = story("Prototypes/HUD/Notch");
  Clock p;
  hud_.reset();  // the HUD's end of the channel is gone: every send fails
  play(s, p);
  EXPECT_EQ(wakes_, 0) << "a failed send wakes nothing";
  publish_hud(std::nullopt, {});
  p.run_until(s, 60);
  EXPECT_EQ(s.status, "Hidden") << "the script ran all the same";
  EXPECT_EQ(wakes_, 0);
}

TEST_F(HudStories, StopDuringProcessingResetsAtOnceAndNoLaterBeatFollows) {
  auto s = story("Prototypes/HUD/Processing");
  Clock p;
  play(s, p);
  drain();
  p.run_until(s, 5);
  stop(s, p);
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::reset});
  EXPECT_EQ(s.status, "Nothing");
  p.run_until(s, 30);
  EXPECT_TRUE(drain().empty());
}

// The timeline of a placement demo: what is sent by each moment, after what the moment before
// sent. Processing at 3.2 s, the outcome at 6.8 s and the hide at 8.4 s; a cancel at 3.2 s, hidden
// at 4.8 s.
TEST_F(HudStories, OutcomesOfAPlacementDemo) {
  using Beats = std::vector<std::pair<double, std::vector<Kind>>>;
  const std::vector<Kind> none;
  const std::vector<Kind> processing = {Kind::job_queued, Kind::job_transcribing};
  const struct {
    const char* variant;
    Beats beats;
  } cases[] = {
      {"flow-done",
       {{3.15, none}, {3.25, processing}, {6.75, none}, {6.85, {Kind::job_finished}}, {8.35, none}, {8.45, {Kind::reset}}}},
      {"flow-cancel", {{3.15, none}, {3.25, {Kind::recording_cancelled}}, {4.75, none}, {4.85, {Kind::reset}}}},
      {"flow-fail", {{3.25, processing}, {6.75, none}, {6.85, {Kind::job_failed}}, {8.45, {Kind::reset}}}},
  };
  const auto stories = story_key_help({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    auto s = stories[3].make();
    for (const auto& v : stories[3].variants) {
      if (v.id == c.variant) v.apply(s);
    }
    Clock p;
    play(s, p);
    drain();
    for (const auto& [at, sent] : c.beats) {
      p.run_until(s, at);
      EXPECT_EQ(kinds(), sent) << "by " << at << " s";
    }
    p.run_until(s, 60);
    EXPECT_TRUE(kinds().empty());
    EXPECT_EQ(s.status, "Hidden");
  }
}

TEST_F(HudStories, LeavingARunSendsTheHudBackToRestAndItsLaterBeatsDoNothing) {
  auto s = story("Prototypes/HUD/Processing");
  Clock p;
  leave(s);
  EXPECT_TRUE(drain().empty()) << "nothing played, nothing to end";
  play(s, p);
  drain();
  p.run_until(s, 1);
  leave(s);
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::tuning, Kind::reset})) << "the tuning found, then rest";
  p.run_until(s, 60);
  EXPECT_TRUE(drain().empty());
}

TEST_F(HudStories, LeavingPutsBackTheTuningTheStoryFound) {
  auto s = story("Prototypes/HUD/Pretend notch");
  Clock p;
  play(s, p);
  EXPECT_TRUE(dot_scope::load().pretend_notch) << "the story's override is current while it plays";
  play(s, p);
  drain();
  leave(s);
  EXPECT_FALSE(dot_scope::load().pretend_notch) << "the tuning found before the first play";
  const auto sent = drain();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), kivra_hud::HudUpdate::with_tuning(dot_scope::Tuning{}));
  EXPECT_EQ(sent.back().kind, Kind::reset);
  leave(s);
  EXPECT_TRUE(drain().empty()) << "left once";
}

TEST_F(HudStories, TimedStepsRunOnlyForTheCurrentRunAndBadDelaysCountAsNone) {
  HudStory s;
  s.generation = 4;
  Clock p;
  p.now = 10;
  p.after(-1, done_after_processing(4));
  p.after(std::numeric_limits<double>::quiet_NaN(), hide_step(3));
  EXPECT_EQ(p.steps[0].at, 10);
  EXPECT_EQ(p.steps[1].at, 10);
  p.run_until(s, 10);
  EXPECT_EQ(s.status, "Done");
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::job_finished}) << "the stale hide did nothing";
  ASSERT_EQ(p.steps.size(), 1u);
  EXPECT_DOUBLE_EQ(p.steps[0].at, 11.6) << "Done schedules its hide";
}

TEST_F(HudStories, KeyPStepsTheLookFromTheTuningsAndReplays) {
  auto s = story("Prototypes/HUD/Menu bar");
  Clock p;
  const dot_scope::ProcessingStyle looks[] = {dot_scope::ProcessingStyle::pulse, dot_scope::ProcessingStyle::sweep,
                                              dot_scope::ProcessingStyle::flow};
  for (const auto look : looks) {
    next_look(s, p);
    EXPECT_EQ(s.look, static_cast<std::uint8_t>(look));
    const auto sent = drain();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0].kind, Kind::reset) << "the script replays";
    EXPECT_EQ(sent[1].kind, Kind::tuning);
    EXPECT_EQ(sent[1].tuning.processing, look);
    EXPECT_EQ(sent[1].tuning.placement, dot_scope::Placement::menu_bar);
  }
}

TEST_F(HudStories, InYourVoicePWaitsForPlayAndAFlipsAutoLevelAtOnce) {
  auto s = story("Prototypes/HUD/Your voice");
  Clock p;
  next_look(s, p);
  EXPECT_EQ(s.look, 2);
  EXPECT_TRUE(drain().empty());
  flip_auto_level(s, p);
  const auto sent = drain();
  ASSERT_EQ(sent.size(), 1u) << "no replay";
  EXPECT_EQ(sent[0].kind, Kind::tuning);
  EXPECT_FALSE(sent[0].tuning.auto_level);
  EXPECT_FALSE(dot_scope::load().auto_level);
  play(s, p);
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::reset, Kind::tuning}));
  EXPECT_EQ(s.status, "Waiting for your dictation shortcut");
  EXPECT_TRUE(p.steps.empty());
}

TEST_F(HudStories, TheHudLabVariantOfProcessingKeepsTheCurrentPlacement) {
  dot_scope::Tuning lab;
  lab.placement = dot_scope::Placement::menu_bar;
  lab.pretend_notch = true;
  dot_scope::replace_current(lab);
  const auto stories = story_key_help({});
  auto s = stories[4].make();
  stories[4].variants[0].apply(s);
  Clock p;
  play(s, p);
  const auto sent = drain();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[1].tuning.placement, dot_scope::Placement::menu_bar);
  EXPECT_TRUE(sent[1].tuning.pretend_notch);
  // Another variant overrides both.
  stories[4].variants[4].apply(s);
  play(s, p);
  EXPECT_EQ(drain()[1].tuning.placement, dot_scope::Placement::below);
  EXPECT_FALSE(dot_scope::load().pretend_notch);
}

TEST_F(HudStories, TheDescriptionNamesTheTuningAndTheOutcome) {
  dot_scope::Tuning t;
  t.placement = dot_scope::Placement::notch;
  t.pretend_notch = true;
  t.processing = dot_scope::ProcessingStyle::pulse;
  dot_scope::replace_current(t);
  auto s = story("Prototypes/HUD/Pretend notch");
  s.outcome = 2;
  kivra::testing::Harness<HudStory> h(
      s, [](HudStory& st) { return description(st, kivra_theme_rozodedu::kit(false)); }, 480, 300);
  h.advance(1.0 / 60);
  std::map<std::string, std::string> texts;
  for (const auto& e : keyed_elements(h.runtime())) texts[e.key] = e.text;
  EXPECT_EQ(texts["showing"], "Nothing yet");
  EXPECT_EQ(texts["tuning"], "From the notch (pretend) · Pulse · fail · auto level on");
  EXPECT_EQ(texts["how"].substr(0, 19), "The HUD draws in it");
}

TEST_F(HudStories, EveryPlaceholderProducerStartsWithNothingDictatedAndItsModesInstruction) {
  const struct {
    const char* name;
    std::function<HudStory()> make;
    std::uint8_t mode;
    std::optional<StepValue> step;
    std::string_view how;
  } cases[] = {
      {"entry", entry_step({2, 1}), 0, StepValue{2, 1}, "The HUD draws in its own window"},
      {"live", live_step, 2, std::nullopt, "Hold your dictation shortcut and talk"},
      {"replay", replay_step, 1, std::nullopt, "The HUD draws in its own window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int call = 0; call < 2; ++call) {
      const HudStory s = c.make();
      EXPECT_FALSE(s.last_dictated);
      EXPECT_EQ(s.status, "Nothing yet");
      EXPECT_EQ(s.kind, c.mode);
      EXPECT_EQ(s.step, c.step);
      EXPECT_EQ(s.look, 255);
    }
    kivra::testing::Harness<HudStory> h(
        c.make(), [](HudStory& st) { return description(st, kivra_theme_rozodedu::kit(false)); }, 480, 300);
    h.advance(1.0 / 60);
    std::map<std::string, std::string> texts;
    for (const auto& e : keyed_elements(h.runtime())) texts[e.key] = e.text;
    EXPECT_EQ(texts["showing"], "Nothing yet");
    EXPECT_EQ(texts["how"].substr(0, c.how.size()), c.how);
  }
  EXPECT_EQ(story("Prototypes/HUD/Pretend notch").step, (StepValue{2, 1})) << "a placement demo's entry value";
  EXPECT_EQ(story("Prototypes/HUD/Your voice").kind, 2);
}

// The side panel on the headless harness.
class HudStorySidePanel : public HudStories {
 protected:
  void show(HudStory s) {
    harness_.emplace(std::move(s), [](HudStory& st) { return side_panel(st, kivra_theme_rozodedu::kit(false)); }, 240,
                     2400);
    harness_->advance(1.0 / 60);
  }
  std::optional<control::developer::response::Element> element(std::string_view key, std::string_view within = "") {
    for (auto& e : keyed_elements(harness_->runtime())) {
      if (e.key == key && e.key_path.find(within) != std::string::npos) return e;
    }
    return std::nullopt;
  }
  std::string text(std::string_view key) {
    auto e = element(key);
    return e ? e->text : "(none)";
  }
  void press(std::string_view key, std::string_view within = "") {
    auto e = element(key, within);
    ASSERT_TRUE(e) << key;
    harness_->press_at(e->x + e->width / 2, e->y + e->height / 2);
    harness_->release_at(e->x + e->width / 2, e->y + e->height / 2);
    harness_->advance(1.0 / 60);
  }
  std::optional<kivra::testing::Harness<HudStory>> harness_;
};

TEST_F(HudStorySidePanel, MenuInTheNotchStoryMakesTheNextPlayKeepTheMenuBar) {
  show(story("Prototypes/HUD/Notch"));
  press("segment1", "dot-placement/");
  auto& s = harness_->state();
  EXPECT_EQ(s.placement, 1);
  EXPECT_EQ(s.pretend, 0);
  EXPECT_EQ(dot_scope::load().placement, dot_scope::Placement::menu_bar);
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::tuning});
  Clock p;
  play(s, p);
  EXPECT_EQ(drain()[1].tuning.placement, dot_scope::Placement::menu_bar);
}

TEST_F(HudStorySidePanel, CopySaveThenASliderReadsCopyAndKeepsSaved) {
  show(story("Prototypes/HUD/Notch"));
  press("dot-scope-copy");
  EXPECT_EQ(harness_->clipboard_text(), dot_scope::to_json(dot_scope::load()));
  EXPECT_EQ(text("dot-scope-copy"), "Copied");
  press("dot-scope-save");
  EXPECT_EQ(text("dot-scope-save"), "Saved");
  EXPECT_TRUE(std::filesystem::exists(data_.path() / "dot-scope.json"));
  auto track = element("track", "dot-rows/");
  ASSERT_TRUE(track);
  harness_->press_at(track->x + track->width - 7, track->y + 11);
  harness_->release_at(track->x + track->width - 7, track->y + 11);
  harness_->advance(1.0 / 60);
  EXPECT_EQ(dot_scope::load().rows, 15);
  EXPECT_EQ(text("dot-scope-copy"), "Copy");
  EXPECT_EQ(text("dot-scope-save"), "Saved");
}

TEST_F(HudStorySidePanel, AFailedSaveShowsItsErrorUnderTheActions) {
  // A data folder that is a file: the save cannot make its file.
  const auto file = data_.path() / "plain";
  support::write_file(file, "");
  support::ScopedEnv folder("TAVRIN_APPLICATION_SUPPORT_DIR", (file / "inside").string());
  show(story("Prototypes/HUD/Notch"));
  press("dot-scope-save");
  EXPECT_EQ(text("dot-scope-save"), "Save");
  ASSERT_TRUE(harness_->state().save_error);
  EXPECT_NE(text("dot-scope-save-error"), "(none)");
  press("switch", "dot-auto-level/");
  EXPECT_FALSE(harness_->state().save_error) << "a change clears the error";
}

}  // namespace
}  // namespace tavrin::kivra_ui::hud_stories
