#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kivra/el/memo.hpp"
#include "kivra/el/virtual_rows.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/window/viewport.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;

// A panel whose height follows its state: lines of 25 points, a memoised legend that never
// changes, a memoised note block keyed by its version, a card with an entrance and a fill that
// animates, a focusable field, and a list of 40 rows of 20 points fed by a row source in an
// 80-point scroller, which may get rows put in above its first (the scroller then keeps its rows
// in place).
struct FitPanel {
  int lines = 2;
  int version = 0;
  bool blue = false;
  int above = 0;  // rows put in above the first
  bool broken_rows = false;  // the row builder throws
  int note_builds = 0;
};

el::El fit_panel_view(FitPanel& s) {
  el::El panel = el::group().key("panel").column();
  for (int i = 0; i < s.lines; ++i) std::move(panel).child(el::group().key("line-" + std::to_string(i)).size(200, 25));
  std::move(panel).child(el::memo("legend", [] { return el::group().key("legend").child(el::text("legend").key("words")); }));
  std::move(panel).child(el::memo("notes-" + std::to_string(s.version), [&s] {
    ++s.note_builds;
    return el::group().key("notes").column().child(el::text("note").key("note")).child(el::group().key("rule").size(50, 10));
  }));
  kivra_motion::transition::Transition grow;
  grow.enter = {0.3F, 0.0F};
  grow.enter_pose.scale = 0.5F;
  const color::Color fill = s.blue ? color::Color{0, 0, 1, 1} : color::Color{1, 0, 0, 1};
  std::move(panel).child(el::group().key("card").size(s.blue ? 120 : 100, 30).bg(fill).transition(grow));
  std::move(panel).child(el::group().key("field").size(100, 20).focusable());
  auto source = std::make_shared<el::virtual_rows::RowSource>();
  source->count = 40 + static_cast<std::uint64_t>(s.above);
  source->key = [above = s.above](states::States&, std::uint64_t i) {
    return "row-" + std::to_string(static_cast<int>(i) - above);
  };
  source->build = [broken = s.broken_rows](states::States&, std::uint64_t) {
    if (broken) throw std::runtime_error("no rows");
    el::El row = el::group().h(20).bg({0, 1, 0, 1});
    row.style.set_flex_shrink(0.0F);
    return row;
  };
  el::El list = el::group().key("list").column().growth({}).virtual_rows(std::move(source), 20);
  list.style.set_flex_shrink(0.0F);
  std::move(panel).child(el::group().key("viewport").h(80).column().scroll_y().child(std::move(list)));
  return el::group().column().child(std::move(panel));
}

// What a user or the next commit could tell apart: the arena, the drawn frame, focus, the
// counters, the scroll offsets and the list windows.
std::string fit_panel_shown(Harness<FitPanel>& h) {
  RuntimeCore& r = h.runtime();
  std::string out = h.arena_text() + h.display_text();
  out += "focus " + r.focus().focused_path.value_or("-") + " commits " + std::to_string(r.arena().commit_count) + " rebuild " +
         std::to_string(r.frame().needs_rebuild) + " relayout " + std::to_string(r.frame().needs_relayout) + "\n";
  for (const auto& [id, state] : r.scrolling().scrolls) out += "scroll " + std::to_string(id.value) + " " + std::to_string(state.y) + "\n";
  for (const auto& [path, list] : r.virtual_rows().virtual_lists) {
    out += "list " + path + " " + std::to_string(list.start()) + ".." + std::to_string(list.end()) + " mounted " +
           std::to_string(list.mounted_count()) + " top " + std::to_string(list.top) + "\n";
  }
  out += "departed " + std::to_string(r.virtual_rows().departed_rows.size()) + " offscreen " + std::to_string(r.focus().offscreen_inputs.size()) +
         "\n";
  return out;
}

// The retained tree's elements as far as a build that moved them out would empty them.
std::string fit_panel_retained(const BuiltTree& tree) {
  std::string out;
  for (const BuiltNode& node : tree.nodes) {
    out += std::string(tree.path(node)) + " " + node.element().key_text.value_or("-") + " " +
           (node.element().text_part ? "text " : "") + (node.element().memo_shared ? "memo " : "") +
           std::to_string(node.element().style.width.value) + "\n";
  }
  return out;
}

void fit_panel_change(Harness<FitPanel>& h) {
  h.runtime().run_with_tx([](states::States& s, el::tx::Tx&) {
    FitPanel& p = s.get<FitPanel>();
    ++p.lines;
    ++p.version;
    p.blue = true;
    p.above = 3;
    return true;
  });
}

void fit_panel_scroll(Harness<FitPanel>& h, float y) {
  h.runtime().run_with_tx([y](states::States&, el::tx::Tx& tx) {
    tx.scrolls.push_back(el::tx::ScrollRequest{"panel/viewport", std::nullopt, y, std::nullopt});
    return true;
  });
  h.advance(0.016);
  h.advance(0.016);
}

// The content height is the view's own, measured afresh: before the window's first commit, and
// after the content changed but before it is committed.
TEST(ContentHeight, IsTheFreshlyBuiltViewsHeightBeforeTheFirstCommitAndBeforeAChangeIsCommitted) {
  Harness<FitPanel> h(FitPanel{}, fit_panel_view, 400, 300);
  RuntimeCore& r = h.runtime();
  r.set_content_fit(true);
  const float before = r.content_height();
  EXPECT_EQ(r.arena().commit_count, 0U);
  EXPECT_TRUE(r.arena().nodes.empty()) << "the measure commits nothing";
  EXPECT_TRUE(r.commit().retained_tree.nodes.empty());
  h.advance(0.0);
  ASSERT_FALSE(r.arena().nodes.empty());
  EXPECT_EQ(before, content_height_on_grid(r.arena().nodes[0].box.height(), r.window().pixel_scale))
      << "the height the first commit lays the content out at";
  EXPECT_GT(before, 2 * 25.0F + 80.0F);

  const std::string committed = h.arena_text();
  h.state().lines = 4;
  EXPECT_EQ(r.content_height(), before + 2 * 25.0F) << "two more lines, not yet committed";
  EXPECT_EQ(h.arena_text(), committed);
  r.request_rebuild();
  h.advance(0.0);
  EXPECT_EQ(content_height_on_grid(r.arena().nodes[0].box.height(), r.window().pixel_scale), before + 2 * 25.0F);
}

// A measure between two commits is invisible: it leaves the committed arena, the retained tree,
// the frame, focus, scroll offsets and list windows as they were, and the next commit comes out
// as it does in a window that never measured. The memoised block the measure built is the one
// the commit uses.
TEST(ContentHeight, AMeasureBetweenTwoCommitsChangesNothingTheSecondCommitDoes) {
  Harness<FitPanel> measured(FitPanel{}, fit_panel_view, 400, 300);
  Harness<FitPanel> plain(FitPanel{}, fit_panel_view, 400, 300);
  for (Harness<FitPanel>* h : {&measured, &plain}) {
    h->advance(0.0);
    ASSERT_TRUE(h->runtime().set_focus(std::string("panel/field"), true));
    fit_panel_scroll(*h, 400.0F);
  }
  RuntimeCore& r = measured.runtime();
  ASSERT_EQ(fit_panel_shown(measured), fit_panel_shown(plain));
  ASSERT_FALSE(r.virtual_rows().virtual_lists.empty());
  ASSERT_GT(r.virtual_rows().virtual_lists[0].second.start(), 0U) << "the list's window starts below its top";

  // The change is queued in both; only one window measures before the commit.
  fit_panel_change(measured);
  fit_panel_change(plain);
  const std::string shown = fit_panel_shown(measured);
  const std::string retained = fit_panel_retained(r.commit().retained_tree);
  ASSERT_NE(retained.find("panel/legend/words words text"), std::string::npos) << retained;
  const float height = r.content_height();
  EXPECT_GT(height, 3 * 25.0F + 80.0F);
  EXPECT_EQ(fit_panel_shown(measured), shown) << "the measure shows and moves nothing";
  EXPECT_EQ(fit_panel_retained(r.commit().retained_tree), retained) << "the unchanged legend was copied, not moved out";
  EXPECT_TRUE(std::ranges::none_of(r.commit().elements_taken, [](std::uint8_t taken) { return taken != 0; }));
  EXPECT_EQ(measured.state().note_builds, plain.state().note_builds + 1) << "the measure built the new notes";

  // The commit after the measure and one without it come out the same, mid-animation too.
  measured.advance(0.016);
  plain.advance(0.016);
  EXPECT_EQ(fit_panel_shown(measured), fit_panel_shown(plain));
  EXPECT_EQ(measured.state().note_builds, plain.state().note_builds) << "the commit took the measure's notes over";
  EXPECT_EQ(r.commit().memo.entries(), plain.runtime().commit().memo.entries());
  ASSERT_TRUE(r.arena().nodes[1].path && *r.arena().nodes[1].path == "panel");
  EXPECT_EQ(height, content_height_on_grid(r.arena().nodes[1].box.height(), r.window().pixel_scale))
      << "the window is as tall as it wants; its content is the panel";
  for (int i = 0; i < 20; ++i) {
    measured.advance(0.016);
    plain.advance(0.016);
  }
  EXPECT_EQ(fit_panel_shown(measured), fit_panel_shown(plain));
}

// A build that throws part way through its lists leaves the window as it was: its height, its
// scroll offsets and its lists' records; the next commit builds as usual.
TEST(ContentHeight, AMeasureThatThrowsLeavesTheWindowAsItWas) {
  Harness<FitPanel> h(FitPanel{}, fit_panel_view, 400, 300);
  RuntimeCore& r = h.runtime();
  h.advance(0.0);
  fit_panel_scroll(h, 400.0F);
  const std::string shown = fit_panel_shown(h);
  // The rows put in above move the scroller's offset before the first row is built.
  h.state().above = 3;
  h.state().broken_rows = true;
  EXPECT_THROW((void)r.content_height(), std::runtime_error);
  EXPECT_EQ(r.window().height, 300.0F);
  EXPECT_EQ(fit_panel_shown(h), shown);
  h.state().broken_rows = false;
  r.request_rebuild();
  h.advance(0.016);
  EXPECT_EQ(r.content_height(), content_height_on_grid(r.arena().nodes[1].box.height(), r.window().pixel_scale));
}

// A page of texts for a window that follows its content: a title, and notes, each a row of its
// words and a mark.
struct FitNotes {
  std::string title = "Notes";
  int notes = 4;
  bool fills = false;  // the page grows to the window's height
};

el::El fit_notes_view(FitNotes& s) {
  el::El page = el::group().key("page").column();
  if (s.fills) page = std::move(page).grow(1.0F);
  std::move(page).child(el::text(s.title).key("title"));
  for (int i = 0; i < s.notes; ++i) {
    std::move(page).child(el::group()
                              .key("note-" + std::to_string(i))
                              .row()
                              .child(el::text("the words of note " + std::to_string(i)).wrap().key("words"))
                              .child(el::group().key("mark").size(10, 10)));
  }
  return el::group().column().child(std::move(page));
}

// The first commit after a measure lays out only what the measure did not: the subtrees whose
// layout inputs it had are taken over, measured text and all; the rest is laid out afresh, and
// the window comes out as one that never measured.
TEST(ContentHeight, TheNextCommitTakesOverTheMeasuresLayoutWhereItsInputsAreTheSame) {
  struct Case {
    const char* name;
    std::function<void(Harness<FitNotes>&)> between;  // what happens after the measure, before the commit
    // How many of the text measurements a window that never measured makes the commit makes again.
    enum { None, Some, All } measured_again;
  };
  const Case cases[] = {
      {"nothing changed", [](Harness<FitNotes>&) {}, Case::None},
      {"the title changed", [](Harness<FitNotes>& h) { h.state().title = "Notes of the whole week"; }, Case::Some},
      {"a note was added", [](Harness<FitNotes>& h) { ++h.state().notes; }, Case::Some},
      // Every text is offered another width.
      {"the window got wider",
       [](Harness<FitNotes>& h) { (void)set_viewport(h.runtime(), 500.0F, 300.0F, 1.0F, true); }, Case::All},
      {"the pixel scale changed",
       [](Harness<FitNotes>& h) { (void)set_viewport(h.runtime(), 400.0F, 300.0F, 2.0F, true); }, Case::All},
      // The commit lays the root out at the window's height, which the measure did without.
      {"the window took a height of its own", [](Harness<FitNotes>& h) { h.runtime().set_content_fit(false); },
       Case::All},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness<FitNotes> measured(FitNotes{}, fit_notes_view, 400, 300);
    Harness<FitNotes> plain(FitNotes{}, fit_notes_view, 400, 300);
    RuntimeCore& r = measured.runtime();
    r.set_content_fit(true);
    plain.runtime().set_content_fit(true);
    const float height = r.content_height();
    ASSERT_TRUE(r.layout().measured_layouts.has_value());
    const std::uint64_t by_measure = r.layout().leaves_measured;
    EXPECT_GE(by_measure, 5U) << "each text is measured at least once";
    c.between(measured);
    c.between(plain);
    measured.advance(0.0);
    plain.advance(0.0);
    EXPECT_FALSE(r.layout().measured_layouts.has_value()) << "the commit took the measure's layout or let it go";
    EXPECT_EQ(measured.arena_text(), plain.arena_text());
    EXPECT_EQ(measured.display_text(), plain.display_text());
    const std::uint64_t by_commit = r.layout().leaves_measured - by_measure;
    const std::uint64_t by_plain = plain.runtime().layout().leaves_measured;
    switch (c.measured_again) {
      case Case::None:
        EXPECT_EQ(by_commit, 0U);
        EXPECT_EQ(content_height_on_grid(r.arena().nodes[0].box.height(), r.window().pixel_scale), height);
        break;
      case Case::Some:
        EXPECT_GT(by_commit, 0U);
        EXPECT_LT(by_commit, by_plain);
        break;
      case Case::All:
        EXPECT_EQ(by_commit, by_plain);
        break;
    }
    // The commit after is laid out from its own store alone.
    measured.state().title = "Later";
    plain.state().title = "Later";
    r.request_rebuild();
    plain.runtime().request_rebuild();
    measured.advance(0.016);
    plain.advance(0.016);
    EXPECT_EQ(measured.arena_text(), plain.arena_text());
  }
}

// A window with a height of its own that measures between two commits, the same content or a
// new title: its page grows to the window's height, which the measure laid out without. The
// commit takes nothing over; it lays out from the layout it had, as a window that never measured.
TEST(ContentHeight, ACommitKeepsItsOwnLayoutWhereTheLastCommitLaidTheSameContentOut) {
  const std::pair<const char*, std::string> cases[] = {{"the same content", "Notes"},
                                                       {"a new title", "Notes of the whole week"}};
  for (const auto& [name, title] : cases) {
    SCOPED_TRACE(name);
    FitNotes filled;
    filled.fills = true;
    Harness<FitNotes> measured(filled, fit_notes_view, 400, 300);
    Harness<FitNotes> plain(filled, fit_notes_view, 400, 300);
    measured.advance(0.0);
    plain.advance(0.0);
    RuntimeCore& r = measured.runtime();
    ASSERT_TRUE(r.arena().nodes[1].path && *r.arena().nodes[1].path == "page");
    ASSERT_EQ(r.arena().nodes[1].box.height(), 300.0F);
    const std::uint64_t before = r.layout().leaves_measured;
    ASSERT_EQ(before, plain.runtime().layout().leaves_measured);
    for (Harness<FitNotes>* h : {&measured, &plain}) {
      h->state().title = title;
      h->runtime().request_rebuild();
    }
    EXPECT_LT(r.content_height(), 300.0F) << "the page's content alone";
    const std::uint64_t by_measure = r.layout().leaves_measured - before;
    measured.advance(0.016);
    plain.advance(0.016);
    EXPECT_EQ(r.arena().nodes[1].box.height(), 300.0F);
    EXPECT_EQ(measured.arena_text(), plain.arena_text());
    EXPECT_EQ(measured.display_text(), plain.display_text());
    EXPECT_EQ(r.layout().leaves_measured - before - by_measure, plain.runtime().layout().leaves_measured - before);
  }
}

}  // namespace
}  // namespace kivra::runtime
