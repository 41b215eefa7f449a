// The selection across a 100-row virtual list through the harness: ends that leave the window
// stay held, copies walk mounted, held and built rows in order within the caps, and requests land
// in rows that are not mounted.

#include <gtest/gtest.h>

#include "kivra/el/handler_set.hpp"
#include "kivra/el/virtual_rows.hpp"
#include "kivra/playground/playground.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/selectable/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

constexpr const char* kList = "root/list";

struct Rows {
  std::size_t count = 100;
  std::size_t start = 10;  // the mounted window [start, end)
  std::size_t end = 21;
  std::string filler;      // appended to the first text of every row from `filler_from` on
  std::size_t filler_from = 0;
  bool tail = false;       // a text after the list, in the root
  bool upper = false;      // the second text of every row shows in capitals
  bool format = false;     // the root formats copies, or declines to when `formatted` is none
  std::optional<std::string> formatted;
  bool crosshair = false;  // the root shows the crosshair
  bool repeated = false;   // every row ends in a second text keyed "b", which the build renames
};

el::El row_of(const Rows& r, std::size_t i) {
  el::El cell = el::text_owned("cell " + std::to_string(i)).key("b").selectable();
  if (r.upper) make_mut(cell.text_part).letter_case = 0;
  el::El row = el::group()
                   .key("r" + std::to_string(i))
                   .row()
                   .child(el::text_owned("row " + std::to_string(i) + (i >= r.filler_from ? r.filler : "")).key("a").selectable())
                   .child(std::move(cell));
  if (r.repeated) row = std::move(row).child(el::text_owned("again " + std::to_string(i)).key("b").selectable());
  return row;
}

el::El rows_view(Rows& r) {
  el::El list = el::group().key("list").column();
  for (std::size_t i = r.start; i < r.end; ++i) list = std::move(list).child(row_of(r, i));
  el::El head = el::group().key("head").row();
  for (const char* t : {"alpha", "beta", "gamma"}) head = std::move(head).child(el::text(t).key(t).selectable());
  el::El root = el::group().key("root").column().child(std::move(head)).child(std::move(list));
  if (r.tail) root = std::move(root).child(el::text("tail").key("tail").selectable());
  root.selection_root = true;
  if (r.crosshair) make_mut(root.handlers).cursor = cursor::Cursor{cursor::CursorKind::Crosshair};
  if (r.format) {
    make_mut(root.handlers).rare_mut().copy_format =
        std::make_shared<const std::function<std::optional<std::string>(const selectable::text_selection::TextSelection&)>>(
            [formatted = r.formatted](const selectable::text_selection::TextSelection& s) -> std::optional<std::string> {
              if (!formatted || s.pieces.empty()) return std::nullopt;
              return *formatted + std::to_string(s.pieces.size()) + " " + s.pieces.front().key + " " + s.pieces.back().key;
            });
  }
  return el::group().key("page").column().child(std::move(root));
}

class SelectingRows : public ::testing::Test {
 protected:
  // `mount` false leaves the list's window as a fresh list has it: no row mounted.
  void open(Rows rows, bool mount = true) {
    runtime = std::make_unique<Runtime<Rows>>(rows, testing::text_config(), rows_view);
    harness = std::make_unique<testing::HarnessCore>(*runtime);
    el::virtual_list::VirtualList list;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < rows.count; ++i) keys.push_back("r" + std::to_string(i));
    list.set_estimate(20.0F);
    list.set_keys(std::move(keys), 1, false, 0.0F);
    list.selection_root = "root";
    auto source = std::make_shared<el::virtual_rows::RowSource>();
    source->count = rows.count;
    source->build = [](states::States& s, std::uint64_t i) { return row_of(s.get<Rows>(), static_cast<std::size_t>(i)); };
    list.source = std::move(source);
    test_access(*runtime).virtual_rows().virtual_lists.emplace_back(kList, std::move(list));
    if (mount) window(rows.start);
    harness->advance(0.0);
    harness->advance(1.0 / 60.0);
  }
  // Rows of 20 points in a 100-point viewport: the visible five and three on either side.
  void window(std::size_t first_visible_minus_three) {
    auto& list = test_access(*runtime).virtual_rows().virtual_lists[0].second;
    list.viewport_height = 100.0F;
    list.select(false, nullptr, 20.0F * static_cast<float>(first_visible_minus_three + 3));
    runtime->state().start = list.start();
    runtime->state().end = list.end();
    runtime->request_rebuild();
  }
  void scroll(std::size_t first) {
    window(first);
    harness->advance(1.0 / 60.0);
  }
  const el::virtual_list::VirtualList& list() const { return runtime->virtual_rows().virtual_lists[0].second; }
  std::string row_path(std::size_t i, const char* text) const { return std::string(kList) + "/r" + std::to_string(i) + "/" + text; }
  action::Point at(std::string_view path, float fx) const {
    const auto n = runtime->node_by_key(path);
    EXPECT_TRUE(n) << path;
    const auto& s = test_access(*runtime).paint().paint_scratch.screen[*n];
    return {s[0] + fx * s[2], s[1] + 0.5F * s[3]};
  }
  std::string copied() const { return runtime->selected_text().value_or("<none>"); }
  std::string rows_text(std::size_t from, std::size_t to) const {
    std::string out;
    for (std::size_t i = from; i <= to; ++i) {
      out += "\nrow " + std::to_string(i) + runtime->state().filler + "\tcell " + std::to_string(i);
    }
    return out;
  }

  std::unique_ptr<Runtime<Rows>> runtime;
  std::unique_ptr<testing::HarnessCore> harness;
};

TEST_F(SelectingRows, RoadFromAHeadTextToTheMiddleOfRow60CopiesTheSameTextWhereverTheListScrolls) {
  open(Rows{});
  ASSERT_EQ(list().start(), 10U);
  ASSERT_EQ(list().end(), 21U);
  const action::Point alpha = at("root/head/alpha", 0.5F);
  harness->press_at(alpha.x, alpha.y);
  harness->release_at(alpha.x, alpha.y);
  scroll(55);
  runtime->note_shift_held(true);
  const action::Point row60 = at(row_path(60, "a"), 0.5F);
  harness->press_at(row60.x, row60.y);
  harness->release_at(row60.x, row60.y);
  runtime->note_shift_held(false);
  const std::uint64_t from = runtime->selection().selection.anchor_offset;
  const std::uint64_t to = runtime->selection().selection.focus_offset;
  ASSERT_GT(from, 0U);
  ASSERT_GT(to, 0U);
  const std::string expected =
      std::string("alpha").substr(from) + "\tbeta\tgamma" + rows_text(0, 59) + "\n" + std::string("row 60").substr(0, to);
  scroll(10);
  ASSERT_FALSE(runtime->node_by_key(row_path(60, "a"))) << "row 60 left the window";
  EXPECT_EQ(list().selection_rows, std::vector<std::string>{"r60"}) << "the focus's row stays held";
  ASSERT_TRUE(runtime->selection().selection.focus_end);
  EXPECT_EQ(runtime->selection().selection.focus_end->row_index, 60U);
  EXPECT_EQ(copied(), expected);
  EXPECT_EQ(SelectionSteps::selected_ranges(*runtime).size(), 3U + 2U * 11U) << "the mounted texts between the ends are painted";
  el::tx::Tx tx = runtime->new_tx();
  ASSERT_TRUE(SelectionSteps::copy_selection(*runtime, tx));
  window_requests::serve(*runtime, tx);
  EXPECT_EQ(harness->clipboard_text(), expected);

  runtime->request_rebuild();
  harness->advance(1.0 / 60.0);
  scroll(89);
  EXPECT_EQ(copied(), expected) << "after a rebuild and at the list's end";
  ASSERT_TRUE(runtime->new_tx().selection);
  EXPECT_EQ(runtime->new_tx().selection->text, expected) << "handlers see the same selection";
}

TEST_F(SelectingRows, RowsOnBothSidesOfTheWindowCopyInRowOrderAndClearingLetsGo) {
  open(Rows{});
  SelectionSteps::apply_selection_request(*runtime, SelectionRequest::range(row_path(3, "a"), 0, 99), false);
  ASSERT_EQ(runtime->selection().selection.anchor_path, row_path(3, "a")) << "a range request in a row out of the window";
  ASSERT_TRUE(runtime->selection().selection.anchor_end);
  EXPECT_EQ(runtime->selection().selection.anchor_end->row, "r3");
  EXPECT_EQ(list().selection_rows, std::vector<std::string>{"r3"});
  EXPECT_EQ(copied(), "row 3");
  SelectionSteps::apply_selection_request(*runtime, SelectionRequest::range(row_path(3, "a"), 4, 1), false);
  EXPECT_EQ(runtime->selection().selection.anchor_offset, 4U) << "an end before the start: the empty range at the start";
  EXPECT_EQ(runtime->selection().selection.focus_offset, 4U);
  EXPECT_TRUE(runtime->selection().selection.anchor_end) << "still held in its row";
  EXPECT_FALSE(SelectionSteps::virtual_selected_text(*runtime, std::nullopt, true)) << "one held piece, equal offsets: nothing";
  EXPECT_EQ(copied(), "<none>");
  SelectionSteps::apply_selection_request(*runtime, SelectionRequest::range(row_path(3, "a"), 0, 99), false);
  SelectionSteps::hold_row(*runtime, kList, 40);
  test_access(*runtime).selection().selection.focus_path = row_path(40, "b");
  test_access(*runtime).selection().selection.focus_text = "cell 40";
  test_access(*runtime).selection().selection.focus_offset = 7;
  SelectionSteps::note_selection(*runtime);
  EXPECT_EQ(copied(), rows_text(3, 40).substr(1)) << "rows 3 to 9 built, 10 to 20 mounted, 21 to 40 built";
  EXPECT_EQ(list().selection_rows, (std::vector<std::string>{"r3", "r40"}));
  SelectionSteps::apply_selection_request(*runtime, SelectionRequest::range(row_path(5, "b"), 2, 4), false);
  SelectionSteps::hold_row(*runtime, kList, 5);
  test_access(*runtime).selection().selection.focus_path = row_path(5, "a");
  test_access(*runtime).selection().selection.focus_text = "row 5";
  SelectionSteps::note_selection(*runtime);
  EXPECT_EQ(list().selection_rows, std::vector<std::string>{"r5"}) << "both ends in one row hold one row";
  SelectionSteps::apply_selection_request(*runtime, SelectionRequest::clear(), false);
  EXPECT_TRUE(list().selection_rows.empty());
  EXPECT_TRUE(list().offscreen_texts.empty());
  EXPECT_TRUE(list().copy_formatters.empty());
}

// While a drag selects from a row that has left the window, the cursor is that of the root the
// row's text lies in (the focus's row has left too), not the default.
TEST_F(SelectingRows, ADragWhoseAnchorRowLeftTheWindowShowsItsRootsCursor) {
  Rows rows;
  rows.crosshair = true;
  open(rows);
  const action::Point from = at(row_path(12, "a"), 0.1F);
  const action::Point to = at(row_path(14, "a"), 0.5F);
  harness->press_at(from.x, from.y);
  harness->move(to.x, to.y);
  ASSERT_TRUE(runtime->selection().selection.selecting);
  scroll(40);
  ASSERT_FALSE(runtime->node_by_key(row_path(12, "a"))) << "the anchor's row left the window";
  ASSERT_TRUE(runtime->selection().selection.selecting);
  EXPECT_EQ(runtime->pointer_cursor().kind, cursor::CursorKind::Crosshair);
  harness->release_at(to.x, to.y);
}

TEST_F(SelectingRows, AFormatterAroundTheListDecidesACopyOverRowsThatAreNotMounted) {
  struct Case {
    const char* name;
    Rows rows;
    std::string expected;
  };
  Rows formats;
  formats.format = true;
  formats.formatted = "pieces ";
  Rows declines;
  declines.format = true;
  Rows upper;
  upper.upper = true;
  std::string plain;
  std::string capitals;
  for (std::size_t i = 3; i <= 40; ++i) {
    plain += "\nrow " + std::to_string(i) + "\tcell " + std::to_string(i);
    capitals += "\nrow " + std::to_string(i) + "\tCELL " + std::to_string(i);
  }
  const Case cases[] = {
      {"the formatter sees every row's pieces, keys relative to it", formats, "pieces 76 list/r3/a list/r40/b"},
      {"a formatter that declines leaves the plain text", declines, plain.substr(1)},
      {"built rows copy in their letter case, as mounted ones do", upper, capitals.substr(1)},
  };
  for (const Case& c : cases) {
    open(c.rows);
    SelectionSteps::apply_selection_request(*runtime, SelectionRequest::range(row_path(3, "a"), 0, 99), false);
    SelectionSteps::hold_row(*runtime, kList, 40);
    test_access(*runtime).selection().selection.focus_path = row_path(40, "b");
    test_access(*runtime).selection().selection.focus_text = c.rows.upper ? "CELL 40" : "cell 40";
    test_access(*runtime).selection().selection.focus_offset = 7;
    SelectionSteps::note_selection(*runtime);
    ASSERT_TRUE(SelectionSteps::selection_spans_unmounted(*runtime)) << c.name;
    EXPECT_EQ(copied(), c.expected) << c.name;
    const auto handed = runtime->new_tx().selection;
    ASSERT_TRUE(handed) << c.name;
    EXPECT_EQ(handed->pieces.size(), 76U) << c.name << ": handlers get the pieces";
    EXPECT_EQ(handed->pieces.front().key, row_path(3, "a")) << c.name;
  }
}

TEST_F(SelectingRows, AllOnTheRootBuildsTheFirstAndLastRowsAndHoldsThem) {
  Rows rows;
  rows.start = 0;
  open(rows);
  ASSERT_EQ(list().start(), 0U);
  harness->advance(1.0 / 60.0);
  SelectionSteps::apply_selection_request(*runtime, SelectionRequest::all("root/list"), true);
  EXPECT_EQ(runtime->selection().selection.anchor_path, row_path(0, "a")) << "row 0 is mounted: its first text";
  EXPECT_EQ(runtime->selection().selection.focus_path, row_path(99, "b")) << "the last row built for it";
  EXPECT_EQ(list().selection_rows, (std::vector<std::string>{"r0", "r99"})) << "the rows of both ends";
  EXPECT_EQ(copied(), rows_text(0, 99).substr(1));
  scroll(40);
  SelectionSteps::apply_selection_request(*runtime, SelectionRequest::all("root/list"), true);
  EXPECT_EQ(list().selection_rows, (std::vector<std::string>{"r0", "r99"})) << "both rows built and held";
  EXPECT_TRUE(runtime->select_all());
  EXPECT_EQ(copied(), "alpha\tbeta\tgamma" + rows_text(0, 99)) << "select all in the root takes the head too";

  // A list that mounts no row at all: every row between the head and the tail is built.
  rows.end = 0;
  rows.tail = true;
  open(rows, false);
  ASSERT_EQ(list().end(), 0U);
  ASSERT_TRUE(runtime->select_all());
  EXPECT_EQ(copied(), "alpha\tbeta\tgamma" + rows_text(0, 99) + "\ntail");
}

TEST_F(SelectingRows, AnEndFollowsItsRowKeyAndKeepsTheStoredIndexWhenTheKeyIsGone) {
  open(Rows{});
  SelectionSteps::apply_selection_request(*runtime, SelectionRequest::range(row_path(3, "a"), 1, 3), false);
  ASSERT_EQ(copied(), "ow");
  auto& list = test_access(*runtime).virtual_rows().virtual_lists[0].second;
  std::vector<std::string> keys = list.keys();
  keys.insert(keys.begin(), "new");
  list.set_keys(keys, 2, false, 0.0F);
  const auto p = SelectionSteps::resolve_point(*runtime, *runtime->selection().selection.anchor_path, runtime->selection().selection.anchor_end);
  ASSERT_TRUE(p);
  EXPECT_EQ(SelectionSteps::virtual_end_at(*runtime, *p, 0)->row_index, 4U) << "the key moved one down";
  keys.erase(keys.begin() + 4);
  list.set_keys(keys, 3, false, 0.0F);
  const auto q = SelectionSteps::resolve_point(*runtime, *runtime->selection().selection.anchor_path, runtime->selection().selection.anchor_end);
  ASSERT_TRUE(q) << "the held piece still answers by its full path";
  EXPECT_EQ(SelectionSteps::virtual_end_at(*runtime, *q, 0)->row_index, 3U) << "the stored index";
}

// A request may name a text or a row as it names a mounted element, by its key with the nearest
// keyed segments above it, also in a row out of the window.
TEST_F(SelectingRows, RequestsNameTextsAndRowsOutOfTheWindowByTheirNearestKeys) {
  open(Rows{});
  SelectionSteps::apply_selection_request(*runtime, SelectionRequest::range("r12/a", 0, 3), false);
  EXPECT_EQ(copied(), "row") << "a mounted row's text";
  SelectionSteps::apply_selection_request(*runtime, SelectionRequest::range("r3/b", 0, 4), false);
  EXPECT_EQ(runtime->selection().selection.anchor_path, row_path(3, "b"));
  EXPECT_EQ(copied(), "cell");
  SelectionSteps::apply_selection_request(*runtime, SelectionRequest::all("r5"), false);
  EXPECT_EQ(copied(), "row 5\tcell 5") << "the row's element by its own key";
  EXPECT_EQ(list().selection_rows, std::vector<std::string>{"r5"});
}

// A row whose texts repeat a key is built for the selection as it is mounted, the later text
// renamed, so a request by the name the mounted row gives it lands in a row out of the window.
TEST_F(SelectingRows, ARowWithARepeatedKeyIsBuiltWithTheNamesItHasWhenMounted) {
  Rows rows;
  rows.repeated = true;
  open(rows);
  ASSERT_TRUE(runtime->node_by_key(row_path(12, "b#dup1"))) << "the mounted row renames its later \"b\"";
  SelectionSteps::apply_selection_request(*runtime, SelectionRequest::range(row_path(3, "b#dup1"), 0, 99), false);
  EXPECT_EQ(runtime->selection().selection.anchor_path, row_path(3, "b#dup1"));
  EXPECT_EQ(copied(), "again 3");
  SelectionSteps::apply_selection_request(*runtime, SelectionRequest::range(row_path(3, "b"), 0, 99), false);
  EXPECT_EQ(copied(), "cell 3") << "the first keeps its key";
}

// The state a row is built from for the selection while a playground shows a scene is the staged
// one, as the window's handlers see it; closed, the window's own.
TEST_F(SelectingRows, WhileASceneIsStagedRowsAreBuiltFromTheStagedState) {
  Rows rows;
  open(rows);
  playground::WindowParts parts;
  parts.scenes = {{"Staged", [](playground::Held& h) { h.states().get<Rows>().filler = " staged"; }}};
  parts.app_state = [] { return playground::Held::of(Rows{}); };
  parts.view = [](states::States& s) { return rows_view(s.get<Rows>()); };
  playground::PlaygroundSpec spec;
  spec.enabled = true;
  runtime->install_playground(playground::Playground::make(std::move(spec), std::move(parts), false));
  runtime->tooling().playground->pending.push_back(playground::Request::open());
  runtime->request_rebuild();
  harness->advance(1.0 / 60.0);
  // The handle the runtime hands a list's row builder.
  const auto first_text = [&] { return "row 99" + runtime->states().get<Rows>().filler; };
  EXPECT_EQ(first_text(), "row 99 staged");
  EXPECT_EQ(runtime->state().filler, "");
  runtime->tooling().playground->pending.push_back(playground::Request::of(playground::Request::Close));
  runtime->request_rebuild();
  harness->advance(1.0 / 60.0);
  EXPECT_EQ(first_text(), "row 99");
}

TEST_F(SelectingRows, ACopyBuildsAtMostTenThousandRowsAndJoinsAtMostFourMebibytes) {
  Rows rows;
  rows.count = 10050;
  rows.start = 0;
  rows.tail = true;
  open(rows);
  ASSERT_TRUE(runtime->select_all());
  scroll(10040);
  ASSERT_FALSE(runtime->node_by_key(row_path(0, "a")));
  const std::string text = copied();
  EXPECT_TRUE(text.ends_with("row 9999\tcell 9999")) << text.substr(text.size() - 40);
  EXPECT_EQ(text.find("tail"), std::string::npos) << "the budget ends the copy";

  rows.count = 60;
  rows.tail = false;
  rows.filler = std::string(120000, 'x') + "\xc3\xa9";
  rows.filler_from = 20;
  open(rows);
  ASSERT_TRUE(runtime->select_all());
  const std::string big = copied();
  EXPECT_LE(big.size(), 4194304U);
  EXPECT_GT(big.size(), 4194304U - 120003U);
  EXPECT_NE(static_cast<unsigned char>(big.back()) & 0xC0U, 0x80U) << "not cut inside a character";
}

}  // namespace
}  // namespace kivra::runtime
