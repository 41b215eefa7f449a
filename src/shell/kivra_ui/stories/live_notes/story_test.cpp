#include "kivra_ui/stories/live_notes/story.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "base/unicode_text.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/window/element_listing.hpp"
#include "kivra_ui/stories/live_notes/copy.hpp"
#include "kivra_ui/stories/live_notes/notes.hpp"
#include "kivra_ui/stories/live_notes/pipeline.hpp"
#include "kivra_ui/stories/live_notes/script.hpp"
#include "kivra_ui/stories/live_notes/views.hpp"

namespace tavrin::kivra_ui::live_notes {
namespace {

const std::vector<std::string> kFullLog = {
    "01:15 pass 1: opens chapter 1, “Lantern onboarding”",
    "02:26 pass 2: still the same chapter · 3 notes",
    "03:40 pass 3: hears “Lobby host migration” once; waits for a second pass",
    "04:52 pass 4: confirms “Lobby host migration”, from 02:29 · 3 notes",
    "06:02 pass 5: hears “Cave lighting performance” once; waits for a second pass · 2 notes",
    "07:14 pass 6: confirms “Cave lighting performance”, from 04:48 · 1 note",
    "08:23 pass 7: hears “Launch date and trailer” once; waits for a second pass · 2 notes",
    "Stop: opens the waiting “Launch date and trailer”",
    "After Stop, last pass: no new chapter · 1 note",
    "Boundary pass: 3 chapters moved to where the topic begins",
};

kivra::el::tx::Tx& tx() {
  static kivra::el::tx::Tx t;
  return t;
}

// Plays the story from r at `speed_index` with ticks `dt` apart until it is done.
LiveNotesState play_to_the_end(std::size_t speed_index, double dt) {
  LiveNotesState s = story_key_help().make();
  tick(s, 100.0);
  play_from_start(s, tx());
  s.speed_index = speed_index;
  s.tour_on = false;
  for (double now = 100.0 + dt; s.phase != 3 && now < 100.0 + 3600; now += dt) tick(s, now);
  return s;
}

std::string clock_label(const LiveNotesState& s) { return pipeline::time_label(s.clock); }

TEST(LiveNotesCall, KeepsTheWrittenCallsWordCountsTimingAndTopics) {
  const std::size_t words[] = {14, 19, 16, 19, 18, 14, 17, 17, 10, 13, 16, 18, 18, 17, 12, 8,  13, 16, 8,  13,
                               18, 11, 20, 7,  16, 13, 18, 10, 11, 17, 11, 13, 11, 18, 13, 12, 10, 11, 6,  12,
                               15, 18, 14, 17, 15, 16, 13, 13, 14, 16, 14, 10, 12, 18, 12, 8,  16, 13, 13, 16,
                               14, 16, 16, 10, 13, 15, 15, 4,  10, 13, 11, 9,  14, 10, 11, 19, 14, 9,  3};
  const auto& call = script::canned_call();
  ASSERT_EQ(call.lines.size(), 79U);
  EXPECT_EQ(std::accumulate(std::begin(words), std::end(words), std::size_t{0}), 1063U);
  for (std::size_t n = 0; n < call.lines.size(); ++n) {
    SCOPED_TRACE(n);
    const auto& line = call.lines[n];
    EXPECT_EQ(base::unicode::split_white_space(line.text).size(), words[n]);
    EXPECT_EQ(line.end - line.start, words[n] * 60000 / 156);
    EXPECT_EQ(line.microphone, n % 2 == 1);
    if (n > 0) {
      EXPECT_EQ(line.start - call.lines[n - 1].end, n == 20 || n == 40 || n == 60 ? 5400U : 1400U);
    }
  }
  EXPECT_EQ(call.lines[0].start, 4000U);
  EXPECT_EQ(call.lines[78].end, 534'012U);
  EXPECT_EQ(call.lines[0].text, "Okay, I think everyone's here. Should we start with the first-run flow for Lantern?");
  EXPECT_EQ(call.lines[78].text, "Thanks, talk Friday.");
  EXPECT_EQ(call.lines[18].topic, 0U);
  EXPECT_EQ(call.lines[19].topic, 1U);
  EXPECT_EQ(call.lines[58].topic, 2U);
  EXPECT_EQ(call.lines[59].topic, 3U);
  EXPECT_EQ(call.app, "Zoom call");
  EXPECT_EQ(&script::canned_call(), &call) << "built once and shared";
}

TEST(LiveNotesPipeline, PlayedToTheEndAtAnySpeedLogsTheTenLinesAndHearsEveryNote) {
  // Ticks that move the clock by whole seconds, as a steady playground's do; a tick that lands
  // between two seconds can move a pass's time label by one second.
  const struct {
    std::size_t speed;
    double dt;
  } runs[] = {{0, 2.0}, {1, 0.5}, {2, 0.25}, {2, 3.0}};
  for (const auto& run : runs) {
    SCOPED_TRACE(testing::Message() << "speed " << run.speed << " dt " << run.dt);
    const LiveNotesState s = play_to_the_end(run.speed, run.dt);
    EXPECT_EQ(s.log, kFullLog);
    std::vector<std::string> starts;
    for (const auto& c : s.chapters) starts.push_back(pipeline::time_label(c.start));
    EXPECT_EQ(starts, (std::vector<std::string>{"00:00", "02:19", "04:31", "06:50"}));
    EXPECT_EQ(s.heard_notes.size(), 12U);
    EXPECT_TRUE(s.boundary_pass_done);
    EXPECT_EQ(clock_label(s), "08:54");
  }
  // Each chapter holds its three notes, in order; notes 4 and 5 share line 33 and keep the order heard.
  const LiveNotesState s = play_to_the_end(2, 0.5);
  const auto& call = script::canned_call();
  for (std::size_t k = 0; k < 4; ++k) {
    const auto next = k + 1 < 4 ? std::optional(s.chapters[k + 1].start) : std::nullopt;
    EXPECT_EQ(notes::notes_in_chapter(call, s.heard_notes, s.chapters[k].start, next),
              (std::vector<std::size_t>{3 * k, 3 * k + 1, 3 * k + 2}))
        << "chapter " << k;
  }
}

TEST(LiveNotesPipeline, NoPassBeforeSeventyFiveSecondsAndStoppingBeforeItHearsEverythingAtOnce) {
  LiveNotesState s;
  EXPECT_TRUE(pipeline::advance(s, 74'000));
  EXPECT_EQ(s.pass_count, 0U);
  EXPECT_FALSE(pipeline::advance(s, 74'500)) << "neither the whole second nor a pass changed";
  pipeline::stop(s);
  EXPECT_EQ(s.phase, 1);
  s.now = 10.0;
  tick(s, 0.0);
  tick(s, 1.39);
  EXPECT_EQ(s.phase, 1) << "the last pass waits 1.4 s";
  tick(s, 1.4);
  EXPECT_EQ(s.log, (std::vector<std::string>{"After Stop, last pass: no new chapter · 12 notes",
                                             "Boundary pass: 0 chapters moved to where the topic begins"}));
  EXPECT_TRUE(s.chapters.empty());
  tick(s, 2.99);
  EXPECT_EQ(s.phase, 2);
  tick(s, 3.0);
  EXPECT_EQ(s.phase, 3);
}

TEST(LiveNotesPipeline, ATopicHeardOnceThenLostMustBeHeardTwiceAgain) {
  LiveNotesState s;
  s.chapters = {{0, 0}};
  s.pending_chapter = pipeline::Chapter{1, 149'000};
  s.clock = 200'000;
  s.last_pass_end = 100'000;
  // Lines 21 to 27 vote for the lobby again: the pending chapter is confirmed from its own start.
  pipeline::advance(s, 200'000 + 1);
  ASSERT_EQ(s.chapters.size(), 2U);
  EXPECT_EQ(s.chapters[1], (pipeline::Chapter{1, 149'000}));
  // A pass of the current chapter's topic drops a waiting topic.
  LiveNotesState t;
  t.chapters = {{0, 0}};
  t.pending_chapter = pipeline::Chapter{2, 100'000};
  t.clock = 199'000;
  pipeline::advance(t, 200'000);
  EXPECT_FALSE(t.pending_chapter);
  EXPECT_EQ(t.log.back(), "03:20 pass 1: still the same chapter · 3 notes");
}

TEST(LiveNotesStory, TheClockMovesByWallTimeTimesSpeedFromTheSecondTick) {
  LiveNotesState s = story_key_help().make();
  s.playing = true;
  EXPECT_FALSE(tick(s, 50.0));
  EXPECT_EQ(s.clock, 0U) << "the first tick only records the time";
  tick(s, 49.0);
  EXPECT_EQ(s.clock, 0U) << "a backward tick moves 0";
  tick(s, 50.0);
  EXPECT_EQ(s.clock, 30'000U) << "one second at speed 30 (from 49.0)";
  s.clock = 530'000;
  tick(s, 60.0);
  EXPECT_EQ(s.clock, 534'017U) << "never past the end";
  EXPECT_EQ(s.phase, 1) << "and it stops there";
  EXPECT_FALSE(s.playing);
  toggle_pause(s, tx());
  EXPECT_FALSE(s.playing) << "p does nothing after Stop";
  change_speed(s, tx());
  EXPECT_EQ(s.speed(), 60U) << "f works in every phase";
}

TEST(LiveNotesStory, TheTourShowsHidesAndMovesOnlyWhileOn) {
  LiveNotesState s = story_key_help().make();
  tick(s, 0.0);
  play_from_start(s, tx());
  s.speed_index = 0;  // slow enough that the hide comes before the third chapter
  double now = 0;
  auto until = [&](auto done) {
    while (!done() && now < 600) tick(s, now += 0.05);
  };
  until([&] { return s.chapters.size() == 2; });
  const double second = now;
  until([&] { return s.shown_note.has_value(); });
  EXPECT_NEAR(now - second, 1.0, 0.051);
  EXPECT_EQ(s.shown_note, pipeline::newest_note(s));
  const double shown = now;
  until([&] { return !s.shown_note.has_value(); });
  EXPECT_NEAR(now - shown, 3.0, 0.051);
  until([&] { return s.chapters.size() == 3; });
  const double third = now;
  until([&] { return s.at_bottom; });
  EXPECT_NEAR(now - third, 0.6, 0.051);
  EXPECT_FALSE(s.at_right) << "top right to bottom left";

  // Any of l, s or a click on the capsule turns the tour off for good.
  for (const char* how : {"l", "s", "chapter title"}) {
    SCOPED_TRACE(how);
    LiveNotesState t = story_key_help().make();
    tick(t, 0.0);
    play_from_start(t, tx());
    t.speed_index = 2;
    double at = 0;
    while (t.chapters.empty()) tick(t, at += 0.05);
    if (std::string_view(how) == "l") {
      show_newest_lines(t, tx());
      show_newest_lines(t, tx());
    } else if (std::string_view(how) == "s") {
      stop_story(t, tx());
    } else {
      views::click_chapter(t, 0);
    }
    EXPECT_FALSE(t.tour_on);
    if (std::string_view(how) == "s") continue;
    while (t.chapters.size() < 3 && at < 600) tick(t, at += 0.05);
    for (int i = 0; i < 40; ++i) tick(t, at += 0.05);
    EXPECT_FALSE(t.shown_note);
    EXPECT_FALSE(t.at_bottom);
  }
}

// n plays on to the next chapter, then to the end when none is left, and does nothing after; m
// visits the four corners; h hides and shows; c copies all, then what is new; each ends the tour.
TEST(LiveNotesStory, TheKeysNMHAndCJumpMoveHideAndCopy) {
  LiveNotesState s = story_key_help().make();
  tick(s, 0.0);
  play_from_start(s, tx());
  ASSERT_TRUE(s.tour_on);
  jump_to_next_chapter(s, tx());
  EXPECT_FALSE(s.tour_on);
  ASSERT_EQ(s.chapters.size(), 1U);
  EXPECT_EQ(clock_label(s), "01:15") << "the first pass opens the first chapter";
  EXPECT_EQ(s.phase, 0);
  while (s.phase == 0) jump_to_next_chapter(s, tx());
  EXPECT_EQ(s.clock, pipeline::script_end(script::canned_call())) << "the last jump plays to the end";
  const auto chapters = s.chapters.size();
  const auto clock = s.clock;
  jump_to_next_chapter(s, tx());
  EXPECT_EQ(s.chapters.size(), chapters);
  EXPECT_EQ(s.clock, clock) << "a finished story stays as it is";

  struct Press {
    void (*key)(LiveNotesState&, kivra::el::tx::Tx&);
    const char* name;
  };
  for (const Press press : {Press{move_to_next_corner, "m"}, Press{toggle_notes, "h"}, Press{copy_notes, "c"}}) {
    LiveNotesState t = story_key_help().make();
    press.key(t, tx());
    EXPECT_FALSE(t.tour_on) << press.name;
  }

  LiveNotesState corners = story_key_help().make();
  const std::pair start{corners.at_right, corners.at_bottom};
  std::vector<std::pair<bool, bool>> visited;
  for (int i = 0; i < 4; ++i) {
    move_to_next_corner(corners, tx());
    visited.emplace_back(corners.at_right, corners.at_bottom);
  }
  EXPECT_EQ(visited.back(), start);
  std::ranges::sort(visited);
  EXPECT_EQ(std::ranges::unique(visited).begin(), visited.end()) << "four different corners";

  LiveNotesState notes = story_key_help().make();
  toggle_notes(notes, tx());
  EXPECT_FALSE(notes.notes_open);
  toggle_notes(notes, tx());
  EXPECT_TRUE(notes.notes_open);

  kivra::el::tx::Tx first;
  copy_notes(s, first);
  EXPECT_TRUE(s.copied_once);
  const auto all = copy::copy_text(s, copy::CopyKind::all, 0);
  EXPECT_EQ(s.flash->text, all.message);
  copy_notes(s, first);
  EXPECT_EQ(s.flash->text, copy::copy_text(s, copy::CopyKind::new_, 0).message) << "the second copy takes what is new";
}

TEST(LiveNotesCopy, CopiesAtOneTwentyWithTheFirstChapterOpen) {
  LiveNotesState s;
  pipeline::advance(s, 80'000);
  ASSERT_EQ(s.chapters.size(), 1U);
  const std::string first =
      "[00:04] Them: Okay, I think everyone's here. Should we start with the first-run flow for Lantern?\n";

  const auto chapter = copy::copy_text(s, copy::CopyKind::one_chapter, 0);
  EXPECT_EQ(chapter.lines, 10U);
  EXPECT_EQ(chapter.text.substr(0, first.size()), first);
  EXPECT_EQ(chapter.message, "Copied the chapter");
  const auto all = copy::copy_text(s, copy::CopyKind::all, 0);
  EXPECT_EQ(all.text, "## Lantern onboarding\n\n" + chapter.text);
  EXPECT_EQ(all.message, "Copied 10 lines");

  s.hovered_chapter = 0;
  kivra::testing::Harness<LiveNotesState> h(
      s, [](LiveNotesState& st) { return views::stage(st, {kivra_theme_rozodedu::kit(false)}); }, 980, 760);
  h.advance(1.0 / 60);
  h.click("copy");
  h.advance(1.0 / 60);
  EXPECT_EQ(h.clipboard_text(), chapter.text);
  ASSERT_TRUE(h.state().flash);
  EXPECT_EQ(h.state().flash->text, "Copied the chapter");
  EXPECT_FALSE(h.state().tour_on);
  copy::copy_chapter(h.state(), copy::CopyKind::all, 0, tx());
  EXPECT_EQ(h.state().flash->text, "Copied 10 lines");
  copy::copy_chapter(h.state(), copy::CopyKind::new_, 0, tx());
  EXPECT_EQ(h.state().flash->text, "Nothing new yet");
  // One more line ended: copy new takes just it.
  pipeline::advance(h.state(), 87'000);
  copy::copy_chapter(h.state(), copy::CopyKind::new_, 0, tx());
  EXPECT_EQ(h.state().flash->text, "Copied 1 new line");
}

TEST(LiveNotesCopy, AnOlderChapterLeavesTheMarkAndAfterStopEveryCopyReachesTheEnd) {
  LiveNotesState s;
  pipeline::advance(s, 300'000);
  ASSERT_EQ(s.chapters.size(), 2U);
  copy::copy_chapter(s, copy::CopyKind::one_chapter, 0, tx());
  EXPECT_FALSE(s.copied_once);
  copy::copy_chapter(s, copy::CopyKind::one_chapter, 1, tx());
  EXPECT_TRUE(s.copied_once);
  EXPECT_EQ(s.copy_mark, 300'000U);
  pipeline::stop(s);
  EXPECT_EQ(copy::copy_text(s, copy::CopyKind::all, 0).lines, 79U);
}

TEST(LiveNotesCapsule, ChapterTitlesOpenAndCloseAndTheNamedStatesHideTheList) {
  LiveNotesState s;
  pipeline::advance(s, 300'000);
  ASSERT_EQ(s.chapters.size(), 2U);
  EXPECT_EQ(views::open_chapter(s), 1U) << "the live chapter";
  views::click_chapter(s, 1);
  EXPECT_EQ(views::open_chapter(s), 1U) << "the live chapter stays open";
  views::click_chapter(s, 0);
  EXPECT_EQ(views::open_chapter(s), 0U) << "an older chapter opens instead";
  views::click_chapter(s, 0);
  EXPECT_EQ(views::open_chapter(s), 1U) << "and again returns to the live one";
  pipeline::stop(s);
  EXPECT_FALSE(views::open_chapter(s)) << "after Stop only a chosen chapter is open";

  const auto story = story_key_help();
  ASSERT_EQ(story.variants.size(), 2U);
  EXPECT_EQ(story.variants[1].id, "Notes hidden");
  story.variants[1].apply(s);
  EXPECT_FALSE(s.notes_open);
  story.variants[0].apply(s);
  EXPECT_TRUE(s.notes_open);
  EXPECT_EQ(story.path, "Prototypes/Meetings/Live notes");
}

// The stage and the side panel on the headless harness.
class LiveNotesViews : public testing::Test {
 protected:
  void show(LiveNotesState s) {
    stage_.emplace(
        s, [](LiveNotesState& st) { return views::stage(st, {kivra_theme_rozodedu::kit(false)}); }, 980, 760);
    stage_->advance(1.0 / 60);
    side_.emplace(
        std::move(s), [](LiveNotesState& st) { return views::side_panel(st, {kivra_theme_rozodedu::kit(false)}); }, 240,
        760);
    side_->advance(1.0 / 60);
  }
  std::map<std::string, control::developer::response::Element> elements(bool side = false) {
    std::map<std::string, control::developer::response::Element> out;
    for (auto& e : keyed_elements(side ? side_->runtime() : stage_->runtime())) out.emplace(e.key, e);
    return out;
  }
  std::optional<kivra::testing::Harness<LiveNotesState>> stage_;
  std::optional<kivra::testing::Harness<LiveNotesState>> side_;
};

TEST_F(LiveNotesViews, ThePillReadsTheCallTheChapterOrTheMeeting) {
  LiveNotesState before;
  pipeline::advance(before, 42'000);
  show(before);
  auto e = elements();
  EXPECT_TRUE(e.contains("title:Zoom call"));
  EXPECT_EQ(e["clock"].text, "00:42");
  EXPECT_FALSE(e.contains("hide")) << "no chevron before a chapter";
  EXPECT_FALSE(e.contains("chapters"));
  EXPECT_EQ(elements(true)["state"].text, "Paused");

  LiveNotesState done = play_to_the_end(2, 0.5);
  show(done);
  e = elements();
  EXPECT_TRUE(e.contains("title:Lantern design sync"));
  ASSERT_TRUE(e.contains("summary"));
  EXPECT_EQ(e["counts"].text, "4 decisions · 5 to-dos · 2 questions") << "facts are not counted";
  EXPECT_FALSE(e.contains("notes")) << "no chapter open until one is clicked";
  EXPECT_EQ(elements(true)["state"].text, "Done");
  EXPECT_EQ(elements(true)["clock"].text, "08:54 / 08:54");
}

TEST_F(LiveNotesViews, TheStateLineAndTheLogShowAtMostEightNewestFirst) {
  LiveNotesState s;
  EXPECT_EQ(views::state_line(s), "Press R to play");
  s.playing = true;
  s.speed_index = 2;
  EXPECT_EQ(views::state_line(s), "Playing at 60×");
  for (int i = 0; i < 10; ++i) s.log.push_back("line " + std::to_string(i));
  s.notes_open = false;
  show(s);
  auto e = elements(true);
  EXPECT_TRUE(e.contains("entry9"));
  EXPECT_TRUE(e.contains("entry2"));
  EXPECT_FALSE(e.contains("entry1"));
  EXPECT_LT(e["entry9"].y, e["entry8"].y) << "newest first";
  EXPECT_EQ(e["what"].text, "The notes are hidden; the capsule's chevron brings them back.");
}

TEST_F(LiveNotesViews, ADropJustRightOfTheCentreGoesRightAndTheBottomLeftKeepsTheWindow) {
  LiveNotesState s;
  s.at_right = false;
  s.drag_offset = {1.0F, 0.0F};
  views::drop_capsule(s, {0, 0, 800, 600}, {230, 20, 570, 56});
  EXPECT_TRUE(s.at_right) << "anchor 401 against centre 400";
  EXPECT_FALSE(s.at_bottom);
  EXPECT_EQ(s.drag_offset, (std::pair{0.0F, 0.0F}));

  LiveNotesState top;
  pipeline::advance(top, 150'000);
  show(top);
  const auto window_top = elements()["window"];
  LiveNotesState bottom_left = top;
  bottom_left.at_right = false;
  bottom_left.at_bottom = true;
  show(bottom_left);
  auto e = elements();
  EXPECT_EQ(e["window"].y, window_top.y);
  EXPECT_GT(e["lane"].y, e["window"].y + e["window"].height / 2) << "the lane sits at the bottom";
  EXPECT_LT(e["capsule"].x, e["screen"].x + 40) << "the capsule at the lane's left end";
  EXPECT_GT(e["chapters"].y + 1, e["capsule"].y);
  EXPECT_LT(e["chapters"].y, e["pill"].y) << "the list above the pill at the bottom";
}

TEST_F(LiveNotesViews, TheNoteCardShowsItsOwnerAndItsExcerpt) {
  LiveNotesState s;
  pipeline::advance(s, 150'000);
  s.shown_note = 1;
  show(s);
  auto e = elements();
  ASSERT_TRUE(e.contains("note1"));
  EXPECT_EQ(e["owner"].text.substr(0, 3), "You");
  EXPECT_EQ(e["speaker"].text, "You · 01:25");
}

TEST_F(LiveNotesViews, AClickOnTheCapsuleOrADragTurnsTheTourOff) {
  LiveNotesState s;
  pipeline::advance(s, 150'000);
  s.capsule_hovered = true;  // the pill's hovered form: the chevron and the stop button
  for (const char* key : {"hide", "stop", "note1", "title", "copy-all", "drag"}) {
    SCOPED_TRACE(key);
    show(s);
    ASSERT_TRUE(stage_->state().tour_on);
    if (std::string_view(key) == "drag") {
      const auto pill = elements()["pill"];
      stage_->press_at(pill.x + 20, pill.y + 18);
      stage_->move(pill.x + 60, pill.y + 40);
      stage_->advance(1.0 / 60);
      EXPECT_NE(stage_->state().drag_offset, (std::pair{0.0F, 0.0F})) << "the capsule follows the drag";
      stage_->release_at(pill.x + 60, pill.y + 40);
    } else {
      stage_->click(key);
    }
    stage_->advance(1.0 / 60);
    EXPECT_FALSE(stage_->state().tour_on);
  }
}

}  // namespace
}  // namespace tavrin::kivra_ui::live_notes
