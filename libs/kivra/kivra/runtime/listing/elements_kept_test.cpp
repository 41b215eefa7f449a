// The kept element listing: an unchanged window answers the listing it gave last, and after every
// kind of change the next listing is the one a fresh walk gives, and shows the change.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra/el/memo.hpp"
#include "kivra/runtime/listing/elements_kept.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/window/viewport.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_motion/scene_props.hpp"
#include "kivra/runtime/listing/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;

struct KeptWindow {
  bool card = false;
  std::string words = "Words to select";
};

// A card that enters growing from half its size.
void add_entering_card(el::El& root) {
  kivra_motion::transition::Transition grow;
  grow.enter = {0.3F, 0.0F};
  grow.enter_pose.scale = 0.5F;
  std::move(root).child(el::group().key("card").size(100, 30).bg({0, 1, 0, 1}).transition(grow));
}

el::El kept_window(KeptWindow& s) {
  el::El root = el::group()
                    .column()
                    .child(el::text(s.words).key("words").selectable().size(200, 20))
                    .child(el::group().key("button").size(100, 30).focusable())
                    .child(el::group().key("hoverable").size(100, 30).bg({0, 0, 1, 1}).hover_bg({1, 0, 0, 1}))
                    .child(el::group().key("list").size(200, 60).scroll_y().child(el::group().key("tall").size(200, 400)));
  root.selection_root = true;
  if (s.card) add_entering_card(root);
  return root;
}

// Every field of two entries, as text: what differs shows in a failure.
std::string kept_entry_text(const elements::ElementInfo& e) {
  std::ostringstream out;
  const auto box = [&](const elements::Box& b) { out << b[0] << ',' << b[1] << ',' << b[2] << ',' << b[3] << ' '; };
  out << e.path << ' ' << e.key << ' ' << e.label << ' ' << e.text << ' ' << e.help << ' ' << e.selected << ' '
      << e.role << ' ' << (e.trace_name != nullptr ? e.trace_name : "-") << ' ' << e.trace_namespace.has_value() << ' '
      << e.parent.value_or(~0U) << ' ' << e.level.value_or(0) << ' ' << e.loop_phase.value_or(-1) << ' ';
  box(e.rect);
  box(e.target);
  box(e.visible_rect);
  if (e.caret) box(*e.caret);
  out << e.fill.r << ',' << e.fill.g << ',' << e.fill.b << ',' << e.fill.a << ' ' << e.scroll_shift[0] << ','
      << e.scroll_shift[1] << ' ' << (e.color ? e.color->a : -1) << ' ' << e.opacity << ' ' << e.scale << ' '
      << e.blur << ' ' << e.presented << ' ' << e.hover << ' ' << e.press << ' ' << e.intent << ' ' << e.paint_entry
      << ' ' << e.expanded.value_or(false) << e.focusable << e.focused << e.focus_visible << e.inert << e.exiting
      << e.moving << e.settling << e.ancestor_scrolling << e.ancestor_moving << e.hidden_in_traces << e.drag_out
      << e.item_selected;
  return out.str();
}

std::string kept_listing_text(const elements::ElementListing& listing) {
  std::string out;
  for (const elements::ElementInfo& e : listing) out += kept_entry_text(e) + '\n';
  return out;
}

TEST(KeptElementListing, AfterEachKindOfChangeTheNextListingIsAFreshWalksAndShowsTheChange) {
  Harness<KeptWindow> h(KeptWindow{}, kept_window, 400, 300);
  h.advance(0.0);
  h.advance(1.0 / 60);
  RuntimeCore& r = h.runtime();
  const auto position = [&](std::string_view key) { return *r.first_keyed(key); };
  const auto centre = [&](std::string_view key) {
    const types::Rect b = r.drawn_rect(position(key));
    return std::array<float, 2>{(b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2};
  };
  struct Change {
    const char* what;
    std::function<void()> make;
  };
  const Change changes[] = {
      {"a commit", [&] {
         h.state().card = true;
         r.request_rebuild();
         h.advance(1.0 / 60);
       }},
      {"an animation frame", [&] { h.advance(0.05); }},
      {"a text", [&] {
         h.state().words = "Other words";
         r.request_rebuild();
         h.advance(1.0 / 60);
       }},
      {"a scroll", [&] {
         input::InputEvent wheel;
         wheel.kind = input::InputEvent::Kind::wheel;
         wheel.dy = -40.0F;
         const auto [x, y] = centre("list");
         h.apply(wheel, x, y);
         for (int i = 0; i < 30; ++i) h.advance(1.0 / 60);
       }},
      {"a focus change", [&] { ASSERT_TRUE(r.set_focus(*r.arena().nodes[position("button")].path, true)); }},
      {"a hover", [&] {
         const auto [x, y] = centre("hoverable");
         h.move(x, y);
         for (int i = 0; i < 30; ++i) h.advance(1.0 / 60);
       }},
      {"a hover value written to the store alone", [&] {
         // The track is the pointer's: the store's write is the only thing that moves.
         test_access(r).motion().scene.set(test_access(r).arena().nodes[position("hoverable")].id, kivra_motion::props::PropId{73}, 3, 0.25F);
       }},
      {"a presented opacity, the scene's alone", [&] {
         test_access(r).motion().scene.set(test_access(r).arena().nodes[position("button")].id, kivra_motion::props::PropId{kivra_motion::scene::kOpacity},
                     kivra_motion::scene::kFrameUnit, 0.5F);
         test_access(r).motion().scene.present();
       }},
      {"the same again, on the track it made", [&] {
         test_access(r).motion().scene.set(test_access(r).arena().nodes[position("button")].id, kivra_motion::props::PropId{kivra_motion::scene::kOpacity},
                     kivra_motion::scene::kFrameUnit, 0.25F);
         test_access(r).motion().scene.present();
       }},
      {"a selection", [&] { ASSERT_TRUE(r.select_all()); }},
      {"a window resize", [&] {
         ASSERT_TRUE(set_viewport(r, 300, 260, r.window().pixel_scale));
         h.advance(1.0 / 60);
       }},
      {"an edit by hand, told to the listing", [&] {
         // Nothing the stamp counts moves: only the mark tells.
         test_access(r).paint().paint_scratch.visible.at(position("button")) += 7;
         test_access(r).listing().mark_stale();
       }},
  };
  std::string before = kept_listing_text(r.elements());
  for (const Change& change : changes) {
    const elements::ElementListing kept = r.elements();
    EXPECT_TRUE(r.elements().shares(kept)) << change.what << ": an unchanged window answers the listing it kept";
    change.make();
    const elements::ElementListing next = r.elements();
    EXPECT_FALSE(next.shares(kept)) << change.what;
    const std::string listed = kept_listing_text(next);
    EXPECT_EQ(listed, kept_listing_text(r.listed_afresh())) << change.what << ": the listing is a fresh walk's";
    EXPECT_NE(listed, before) << change.what << " shows in the next listing";
    before = listed;
  }
}

// A window that frames pass over at rest: each kind of change, then frame after frame until it
// settles, the kept listing read after every frame is the one a fresh walk gives.
struct RestingWindow {
  float width = 100;
  std::string words = "Some words";
  bool disabled = false;
  el::Color fill{0, 0, 1, 1};
  std::vector<std::string> rows = {"a", "b", "c"};
  bool card = false;
};

el::El resting_window(RestingWindow& s) {
  auto rows = el::group().key("rows").column();
  for (const std::string& row : s.rows) rows = std::move(rows).child(el::group().key("row-" + row).size(80, 20));
  el::El root = el::group()
                    .column()
                    .child(el::text(s.words).key("words").size(200, 20))
                    .child(el::group().key("box").size(s.width, 30).bg(s.fill).disabled(s.disabled))
                    .child(el::group().key("button").size(100, 30).focusable().bg({0, 0, 1, 1}).press_bg({0, 1, 0, 1}))
                    .child(el::group().key("hoverable").size(100, 30).bg({0, 0, 1, 1}).hover_bg({1, 0, 0, 1}))
                    .child(std::move(rows))
                    .child(el::group().key("list").size(200, 60).scroll_y().child(el::group().key("tall").size(200, 400)));
  if (s.card) add_entering_card(root);
  return root;
}

TEST(KeptElementListing, FramesAtRestKeepTheListingAndEveryChangeShowsInTheNextOne) {
  Harness<RestingWindow> h(RestingWindow{}, resting_window, 400, 300);
  h.advance(0.0);
  for (int i = 0; i < 10; ++i) h.advance(1.0 / 60);
  RuntimeCore& r = h.runtime();
  const auto centre = [&](std::string_view key) {
    const types::Rect b = r.drawn_rect(*r.first_keyed(key));
    return std::array<float, 2>{(b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2};
  };
  const auto rebuild = [&](const std::function<void(RestingWindow&)>& edit) {
    edit(h.state());
    r.request_rebuild();
  };
  struct Change {
    const char* what;
    std::function<void()> make;
    bool shows = true;  // whether an entry's field changes with it
  };
  const Change changes[] = {
      {"a hover", [&] {
         input::InputEvent move;
         move.kind = input::InputEvent::Kind::pointer_move;
         const auto [x, y] = centre("hoverable");
         h.apply(move, x, y);
       }, false},
      {"a box", [&] { rebuild([](RestingWindow& s) { s.width = 140; }); }},
      {"a text", [&] { rebuild([](RestingWindow& s) { s.words = "Other words"; }); }},
      {"a flag", [&] { rebuild([](RestingWindow& s) { s.disabled = true; }); }},
      {"a fill", [&] { rebuild([](RestingWindow& s) { s.fill = {0, 1, 0, 1}; }); }},
      {"a presented opacity, the scene's alone", [&] {
         test_access(r).motion().scene.set(test_access(r).arena().nodes[*r.first_keyed("box")].id, kivra_motion::props::PropId{kivra_motion::scene::kOpacity},
                              kivra_motion::scene::kFrameUnit, 0.5F);
       }},
      {"a row added", [&] { rebuild([](RestingWindow& s) { s.rows.push_back("d"); }); }},
      {"rows reordered", [&] { rebuild([](RestingWindow& s) { std::swap(s.rows.front(), s.rows.back()); }); }},
      {"a row removed", [&] { rebuild([](RestingWindow& s) { s.rows.erase(s.rows.begin()); }); }},
      {"an entering card's animation", [&] { rebuild([](RestingWindow& s) { s.card = true; }); }},
      {"a focus change", [&] { ASSERT_TRUE(r.set_focus(*r.arena().nodes[*r.first_keyed("button")].path, true)); }},
      {"a press", [&] {
         const auto [x, y] = centre("button");
         h.press_at(x, y);
       }},
      {"a release", [&] {
         const auto [x, y] = centre("button");
         h.release_at(x, y);
       }, false},
      {"a pointer leaving", [&] { h.leave(); }, false},
      {"a scroll offset", [&] {
         input::InputEvent wheel;
         wheel.kind = input::InputEvent::Kind::wheel;
         wheel.dy = -40.0F;
         const auto [x, y] = centre("list");
         h.apply(wheel, x, y);
       }},
      // The entries' boxes are in points: a scale change moves nothing they list here.
      {"a scale change", [&] { ASSERT_TRUE(set_viewport(r, 400, 300, 2.0F)); }, false},
  };
  for (const Change& change : changes) {
    const std::string before = kept_listing_text(r.elements());
    change.make();
    // Read at once, before any frame, and after each frame until the window is still again.
    std::string listed = kept_listing_text(r.elements());
    ASSERT_EQ(listed, kept_listing_text(r.listed_afresh())) << change.what << ", before a frame";
    for (int frame = 0; frame < 90; ++frame) {
      h.advance(1.0 / 60);
      listed = kept_listing_text(r.elements());
      ASSERT_EQ(listed, kept_listing_text(r.listed_afresh())) << change.what << ", frame " << frame;
    }
    if (change.shows) EXPECT_NE(listed, before) << change.what << " shows in the listing";
    // At rest again, a frame keeps the listing: the reads above went through the kept one.
    const elements::ElementListing kept = r.elements();
    h.advance(1.0 / 60);
    EXPECT_TRUE(r.elements().shares(kept)) << change.what << ": a frame at rest keeps the listing";
  }
}

// A window with none of the tables most entries never read (no scrollers, lists, loops or
// flights), whose nodes the listing takes its shortest road for, beside a few that it cannot.
struct PlainWindow {
  bool card = false;
  bool disabled = false;
  bool swapped = false;    // the labelled node and the button change places
  bool help_gone = false;  // the helped node is gone, and a text takes its key elsewhere
  int memo_turn = 0;       // the memoised row's label, and its memo's key
  std::string words = "Plain words";
  std::string label = "A label";
  std::string help = "Some help";
  bool renamed = false;   // the hoverable node has another key
  bool wrapped = false;   // the words sit one group deeper, at another path, the same element
  bool clickable = false;  // the labelled node takes clicks
  bool popped = false;     // a pop-over anchored to the labelled node, with a node inside it
  bool tinted = false;     // the hoverable node's fill is another colour
};

el::El plain_window(PlainWindow& s) {
  el::El labelled = el::group().key("labelled").label(s.label).role_text("text").size(100, 20);
  if (s.clickable) {
    labelled = std::move(labelled).on_click(
        std::make_shared<const std::function<void(states::States&, el::tx::Tx&)>>([](states::States&, el::tx::Tx&) {}));
  }
  el::El button = el::group().key("button").size(100, 30).focusable().focus_highlight({0, 0, 1, 1}).disabled(s.disabled);
  const std::string turn = std::to_string(s.memo_turn);
  el::El words = el::text(s.words).key("words").size(200, 20);
  if (s.wrapped) words = el::group().key("wrap").size(200, 20).child(std::move(words));
  el::El root = el::group()
                    .column()
                    .child(std::move(words))
                    .child(s.swapped ? std::move(button) : std::move(labelled))
                    .child(s.swapped ? std::move(labelled) : std::move(button))
                    .child(el::group()
                               .key(s.renamed ? "renamed" : "hoverable")
                               .size(100, 30)
                               .bg(s.tinted ? color::Color{0, 1, 1, 1} : color::Color{0, 0, 1, 1})
                               .hover_bg({1, 0, 0, 1}))
                    .child(el::memo("memo-" + turn, [turn] {
                      return el::group().key("memoised").label("Memo " + turn).size(100, 20).child(
                          el::text("Inside " + turn).key("inside").size(80, 10));
                    }));
  if (s.popped) {
    std::move(root).child(el::group().key("pop").size(50, 10).anchor(el::Anchor{.key = "labelled"}).child(
        el::group().key("in-pop").size(10, 10)));
  }
  if (s.help_gone) {
    std::move(root).child(el::text("Took the key").key("helped").size(100, 20));
  } else {
    std::move(root).child(el::group().key("helped").help(s.help).size(100, 20));
  }
  if (s.card) {
    kivra_motion::transition::Transition grow;
    grow.enter = {0.3F, 0.0F};
    grow.exit = {0.3F, 0.0F};
    grow.enter_pose.scale = 0.5F;
    std::move(root).child(el::group().key("card").size(100, 30).bg({0, 1, 0, 1}).transition(grow));
  }
  return root;
}

// Every field of a noted row, its texts by what they read: a row taken over from an earlier
// noting shows here as what a noting from nothing gives.
std::string noted_row_text(const ListedFact& f) {
  std::ostringstream out;
  out << (f.built != nullptr) << f.noted << ' ' << f.path << ' ' << f.key << ' ' << f.label_text << ' ' << f.help_text
      << ' ' << f.role_text << ' ' << (f.role != nullptr ? f.role : "-") << ' ' << (f.static_name != nullptr ? f.static_name : "-")
      << ' ' << f.intent << ' ' << f.level.value_or(~0U) << ' ' << f.expanded.value_or(false) << f.expanded.has_value()
      << ' ' << f.has_names << f.has_text << f.concealed << f.disabled << f.drag_out << f.takes_focus << f.item_selected
      << f.highlight << f.help_when_cut << f.draws_box << f.anchored;
  if (f.names) out << ' ' << f.names->first << ':' << f.names->second;
  if (f.text_color) out << ' ' << f.text_color->r << ',' << f.text_color->g << ',' << f.text_color->b << ',' << f.text_color->a;
  // The label and help point into the element the row was noted from.
  if (f.built != nullptr) {
    out << ' ' << (f.label == (f.built->label_text ? &*f.built->label_text : nullptr));
    out << (f.help == (f.built->rare && f.built->rare->help_text ? &*f.built->rare->help_text : nullptr));
  }
  return out.str();
}

// The listing index's records, and the look bits the listing reads, by position; the heads and
// their looks with `heads`, which the listing reads while the store has linked or unlinked no
// track since they were noted.
std::string listed_records_text(const RuntimeCore& r, bool heads) {
  std::ostringstream out;
  for (const records::Listing::ListedRecord& row : r.listing().listed_records) {
    out << row.id.value << ' ' << row.slot << ' ';
    if (heads) out << row.head << ' ' << int{row.looks};
    out << '\n';
  }
  // The look bits a listing reads of each node: its record's while the records name this arena's
  // nodes with their heads as they are now, else the ones the facts noted.
  const bool held = r.listing().listed_links == r.motion().scene.store.links() && r.listing().listed_arena == r.arena().arena_generation &&
                    r.listing().listed_records.size() == r.arena().nodes.size();
  if (held) {
    for (const records::Listing::ListedRecord& row : r.listing().listed_records) out << int{row.looks} << ' ';
  } else if (r.listing().listed_facts && r.listing().listed_facts->looks_links == r.motion().scene.store.links()) {
    for (const std::uint8_t looks : r.listing().listed_facts->looks) out << int{looks} << ' ';
  }
  return out.str();
}

std::string noted_rows_text(const RuntimeCore& r) {
  std::string out;
  if (!r.listing().listed_facts) return out;
  for (std::size_t p = 0; p < r.listing().listed_facts->rows.size(); ++p) {
    // A row noted from an element other than the node's own now is one the listing cannot read.
    const bool own = r.listing().listed_facts->rows[p].built == listed_element(r, static_cast<std::uint32_t>(p));
    out += std::to_string(r.listing().listed_facts->ids[p].value) + ' ' + noted_row_text(r.listing().listed_facts->rows[p]) +
           (own ? "" : " (another element's)") + '\n';
  }
  return out;
}

// What a listing notes to read later (each node's facts and texts, which looks its tracks show)
// and the short road it takes through a plain window never make it list other than a walk from
// nothing, nor other than each entry asked for alone.
TEST(KeptElementListing, WhatAListingNotesAndItsShortRoadListWhatAWalkFromNothingLists) {
  Harness<PlainWindow> h(PlainWindow{}, plain_window, 400, 300);
  h.advance(0.0);
  h.advance(1.0 / 60);
  RuntimeCore& r = h.runtime();
  const auto commit = [&] {
    r.request_rebuild();
    h.advance(1.0 / 60);
  };
  // Whether the last commit handed the listing a run it took over whole, as a memo handed back.
  const auto memo_handed_back = [&] {
    return r.listing().listed_facts && r.listing().listed_facts->handed_commit == r.arena().commit_count && !r.listing().listed_facts->handed.empty();
  };
  // How many rows the last commit found unchanged, which the listing takes over from the rows
  // noted before it.
  const auto rows_kept = [&] {
    std::uint64_t kept = 0;
    if (!r.listing().listed_facts || r.listing().listed_facts->kept_commit != r.arena().commit_count) return kept;
    for (const memo_reuse::ReusedSpan& run : r.listing().listed_facts->kept) kept += run.count;
    return kept;
  };
  struct Change {
    const char* what;
    std::function<void()> make;
    bool shows = true;  // the listing differs after it
  };
  const Change changes[] = {
      // Each value makes the node a track of that look, which the listing must see it has.
      {"a hover value written to the store", [&] {
         test_access(r).motion().scene.set(test_access(r).arena().nodes[*r.first_keyed("hoverable")].id, kivra_motion::props::PropId{73}, 3, 0.25F);
       }},
      {"a press value written to the store", [&] {
         test_access(r).motion().scene.set(test_access(r).arena().nodes[*r.first_keyed("labelled")].id, kivra_motion::props::PropId{74}, 3, 0.5F);
       }},
      {"a focus change with the ring", [&] { ASSERT_TRUE(r.set_focus(*r.arena().nodes[*r.first_keyed("button")].path, true)); }},
      // Commits that keep every node in its place, whose next listing's records the commit
      // carried over: one that gives a node a track of a new look, and one after two nodes lost
      // their slots, which the commit gives them back in the other order.
      {"a commit in place that tints a node", [&] {
         h.state().tinted = true;
         commit();
       }},
      {"a commit in place after two nodes left the scene", [&] {
         test_access(r).motion().scene.unmount(test_access(r).arena().nodes[*r.first_keyed("labelled")].id);
         test_access(r).motion().scene.unmount(test_access(r).arena().nodes[*r.first_keyed("button")].id);
         commit();
       }},
      {"a commit that brings a card in", [&] {
         h.state().card = true;
         commit();
       }},
      {"the card's enter settled", [&] {
         for (int i = 0; i < 30; ++i) h.advance(1.0 / 60);
       }},
      {"a commit that disables the button", [&] {
         h.state().disabled = true;
         commit();
       }},
      {"the card leaving", [&] {
         h.state().card = false;
         commit();
       }},
      {"the card gone", [&] {
         for (int i = 0; i < 30; ++i) h.advance(1.0 / 60);
       }},
      {"a rebuild that keeps everything, the memo handed back", [&] {
         commit();
         EXPECT_TRUE(memo_handed_back());
         EXPECT_GT(rows_kept(), 3U) << "the nodes built anew, unchanged, keep their rows";
       }, false},
      // Each of these leaves the commit's own test of the node unchanged, or changes its path:
      // the listing reads what changed all the same.
      {"a label changed alone", [&] {
         h.state().label = "Another label";
         commit();
       }},
      {"a help changed alone", [&] {
         h.state().help = "Other help";
         commit();
       }},
      {"a click handler given", [&] {
         h.state().clickable = true;
         commit();
       }},
      {"a text's words changed", [&] {
         h.state().words = "Other plain words";
         commit();
       }},
      {"a key changed", [&] {
         h.state().renamed = true;
         commit();
       }},
      {"an element the same, at another path", [&] {
         h.state().wrapped = true;
         commit();
       }},
      {"two nodes changing places", [&] {
         h.state().swapped = true;
         commit();
       }},
      {"a node removed and its key taken by another", [&] {
         h.state().help_gone = true;
         commit();
       }},
      // The rows a commit hands over name the arena it started from: after a commit that nobody
      // listed, the rows noted before it are not that arena's.
      {"the memoised row built anew, then handed back by a commit nobody listed", [&] {
         h.state().memo_turn = 1;
         commit();
         commit();
         EXPECT_TRUE(memo_handed_back());
         EXPECT_FALSE(r.listing().listed_facts->current(r)) << "a commit after one nobody listed notes no rows";
         EXPECT_NE(r.listing().listed_arena, r.arena().arena_generation) << "the index is carried only by a commit after a listing";
       }},
      {"the memoised row built anew in the same commit as a move", [&] {
         h.state().memo_turn = 2;
         h.state().swapped = false;
         commit();
       }},
      // The pop-over steps up to the node it is anchored to, which takes clicks, not to its
      // parent, and hands what it inherits from there to the node inside it.
      {"a pop-over anchored to the labelled node, settled", [&] {
         h.state().popped = true;
         commit();
         for (int i = 0; i < 30; ++i) h.advance(1.0 / 60);
       }},
  };
  std::string before = kept_listing_text(r.elements());
  int listed_at_rest = 0;
  int noted_by_commit = 0;
  for (const Change& change : changes) {
    const std::uint64_t commits = r.arena().commit_count;
    change.make();
    // A commit of a listed window notes the rows of the arena it makes, which the listing then
    // takes as they are: the comparisons below hold them to a noting from nothing.
    if (r.arena().commit_count != commits && r.listing().listed_facts && r.listing().listed_facts->current(r)) ++noted_by_commit;
    const std::string listed = kept_listing_text(r.elements());
    if (change.shows) {
      EXPECT_NE(listed, before) << change.what << " shows in the next listing";
    } else {
      EXPECT_EQ(listed, before) << change.what;
    }
    before = listed;
    // Listed again over what a walk noted: a window at rest takes each node's intent from the
    // notes instead of walking its steps up.
    if (r.listing().listed_facts && r.listing().listed_facts->intents_noted && !r.motion().scene.store.any_animating()) ++listed_at_rest;
    EXPECT_EQ(listed, kept_listing_text(r.listed_afresh())) << change.what << ": listed again over what was noted";
    // What the listing noted is put aside while the window is listed with nothing noted, every
    // fact, text, record and look read afresh, and given back after, so that the next change's
    // listing takes over what this one noted.
    const std::string rows = noted_rows_text(r);
    // The records and looks a commit carried over, or a listing brought up from earlier ones.
    const bool heads_held = r.listing().listed_links == r.motion().scene.store.links();
    const std::string indexed = listed_records_text(r, heads_held);
    std::shared_ptr<records::Listing::ListedFacts> noted = std::exchange(r.listing().listed_facts, nullptr);
    std::vector<records::Listing::ListedRecord> records = std::exchange(r.listing().listed_records, {});
    const std::uint64_t records_arena = r.listing().listed_arena;
    const std::uint64_t records_links = r.listing().listed_links;
    const std::uint64_t records_vacated = r.listing().listed_vacated;
    const std::size_t records_scene_size = r.listing().listed_scene_size;
    EXPECT_EQ(listed, kept_listing_text(r.listed_afresh())) << change.what << ": a listing from nothing";
    EXPECT_EQ(rows, noted_rows_text(r)) << change.what << ": the rows noted from nothing";
    EXPECT_EQ(indexed, listed_records_text(r, heads_held)) << change.what << ": the records and looks noted from nothing";
    r.listing().listed_facts.reset();
    r.listing().listed_records.clear();
    std::string alone;
    for (std::uint32_t p = 0; p < r.arena().nodes.size(); ++p) {
      if (const auto entry = ListingSteps::element_info(r, p, r.arena().nodes[p])) alone += kept_entry_text(*entry) + '\n';
    }
    EXPECT_EQ(listed, alone) << change.what << ": each entry asked for alone";
    r.listing().listed_facts = std::move(noted);
    r.listing().listed_records = std::move(records);
    r.listing().listed_arena = records_arena;
    r.listing().listed_links = records_links;
    r.listing().listed_vacated = records_vacated;
    r.listing().listed_scene_size = records_scene_size;
  }
  EXPECT_GT(listed_at_rest, 0) << "a window at rest was listed over its noted intents";
  EXPECT_GT(noted_by_commit, 0) << "a commit noted the rows of the arena it made";
}

// Rows whose texts a test changes one at a time.
struct NotedRows {
  struct Row {
    std::string key;
    std::string label;
    std::string help;
  };
  std::vector<Row> rows;
  bool leaves = false;  // the rows fade out when they go
};

el::El noted_rows(NotedRows& s) {
  std::vector<el::El> rows;
  for (const NotedRows::Row& row : s.rows) {
    el::El e = el::group().key(row.key).label(row.label).help(row.help).size(100, 10);
    if (s.leaves) {
      kivra_motion::transition::Transition fade;
      fade.exit = {0.1F, 0.0F};
      e = std::move(e).transition(fade);
    }
    rows.push_back(std::move(e));
  }
  return el::group().column().children(std::move(rows));
}

// The texts noted at one commit are taken over by the next for the nodes whose texts did not
// change: after each change the listing reads what texts noted from nothing read, never a text
// an earlier node held at that place.
TEST(KeptElementListing, TextsTakenOverFromAnEarlierNotingAreTheNodesTextsNow) {
  NotedRows start;
  for (int i = 0; i < 6; ++i) start.rows.push_back({"row-" + std::to_string(i), "Row " + std::to_string(i), ""});
  Harness<NotedRows> h(start, noted_rows, 400, 300);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  auto& rows = h.state().rows;
  // Every inserted row has a key of its own, in each round.
  int made = 0;
  const auto fresh = [&](const char* name) { return std::string(name) + std::to_string(made++); };
  struct Change {
    const char* what;
    std::function<void()> make;
  };
  const Change changes[] = {
      {"a label replaced", [&] { rows[2].label = "Another label"; }},
      {"a help given", [&] { rows[3].help = "Some help"; }},
      {"the help replaced", [&] { rows[3].help = "Other help"; }},
      {"nodes inserted before the others", [&] {
         rows.insert(rows.begin(), {{fresh("new-a-"), "Row 1", ""}, {fresh("new-b-"), "New B", "Some help"}});
       }},
      {"a node removed", [&] { rows.erase(rows.begin() + 1); }},
      {"two rows swapping their texts", [&] { std::swap(rows[2].label, rows[3].label); }},
      {"more nodes inserted than a row looks around", [&] {
         for (int i = 0; i < 9; ++i) rows.insert(rows.begin() + 1, {fresh("many-"), "Many " + std::to_string(i), ""});
       }},
      {"rows leaving and swept", [&] {
         h.state().leaves = true;
         r.request_rebuild();
         h.advance(1.0 / 60);
         rows.erase(rows.begin(), rows.begin() + 3);
         rows[0].label = "Stays";
         r.request_rebuild();
         h.advance(1.0 / 60);
         for (int i = 0; i < 60; ++i) h.advance(1.0 / 60);
       }},
  };
  // Commits and sweeps long after the first noting, so that the chain of earlier texts is
  // started again on the way.
  for (int round = 0; round < 2; ++round) {
    for (const Change& change : changes) {
      (void)r.elements();
      change.make();
      r.request_rebuild();
      h.advance(1.0 / 60);
      const std::string listed = kept_listing_text(r.elements());
      r.listing().listed_facts.reset();
      EXPECT_EQ(listed, kept_listing_text(r.listed_afresh())) << change.what << ", round " << round;
      // What each entry shows is its node's own, whatever stood at that place before.
      for (const elements::ElementInfo& e : r.elements()) {
        for (const NotedRows::Row& row : rows) {
          if (e.key != row.key) continue;
          EXPECT_EQ(e.label, row.label) << change.what << ": " << row.key;
          EXPECT_EQ(e.help, row.help.empty() ? std::nullopt : std::optional<std::string>(row.help)) << change.what;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kivra::runtime
