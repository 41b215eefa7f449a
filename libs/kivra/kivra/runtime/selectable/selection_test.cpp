// The window's text selection through the harness, on laid-out text: pointer presses and drags,
// Shift, the copy with its separators and formatter, select all, and what rebuilds keep.

#include <gtest/gtest.h>

#include "kivra/el/handler_set.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/fonts/system_fonts.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/runtime/rebuild/steps.hpp"
#include "kivra/runtime/selectable/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

struct Doc {
  std::vector<std::string> texts{"alpha", "beta", "gamma"};
  bool row = true;
  bool conceal_middle = false;
  bool two_roots = false;
  bool format = false;
  std::optional<std::string> formatted;
  bool listen = false;
  bool cursors = false;
  bool wrapped = false;  // the texts' root one keyless group deeper
  bool link = false;     // "beta" is a link, and a text field follows the texts
  float gap = 0.0F;      // between the texts of a column
  bool hide_middle = false;  // the middle text is hidden
  bool nest_middle = false;  // the middle text sits in a selectable root of its own
  std::optional<std::string> lone;  // a selectable text of the page, outside every root
  std::vector<std::string> heard;  // "text selecting had" per selection change
};

el::El texts_of(const Doc& d, std::size_t from, std::size_t to) {
  el::El root = el::group().key("root" + std::to_string(from));
  root = d.row ? std::move(root).row() : std::move(root).column().gap(d.gap);
  for (std::size_t i = from; i < to; ++i) {
    el::El t = el::text(d.texts[i]).key("t" + std::to_string(i)).selectable();
    if (d.conceal_middle && i == 1) t.text_part->concealed = true;
    if (d.hide_middle && i == 1) t.hidden = true;
    if (d.nest_middle && i == 1) {
      t = el::group().key("nested").child(std::move(t));
      t.selection_root = true;
    }
    if (d.link && i == 1) {
      text::span::Link link;
      link.start = 0;
      link.end = static_cast<std::uint32_t>(d.texts[i].size());
      link.target = "beta";
      t = std::move(t).link(std::move(link));
    }
    root = std::move(root).child(std::move(t));
  }
  root.selection_root = true;
  if (d.listen) {
    make_mut(root.handlers).rare_mut().on_selection_change =
        el::handler_kinds::handler<void(states::States&, const selectable::text_selection::SelectionChange&, el::tx::Tx&)>(
            [](states::States& s, const selectable::text_selection::SelectionChange& c, el::tx::Tx&) {
              s.get<Doc>().heard.push_back((c.selection ? c.selection->text : std::string("-")) + (c.selecting ? " selecting" : "") +
                                           (c.had_selection ? " had" : ""));
            });
  }
  return root;
}

el::El doc_view(Doc& d) {
  el::El page = el::group().key("page").column();
  if (d.two_roots) {
    page = std::move(page).child(texts_of(d, 0, 1)).child(texts_of(d, 1, d.texts.size()));
  } else if (d.wrapped) {
    page = std::move(page).child(el::group().child(texts_of(d, 0, d.texts.size())));
  } else {
    page = std::move(page).child(texts_of(d, 0, d.texts.size()));
  }
  if (d.lone) page = std::move(page).child(el::text_owned(*d.lone).key("lone").selectable());
  el::El empty = el::group().key("empty").size(10, 10);
  if (d.cursors) {
    // The page shows a crosshair, the empty box (a button) a move cursor.
    empty = std::move(empty).cursor(cursor::Cursor{cursor::CursorKind::Move}).on_press(
        el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>([](states::States&, el::tx::Tx&) {}));
    make_mut(page.handlers).cursor = cursor::Cursor{cursor::CursorKind::Crosshair};
  }
  page = std::move(page).child(std::move(empty));
  if (d.link) page = std::move(page).child(el::text_input(edit::TextEdit("field"), el::text_spec::TextFont{}).key("field").size(100, 20));
  if (d.format) {
    make_mut(page.handlers).rare_mut().copy_format =
        std::make_shared<const std::function<std::optional<std::string>(const selectable::text_selection::TextSelection&)>>(
            [formatted = d.formatted](const selectable::text_selection::TextSelection& s) -> std::optional<std::string> {
              if (!formatted) return std::nullopt;
              return *formatted + std::to_string(s.pieces.size());
            });
  }
  return page;
}

class Selecting : public ::testing::Test {
 protected:
  void open(Doc doc) {
    Config config = testing::text_config();
    runtime = std::make_unique<Runtime<Doc>>(std::move(doc), std::move(config), doc_view);
    harness = std::make_unique<testing::HarnessCore>(*runtime);
    harness->advance(0.0);
    harness->advance(1.0 / 60.0);
  }
  // A point inside the key's text box: `fx` of the way across (0: just inside its left edge),
  // at half height.
  action::Point at(std::string_view key, float fx) const {
    const auto n = runtime->first_keyed(key);
    EXPECT_TRUE(n);
    const auto& s = test_access(*runtime).paint().paint_scratch.screen[*n];
    return {fx == 0.0F ? s[0] + 0.5F : s[0] + fx * s[2], s[1] + 0.5F * s[3]};
  }
  void press(action::Point p) { harness->press_at(p.x, p.y); }
  void release(action::Point p) { harness->release_at(p.x, p.y); }
  void click(action::Point p) {
    press(p);
    release(p);
  }
  void drag(action::Point from, action::Point to) {
    press(from);
    harness->move((from.x + to.x) / 2, (from.y + to.y) / 2);
    harness->move(to.x, to.y);
    release(to);
  }
  std::string copied() const { return runtime->selected_text().value_or("<none>"); }

  std::unique_ptr<Runtime<Doc>> runtime;
  std::unique_ptr<testing::HarnessCore> harness;
};

TEST_F(Selecting, PressesCountToWordsAndLinesWithinTheIntervalAndThePlace) {
  open(Doc{{"one two three"}});
  runtime->set_double_click_interval(0.5);
  const action::Point two = at("t0", 0.45F);
  click(two);
  EXPECT_EQ(copied(), "<none>") << "a single press is a caret";
  EXPECT_TRUE(runtime->selection().selection.anchor_path) << "but a selection";
  harness->advance(0.2);
  click({two.x + 3, two.y});
  EXPECT_EQ(copied(), "two");
  harness->advance(0.2);
  click(two);
  EXPECT_EQ(copied(), "one two three");
  harness->advance(0.2);
  click(two);
  EXPECT_EQ(copied(), "one two three") << "a fourth press still selects the line";
  harness->advance(1.0);
  click(two);
  harness->advance(0.2);
  click({two.x + 4.5F, two.y});
  EXPECT_EQ(copied(), "<none>") << "presses 4.5 points apart are separate";
}

TEST_F(Selecting, ADragAcrossTextsCopiesThemWithTabsInARowAndLineFeedsInAColumn) {
  for (const bool row : {true, false}) {
    Doc doc;
    doc.row = row;
    open(doc);
    drag(at("t0", 0.0F), at("t2", 0.99F));
    EXPECT_FALSE(runtime->selection().selection.selecting) << "the release ends the drag";
    EXPECT_EQ(copied(), row ? "alpha\tbeta\tgamma" : "alpha\nbeta\ngamma");
    // The copy reaches the in-memory clipboard through the transaction, which also carries the
    // selection to handlers.
    el::tx::Tx tx = runtime->new_tx();
    ASSERT_TRUE(tx.selection);
    EXPECT_EQ(tx.selection->pieces.size(), 3U);
    EXPECT_TRUE(tx.selection->pieces[1].whole);
    EXPECT_FALSE(tx.selection->backward);
    ASSERT_TRUE(SelectionSteps::copy_selection(*runtime, tx));
    window_requests::serve(*runtime, tx);
    EXPECT_EQ(harness->clipboard_text(), copied());
  }
}

TEST_F(Selecting, ASelectedWordIsPaintedAsOneBandBehindItsGlyphs) {
  open(Doc{{"alpha beta gamma"}});
  runtime->set_double_click_interval(0.5);
  const action::Point beta = at("t0", 0.5F);
  click(beta);
  harness->advance(0.1);
  click(beta);
  ASSERT_EQ(copied(), "beta");
  harness->advance(1.0 / 60.0);
  const auto is_band = [](const render::Instance& i) { return i.kind() == 0.0F && i.fill[2] > i.fill[0] && i.fill[3] == 1.0F; };
  const auto& draws = test_access(*runtime).paint().display.draws;
  ASSERT_EQ(std::count_if(draws.begin(), draws.end(), is_band), 1);
  const render::Instance& band = *std::find_if(draws.begin(), draws.end(), is_band);
  const float s = runtime->window().pixel_scale > 0 ? runtime->window().pixel_scale : 1.0F;
  EXPECT_LT(band.rect[0], beta.x * s);
  EXPECT_GT(band.rect[0] + band.rect[2], beta.x * s);
  EXPECT_LT(band.rect[2], 0.5F * runtime->paint().paint_scratch.screen[*runtime->first_keyed("t0")][2] * s) << "one word wide";
  SelectionSteps::clear_selection(*runtime);
  harness->advance(1.0 / 60.0);
  EXPECT_EQ(std::count_if(draws.begin(), draws.end(), is_band), 0);
}

TEST_F(Selecting, RectanglesComeOnePerLinePieceInSelectionOrder) {
  open(Doc{{"one\ntwo", "beta", "gamma"}});
  SelectionSteps::apply_selection_request(*runtime, SelectionRequest::all("root0"), false);
  const auto rects = RebuildSteps::selection_rects(*runtime);
  ASSERT_EQ(rects.size(), 4U) << "two lines of the first text, then one per text";
  EXPECT_LT(rects[0].y1, rects[1].y1);
  EXPECT_LT(rects[2].x0, rects[3].x0) << "side by side, in order";
  const auto box = runtime->paint().paint_scratch.screen[*runtime->first_keyed("t1")];
  EXPECT_NEAR(rects[2].x0, box[0], 1.0F);
  std::vector<Rect> none;
  runtime->push_range_rects(*runtime->first_keyed("t1"), 4, 4, none);
  runtime->push_range_rects(*runtime->first_keyed("t1"), 4, 9, none);
  EXPECT_TRUE(none.empty()) << "a range from the text's end gives nothing";
  runtime->push_range_rects(*runtime->first_keyed("t1"), 2, 99, none);
  ASSERT_EQ(none.size(), 1U);
  EXPECT_NEAR(none[0].x1, rects[2].x1, 0.01F) << "a range past the end is cut at it";

  // A selected empty line between two paragraphs keeps a box of its own, and a selected line
  // feed reaches past its line's last glyph.
  open(Doc{{"one\n\ntwo"}});
  SelectionSteps::apply_selection_request(*runtime, SelectionRequest::all("t0"), false);
  const auto lines = RebuildSteps::selection_rects(*runtime);
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_GT(lines[1].x1, lines[1].x0) << "the empty line";
  std::vector<Rect> word;
  runtime->push_range_rects(*runtime->first_keyed("t0"), 0, 3, word);
  ASSERT_EQ(word.size(), 1U);
  EXPECT_GT(lines[0].x1, word[0].x1) << "the line feed after \"one\"";
}

struct Boxes {};

// A selectable text inside a scroll container, and a middle-elided text beside it, in one root.
el::El boxes_view(Boxes&) {
  el::El scroller = el::group()
                        .key("scroller")
                        .column()
                        .size(200, 40)
                        .scroll_y()
                        .child(el::text("scrolled").key("s").selectable())
                        .child(el::group().key("spacer").size(10, 400));
  el::El elided = el::text("abcdefghijklmnopqrstuvwxyz0123456789").key("m").selectable().w(80);
  elided.text_part->truncate = true;
  elided.text_part->elide = 1;
  el::El root = el::group().key("root").column().child(std::move(scroller)).child(std::move(elided));
  root.selection_root = true;
  return el::group().key("page").column().child(std::move(root));
}

TEST(SelectionRects, FollowTheScrollOffsetAndStartAtTheEllipsisInsideTheHiddenMiddle) {
  Runtime<Boxes> runtime(Boxes{}, testing::text_config(), boxes_view);
  testing::HarnessCore harness(runtime);
  harness.advance(0.0);
  harness.advance(1.0 / 60.0);
  SelectionSteps::apply_selection_request(runtime, SelectionRequest::range("root/scroller/s", 0, 8), false);
  const std::vector<Rect> before = RebuildSteps::selection_rects(runtime);
  ASSERT_EQ(before.size(), 1U);
  test_access(runtime).scrolling().scrolls[test_access(runtime).arena().nodes[*runtime.first_keyed("scroller")].id].y = 30.0;
  const std::vector<Rect> after = RebuildSteps::selection_rects(runtime);
  ASSERT_EQ(after.size(), 1U);
  EXPECT_NEAR(after[0].y0, before[0].y0 - 30.0F, 0.01F) << "scrolled up by 30 points";
  EXPECT_NEAR(after[0].x0, before[0].x0, 0.01F);

  const std::uint32_t m = *runtime.first_keyed("m");
  ASSERT_LT(m, runtime.layout().text_elisions.size());
  ASSERT_TRUE(runtime.layout().text_elisions[m]) << "the text is elided in its 80 points";
  const std::uint64_t head = runtime.layout().text_elisions[m]->prefix_end;
  const std::uint64_t tail = runtime.layout().text_elisions[m]->suffix_start;
  ASSERT_LT(head + 2, tail);
  std::vector<Rect> from_head;
  std::vector<Rect> from_middle;
  std::vector<Rect> from_tail;
  runtime.push_range_rects(m, head, 36, from_head);
  runtime.push_range_rects(m, head + 2, 36, from_middle);
  runtime.push_range_rects(m, tail, 36, from_tail);
  ASSERT_EQ(from_middle.size(), 1U);
  EXPECT_NEAR(from_middle[0].x0, from_head[0].x0, 0.01F) << "a start in the hidden middle covers the ellipsis";
  EXPECT_GT(from_tail[0].x0, from_middle[0].x0 + 1.0F) << "the tail starts after the ellipsis";
}

TEST_F(Selecting, DuringADragTheCursorIsTheAnchorsWhereverThePointerIs) {
  Doc doc;
  doc.cursors = true;
  open(doc);
  harness->move(at("t1", 0.5F).x, at("t1", 0.5F).y);
  EXPECT_EQ(runtime->pointer_cursor().kind, cursor::CursorKind::Crosshair) << "the nearest element cursor";
  press(at("t0", 0.0F));
  const auto n = runtime->first_keyed("empty");
  const auto& box = test_access(*runtime).paint().paint_scratch.screen[*n];
  harness->move(box[0] + 2, box[1] + 2);
  EXPECT_TRUE(runtime->selection().selection.selecting);
  EXPECT_EQ(runtime->pointer_cursor().kind, cursor::CursorKind::Crosshair) << "the anchor's, off the text";
  release({box[0] + 2, box[1] + 2});
  EXPECT_EQ(runtime->pointer_cursor().kind, cursor::CursorKind::Move) << "after the drag, the element's own";
  harness->move(-5, -5);
  EXPECT_EQ(runtime->pointer_cursor().kind, cursor::CursorKind::Default) << "outside the window";
}

// A link in selectable text shows the pointing hand, but not while a drag selects over it; an
// editable field without a cursor of its own shows the I-beam.
TEST_F(Selecting, ALinkShowsTheHandOutsideADragAndAFieldTheIBeam) {
  Doc doc;
  doc.link = true;
  open(doc);
  const auto cursor_at = [&](action::Point p) {
    harness->move(p.x, p.y);
    return runtime->pointer_cursor().kind;
  };
  EXPECT_EQ(cursor_at(at("t1", 0.5F)), cursor::CursorKind::Pointer);
  EXPECT_EQ(cursor_at(at("t0", 0.5F)), cursor::CursorKind::Default) << "the text beside the link";
  EXPECT_EQ(cursor_at(at("field", 0.5F)), cursor::CursorKind::Text);
  press(at("t0", 0.0F));
  harness->move(at("t1", 0.5F).x, at("t1", 0.5F).y);
  ASSERT_TRUE(runtime->selection().selection.selecting);
  EXPECT_EQ(runtime->pointer_cursor().kind, cursor::CursorKind::Default) << "the anchor's, over the link";
  release(at("t1", 0.5F));
}

// Dragging off the texts into the gap between two rows: below the anchor's row the selection runs
// to the end of the upper row, above it from the start of the lower row. Equal ends give no
// range, but a selection.
TEST_F(Selecting, AGapBetweenRowsTakesTheEndOfTheUpperRowOrTheStartOfTheLowerOne) {
  Doc doc;
  doc.row = false;
  doc.gap = 12.0F;
  open(doc);
  const auto box = [&](std::string_view key) { return runtime->paint().paint_scratch.screen[*runtime->first_keyed(key)]; };
  ASSERT_GT(box("t1")[1], box("t0")[1] + box("t0")[3]) << "the column leaves a gap between its rows";
  // The middle of the gap under a text.
  const auto gap_below = [&](std::string_view key, std::string_view next) {
    return action::Point{box(key)[0] + 2, (box(key)[1] + box(key)[3] + box(next)[1]) / 2};
  };
  // Just inside the character at `offset` of the key's text.
  const auto before_char = [&](std::string_view key, std::uint64_t offset) {
    std::vector<Rect> piece;
    runtime->push_range_rects(*runtime->first_keyed(key), offset, offset + 1, piece);
    EXPECT_EQ(piece.size(), 1U);
    return action::Point{piece.at(0).x0 + 0.5F, (piece.at(0).y0 + piece.at(0).y1) / 2};
  };
  drag(before_char("t0", 3), gap_below("t1", "t2"));
  const std::string below = copied();
  EXPECT_EQ(below, "ha\nbeta") << "below the anchor: to the end of the upper row";
  drag(before_char("t2", 3), gap_below("t0", "t1"));
  EXPECT_EQ(copied(), "beta\ngam") << "above the anchor: from the start of the lower row";
  SelectionSteps::apply_selection_request(*runtime, SelectionRequest::range("t1", 2, 2), false);
  EXPECT_TRUE(runtime->selection().selection.anchor_path);
  EXPECT_TRUE(SelectionSteps::selected_ranges(*runtime).empty());
}

TEST_F(Selecting, DraggingBackwardsOverAWordKeepsTheWholeWord) {
  open(Doc{{"one two three"}});
  runtime->set_double_click_interval(0.5);
  const action::Point two = at("t0", 0.45F);
  click(two);
  harness->advance(0.1);
  press(two);
  harness->move(at("t0", 0.02F).x, two.y);
  release(at("t0", 0.02F));
  EXPECT_EQ(copied(), "one two");
  EXPECT_TRUE(SelectionSteps::selection_is_backward(*runtime));
  EXPECT_EQ(runtime->selection().selection.anchor_offset, 7U) << "the word's far end became the anchor";
}

TEST_F(Selecting, ShiftExtendsInTheSameRootAndStartsAgainInAnother) {
  Doc doc;
  doc.two_roots = true;
  open(doc);
  click(at("t1", 0.0F));
  runtime->note_shift_held(true);
  click(at("t2", 0.99F));
  EXPECT_EQ(copied(), "beta\tgamma") << "the anchor stays, the focus moves";
  click(at("t0", 0.99F));
  EXPECT_EQ(*runtime->selection().selection.anchor_path, *runtime->arena().nodes[*runtime->first_keyed("t0")].path) << "another root: a new selection";
  EXPECT_FALSE(runtime->selection().selection.focus_path);
}

TEST_F(Selecting, AConcealedTextAddsNothingAndAFormatterDecidesTheCopy) {
  Doc doc;
  doc.conceal_middle = true;
  doc.format = true;
  open(doc);
  drag(at("t0", 0.0F), at("t2", 0.99F));
  EXPECT_EQ(copied(), "alpha\tgamma") << "a formatter returning none leaves the plain text";
  runtime->state().formatted = "pieces:";
  runtime->request_rebuild();
  harness->advance(1.0 / 60.0);
  EXPECT_EQ(copied(), "pieces:2") << "the formatter sees its element's selectable texts";
}

TEST_F(Selecting, SelectAllTakesTheOneRootAndRefusesTwo) {
  Doc doc;
  open(doc);
  EXPECT_TRUE(runtime->select_all());
  EXPECT_EQ(copied(), "alpha\tbeta\tgamma");
  EXPECT_EQ(runtime->tooling().event_log.back(), "select all " + *runtime->arena().nodes[*runtime->first_keyed("root0")].path);
  SelectionSteps::clear_selection(*runtime);
  EXPECT_TRUE(runtime->select_all()) << "after a clear the last root again";
  EXPECT_EQ(copied(), "alpha\tbeta\tgamma");

  doc.two_roots = true;
  open(doc);
  EXPECT_FALSE(runtime->select_all()) << "two roots and no selection: nothing to choose";
  EXPECT_FALSE(runtime->selection().selection.anchor_path);
  click(at("t0", 0.5F));
  EXPECT_TRUE(runtime->select_all());
  EXPECT_EQ(copied(), "alpha") << "the anchor's root";

  Doc lone;
  lone.texts.clear();
  lone.lone = "one lone line";
  open(lone);
  EXPECT_TRUE(runtime->select_all());
  EXPECT_EQ(copied(), "one lone line") << "a text outside every root is selected whole";
}

// Texts between the ends that are hidden, leaving or under another root take no part in the
// selection; the two ends keep theirs.
TEST_F(Selecting, TextsBetweenTheEndsThatAreNotLiveOrInTheRootAreSkipped) {
  struct Case {
    const char* name;
    bool hide;
    bool nest;
    bool leave;
  };
  const Case cases[] = {
      {"hidden", true, false, false},
      {"under a root of its own", false, true, false},
      {"leaving", false, false, true},
  };
  for (const Case& c : cases) {
    Doc doc;
    doc.hide_middle = c.hide;
    doc.nest_middle = c.nest;
    open(doc);
    SelectionSteps::apply_selection_request(*runtime, SelectionRequest::all("root0"), false);
    if (c.leave) test_access(*runtime).arena().nodes[*runtime->first_keyed("t1")].leaving = true;
    std::vector<std::string> keys;
    for (const auto& r : SelectionSteps::selected_ranges(*runtime)) keys.push_back(*runtime->arena().nodes[r.node].path);
    EXPECT_EQ(keys, (std::vector<std::string>{*runtime->arena().nodes[*runtime->first_keyed("t0")].path,
                                              *runtime->arena().nodes[*runtime->first_keyed("t2")].path}))
        << c.name;
  }
}

TEST_F(Selecting, AppendedTextKeepsTheSelectionAndAChangeBeforeTheFocusDropsIt) {
  Doc doc;
  open(doc);
  drag(at("t0", 0.0F), at("t1", 0.99F));
  ASSERT_EQ(copied(), "alpha\tbeta");
  runtime->state().texts[1] = "beta and more";
  runtime->request_rebuild();
  harness->advance(1.0 / 60.0);
  EXPECT_EQ(copied(), "alpha\tbeta") << "text appended after the focus";
  runtime->state().texts[1] = "bXta and more";
  runtime->request_rebuild();
  harness->advance(1.0 / 60.0);
  EXPECT_EQ(copied(), "<none>");
}

// A rebuild that moves the focus's text into another selectable root than the anchor's leaves
// nothing selected: nothing is painted, copied or handed to a transaction.
TEST_F(Selecting, ARebuildThatMovesTheFocusIntoAnotherRootLeavesNothingSelected) {
  open(Doc{});
  drag(at("t0", 0.0F), at("t2", 0.99F));
  ASSERT_EQ(copied(), "alpha\tbeta\tgamma");
  runtime->state().two_roots = true;
  runtime->request_rebuild();
  harness->advance(1.0 / 60.0);
  EXPECT_TRUE(SelectionSteps::selected_ranges(*runtime).empty());
  EXPECT_EQ(copied(), "<none>");
  EXPECT_FALSE(runtime->text_selection());
}

TEST_F(Selecting, RequestsSelectARangeOrAnElementByKeyOrClear) {
  open(Doc{});
  const auto select = [&](SelectionRequest request) {
    request.silent = true;
    SelectionSteps::apply_selection_request(*runtime, std::move(request), true);
  };
  select(SelectionRequest::range("t2", 4, 1));
  ASSERT_TRUE(runtime->selection().selection.anchor_path);
  EXPECT_EQ(runtime->selection().selection.anchor_offset, 4U);
  EXPECT_EQ(runtime->selection().selection.focus_offset, 4U) << "an end before the start: the empty range at the start";
  EXPECT_EQ(copied(), "<none>");
  select(SelectionRequest::range("t1", 1, 99));
  EXPECT_EQ(copied(), "eta") << "an end past the text is cut";
  select(SelectionRequest::all("empty"));
  EXPECT_EQ(copied(), "eta") << "a container without selectable text changes nothing";
  select(SelectionRequest::all("page"));
  EXPECT_EQ(copied(), "alpha\tbeta\tgamma") << "from the first selectable text to the last of its root";
  select(SelectionRequest::clear());
  EXPECT_FALSE(runtime->selection().selection.anchor_path);

  // A handler's request goes through its transaction and the next frame step.
  runtime->run_with_tx([](states::States&, el::tx::Tx& tx) {
    tx.selection_request = std::make_shared<const SelectionRequest>(SelectionRequest::all("t0"));
    return false;
  });
  harness->advance(1.0 / 60.0);
  EXPECT_EQ(copied(), "alpha");
}

TEST_F(Selecting, HoldersHearChangesAndTheEndOfADragButNotASilentRequest) {
  Doc doc;
  doc.listen = true;
  open(doc);
  press(at("t0", 0.0F));
  harness->move(at("t1", 0.99F).x, at("t1", 0.99F).y);
  harness->advance(1.0 / 60.0);
  release(at("t1", 0.99F));
  harness->advance(1.0 / 60.0);
  const auto& heard = runtime->state().heard;
  ASSERT_GE(heard.size(), 2U);
  EXPECT_EQ(heard[heard.size() - 2], "alpha\tbeta selecting");
  EXPECT_EQ(heard.back(), "alpha\tbeta had") << "the release tells once more, not selecting";
  const std::size_t before = heard.size();
  SelectionSteps::apply_selection_request(*runtime, SelectionRequest::all("t2"), true);
  harness->advance(1.0 / 60.0);
  EXPECT_EQ(heard.size(), before) << "a silent request is told to nobody";
  SelectionSteps::apply_selection_request(*runtime, SelectionRequest::clear(), false);
  harness->advance(1.0 / 60.0);
  EXPECT_EQ(heard.back(), "- had");
}

// What a rebuild changes of the selection reaches its holders through a selection-change action,
// queued once the frame is drawn and run by the next step: a changed character before the focus
// offset lets the selection go.
TEST_F(Selecting, WhatARebuildChangesReachesTheHoldersThroughAnActionInTheNextStep) {
  Doc doc;
  doc.listen = true;
  open(doc);
  const auto& heard = runtime->state().heard;
  SelectionSteps::apply_selection_request(*runtime, SelectionRequest::all("root0"), false);
  harness->advance(1.0 / 60.0);
  ASSERT_EQ(heard, std::vector<std::string>{"alpha\tbeta\tgamma"});
  EXPECT_FALSE(runtime->frame().actions.has(action::Kind::virtual_selection));
  runtime->state().texts[2] = "gxmma";
  runtime->request_rebuild();
  harness->advance(1.0 / 60.0);
  EXPECT_EQ(copied(), "<none>");
  EXPECT_EQ(heard.size(), 1U);
  ASSERT_TRUE(runtime->frame().actions.has(action::Kind::virtual_selection));
  harness->advance(1.0 / 60.0);
  EXPECT_EQ(heard, (std::vector<std::string>{"alpha\tbeta\tgamma", "- had"}));
  EXPECT_FALSE(runtime->frame().actions.has(action::Kind::virtual_selection));
}

TEST_F(Selecting, APathThatChangesOnlyInPositionalSegmentsKeepsTheSelectionUntold) {
  Doc doc;
  doc.listen = true;
  open(doc);
  SelectionSteps::apply_selection_request(*runtime, SelectionRequest::all("root0"), false);
  harness->advance(1.0 / 60.0);
  const std::size_t heard = runtime->state().heard.size();
  ASSERT_GE(heard, 1U);
  const std::string before = *runtime->arena().nodes[*runtime->first_keyed("t0")].path;
  runtime->state().wrapped = true;
  runtime->request_rebuild();
  harness->advance(1.0 / 60.0);
  harness->advance(1.0 / 60.0);
  ASSERT_NE(*runtime->arena().nodes[*runtime->first_keyed("t0")].path, before) << "the wrapper moved the paths";
  EXPECT_EQ(copied(), "alpha\tbeta\tgamma");
  EXPECT_EQ(runtime->state().heard.size(), heard) << "the root holding it moved only in positional segments";
}

}  // namespace
}  // namespace kivra::runtime
