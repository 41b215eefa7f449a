#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "kivra/edit/text_edit.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/el/memo.hpp"
#include "kivra/el/virtual_rows.hpp"
#include "kivra/runtime/rebuild/cx.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/commit/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

// A panel that may name a successor, a focus group that may mark a selected member, and a
// second group a leaving button may name itself.
struct Panel {
  bool panel = true;
  bool panel_names_group = true;
  bool button_names_other = false;
  bool placeholder_names_other = false;
  bool selected = true;
};

el::El panel_view(Panel& s) {
  std::vector<el::El> top;
  if (s.panel) {
    std::vector<el::El> kids;
    kids.push_back(s.button_names_other ? el::group().key("ok").focusable().h(20).focus_owner("other")
                                        : el::group().key("ok").focusable().h(20));
    if (s.placeholder_names_other) kids.push_back(el::group().key("ph").size(0, 0).focus_owner("other"));
    el::El panel = el::group().column().key("panel").children(std::move(kids));
    if (s.panel_names_group) {
      panel.focus_part = std::make_shared<el::focus::FocusSpec>();
      panel.focus_part->return_target = "group";
    }
    top.push_back(std::move(panel));
  }
  top.push_back(el::group().column().key("group").focus_group().children(
      [&] {
        std::vector<el::El> members;
        members.push_back(el::group().key("a").focusable().h(20));
        members.push_back(el::group().key("b").focusable().focus_selected(s.selected).h(20));
        return members;
      }()));
  top.push_back(el::group().key("other").child(el::group().key("c").focusable().h(20)));
  return el::group().column().children(std::move(top));
}

TEST(Repair, FocusGoesToTheSuccessorOfWhatLeft) {
  struct Case {
    const char* name;
    Panel before;
    bool panel_leaving;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"the successor's selected member", Panel{}, false, "group/b"},
      {"no member selected: the first focusable one", Panel{.selected = false}, false, "group/a"},
      {"the button's own successor wins", Panel{.button_names_other = true}, false, "other/c"},
      {"a leaving panel is passed over", Panel{}, true, std::nullopt},
      {"a zero-size placeholder speaks for its parent",
       Panel{.panel_names_group = false, .placeholder_names_other = true}, false, "other/c"},
  };
  for (const Case& c : cases) {
    testing::Harness<Panel> h(c.before, panel_view);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    test_access(r).focus().focused_path = "panel/ok";
    if (c.panel_leaving) test_access(r).arena().nodes[*r.find_path("panel")].leaving = true;
    h.state().panel = false;
    r.rebuild(el::tx::Tx{});
    EXPECT_EQ(r.focus().focused_path, c.expected) << c.name;
  }
}

// Three text inputs the state can mark as focused, each shown or not.
struct Inputs {
  edit::TextEdit x, y;
  bool show_x = true;
  bool show_y = true;
  bool hide_x = false;
  bool blur_throws = false;
  bool reads_caret = false;
  std::optional<std::string> caret_seen;  // the focused input the view last saw the caret in
};

el::El inputs_view(Inputs& s) {
  if (cx::Cx* context = cx::current(); context != nullptr && s.reads_caret) {
    const auto& caret = context->read_caret();
    s.caret_seen = caret ? std::optional<std::string>(caret->first) : std::nullopt;
  }
  std::vector<el::El> kids;
  if (s.show_x) {
    el::El x = el::text_input(s.x, {}).key("x");
    x.hidden = s.hide_x;
    kids.push_back(std::move(x));
  }
  if (s.show_y) kids.push_back(el::text_input(s.y, {}).key("y"));
  el::El button = el::group().key("button").focusable().h(20);
  if (s.blur_throws) {
    button.focus_part->on_blur = el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
        [](states::States&, el::tx::Tx&) { throw std::runtime_error("focus-loss handler"); });
  }
  kids.push_back(std::move(button));
  return el::group().column().children(std::move(kids));
}

TEST(Repair, InputsMarkedFocusedClaimFocusOnce) {
  testing::Harness<Inputs> h(Inputs{}, inputs_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  test_access(r).focus().focused_path = "button";
  h.state().x.set_focused(true);
  r.rebuild(el::tx::Tx{});
  EXPECT_EQ(r.focus().focused_path, "x") << "newly marked: takes focus";
  test_access(r).focus().focused_path = "button";
  r.rebuild(el::tx::Tx{});
  EXPECT_EQ(r.focus().focused_path, "button") << "already focused before this rebuild: no claim";

  // x goes offscreen while focused; its history is kept. y takes focus. When x comes back still
  // marked, it does not take focus from the live input y.
  test_access(r).focus().focused_path = "x";
  h.state().show_x = false;
  h.state().y.set_focused(true);
  r.rebuild(el::tx::Tx{});
  EXPECT_EQ(r.focus().focused_path, "y");
  EXPECT_EQ(r.focus().kept_histories.size(), 1U);
  h.state().show_x = true;
  r.rebuild(el::tx::Tx{});
  EXPECT_EQ(r.focus().focused_path, "y") << "a kept history does not re-claim";
  EXPECT_TRUE(r.focus().kept_histories.empty()) << "its input is back";
}

// Memoised rows with a text input before or after them, or none.
struct MemoInputs {
  edit::TextEdit x;
  int at = 0;  // 0: the input stands before the rows; 1: after them; -1: there is none
};

el::El memo_inputs_view(MemoInputs& s) {
  std::vector<el::El> kids;
  if (s.at == 0) kids.push_back(el::text_input(s.x, {}).key("x"));
  for (int i = 0; i < 5; ++i) {
    kids.push_back(el::memo("input-row" + std::to_string(i), [i] {
      return el::group().key("row" + std::to_string(i)).row().h(24).child(el::text("Row").key("label"));
    }));
  }
  if (s.at == 1) kids.push_back(el::text_input(s.x, {}).key("x"));
  kids.push_back(el::group().key("button").focusable().h(20));
  return el::group().column().children(std::move(kids));
}

// The focus repair passes over memoised rows taken over unchanged when the committed list holds
// no input in them, and still finds the inputs around them: one the state marks claims the focus,
// and a focused one that goes keeps its history.
TEST(Repair, InputsAroundUnchangedMemoisedRowsAreFound) {
  for (const int at : {0, 1}) {
    MemoInputs state;
    state.at = at;
    testing::Harness<MemoInputs> h(std::move(state), memo_inputs_view);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    r.rebuild(el::tx::Tx{});
    ASSERT_GT(r.commit().commit_summary.reused, 0U) << at;
    EXPECT_NE(r.commit().apply_scratch.committed_flags & types::Node::text_editor, 0U) << at;
    test_access(r).focus().focused_path = "button";
    h.state().x.set_focused(true);
    r.rebuild(el::tx::Tx{});
    EXPECT_GT(r.commit().commit_summary.reused, 0U) << at;
    EXPECT_EQ(r.focus().focused_path, "x") << at << ": newly marked, it takes focus";
    h.state().at = -1;
    r.rebuild(el::tx::Tx{});
    EXPECT_EQ(r.focus().kept_histories.size(), 1U) << at << ": gone while focused, its history is kept";
    // A list without an input says so, and the repair passes over the rows: the input that comes
    // back, still marked, is found outside them and takes the focus again.
    EXPECT_EQ(r.commit().apply_scratch.committed_flags & types::Node::text_editor, 0U) << at;
    h.state().at = at;
    r.rebuild(el::tx::Tx{});
    EXPECT_GT(r.commit().commit_summary.reused, 0U) << at;
    EXPECT_EQ(r.focus().focused_path, "x") << at << ": back and marked, it takes focus";
    EXPECT_TRUE(r.focus().kept_histories.empty()) << at;
  }
}

TEST(Repair, ATreeThatShowsTheCaretIsBuiltOnceMoreWhenFocusMovesIt) {
  for (const bool reads_caret : {false, true}) {
    Inputs state;
    state.reads_caret = reads_caret;
    testing::Harness<Inputs> h(std::move(state), inputs_view);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    test_access(r).focus().focused_path = "button";
    h.state().x.set_focused(true);
    const std::uint64_t runs = r.commit().view_runs;
    r.rebuild(el::tx::Tx{});
    ASSERT_EQ(r.focus().focused_path, "x");
    // One build, one for the focus change, and one more only for a view that shows the caret.
    EXPECT_EQ(r.commit().view_runs - runs, reads_caret ? 3U : 2U) << reads_caret;
    EXPECT_EQ(h.state().caret_seen, reads_caret ? std::optional<std::string>("x") : std::nullopt);
    const std::uint64_t settled = r.commit().view_runs;
    r.rebuild(el::tx::Tx{});
    EXPECT_EQ(r.commit().view_runs - settled, 1U) << "a caret that stayed asks for nothing";
    // Focus leaving the inputs takes the caret away, which a view that showed it must not keep.
    test_access(r).focus().focused_path = "button";
    const std::uint64_t leaving = r.commit().view_runs;
    r.rebuild(el::tx::Tx{});
    ASSERT_EQ(r.focus().focused_path, "button");
    EXPECT_EQ(r.commit().view_runs - leaving, reads_caret ? 2U : 1U) << reads_caret;
    EXPECT_EQ(h.state().caret_seen, std::nullopt) << reads_caret;
    EXPECT_FALSE(r.focus().caret_report) << reads_caret;
  }
}

TEST(Repair, InputDragsAndThePreviousFocus) {
  struct Case {
    const char* name;
    bool show_x;
    bool hide_x;
    bool dropped;
  };
  const Case cases[] = {
      {"the input stays", true, false, false},
      {"the input vanished", false, false, true},
      {"the input is hidden", true, true, true},
  };
  for (const Case& c : cases) {
    testing::Harness<Inputs> h(Inputs{}, inputs_view);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    test_access(r).focus().input_drag = "x";
    h.state().show_x = c.show_x;
    h.state().hide_x = c.hide_x;
    r.rebuild(el::tx::Tx{});
    EXPECT_EQ(!r.focus().input_drag.has_value(), c.dropped) << c.name;
  }
  testing::Harness<Inputs> h(Inputs{}, inputs_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  test_access(r).focus().focused_path = "button";
  r.rebuild(el::tx::Tx{});
  EXPECT_EQ(r.focus().previous_focused_path, "button");
  test_access(r).pointer().press = records::Pointer::Press{"y"};
  test_access(r).focus().focused_path = std::nullopt;
  r.rebuild(el::tx::Tx{});
  EXPECT_EQ(r.focus().previous_focused_path, "button") << "a press in progress keeps the previous focus";
}

TEST(Repair, AThrowingFocusLossHandlerLeavesTheArenaAsItWas) {
  Inputs state;
  state.blur_throws = true;
  testing::Harness<Inputs> h(std::move(state), inputs_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  test_access(r).focus().focused_path = "button";
  test_access(r).arena().keys.prepare(test_access(r).arena().nodes, test_access(r).arena().arena_generation, 9);
  ASSERT_TRUE(r.arena().keys.valid_for(r.arena().nodes, r.arena().arena_generation));
  const types::Node* storage = test_access(r).arena().nodes.data();
  const std::size_t count = r.arena().nodes.size();
  h.state().y.set_focused(true);  // y claims focus: the button's focus-loss handler runs
  EXPECT_THROW(r.rebuild(el::tx::Tx{}), std::runtime_error);
  EXPECT_EQ(r.arena().nodes.data(), storage);
  EXPECT_EQ(r.arena().nodes.size(), count);
  EXPECT_TRUE(r.arena().keys.valid_for(r.arena().nodes, r.arena().arena_generation));
  EXPECT_EQ(r.first_keyed("button"), r.find_path("button"));
}

TEST(Repair, AVirtualListsFocusedRowFollowsTheFocusedPath) {
  struct Case {
    const char* name;
    std::optional<std::string> row_before;
    std::optional<std::string> focused;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"an offscreen row keeps its key", "r57", "list/r57/field", "r57"},
      {"another offscreen row takes its own key", "r3", "list/r57/field", "r57"},
      {"focus outside the list clears it", "r3", "elsewhere", std::nullopt},
      {"nothing focused clears it", "r3", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    testing::Harness<Inputs> h(Inputs{}, inputs_view);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    el::virtual_list::VirtualList list;
    std::vector<std::string> keys;
    for (int i = 0; i < 100; ++i) keys.push_back("r" + std::to_string(i));
    list.set_keys(std::move(keys), 1, false, 0.0F);
    list.focus_row = c.row_before;
    test_access(r).virtual_rows().virtual_lists.emplace_back("list", std::move(list));
    test_access(r).focus().focused_path = c.focused;
    CommitSteps::repair_after_commit(r);
    EXPECT_EQ(r.virtual_rows().virtual_lists[0].second.focus_row, c.expected) << c.name;
  }
}

// A list of 100 rows with a field each, in a viewport that shows the first few: row r57 is far
// outside its window. Its field edits `row_field`; the others edit an empty editor.
struct RowInputs {
  edit::TextEdit row_field;
  edit::TextEdit other;
};

el::El row_inputs_view(RowInputs&) {
  auto source = std::make_shared<el::virtual_rows::RowSource>();
  source->count = 100;
  source->key = [](states::States&, std::uint64_t i) { return "r" + std::to_string(i); };
  source->build = [](states::States& s, std::uint64_t i) {
    const RowInputs& state = s.get<RowInputs>();
    el::El row = el::group().h(24).child(el::text_input(i == 57 ? state.row_field : state.other, {}).key("field"));
    row.style.set_flex_shrink(0.0F);
    return row;
  };
  el::El list = el::group().key("list").column().growth({}).virtual_rows(std::move(source), 24);
  list.style.set_flex_shrink(0.0F);
  el::El viewport = el::group().key("scroller").h(100).column().scroll_y().child(std::move(list));
  return el::group().column().child(el::group().key("button").focusable().h(20)).child(std::move(viewport));
}

TEST(Repair, AFocusedRowScrolledOutKeepsFocusAndItsRowKey) {
  // The mount leaves the input of a focused row outside the window in the offscreen inputs, built
  // once; the focus and the list's focused row hold through the rebuild from the focused path.
  struct Case {
    const char* name;
    bool row_input_focused;
    std::optional<std::string> focus_after;
    std::optional<std::string> row_after;
  };
  const Case cases[] = {
      {"the offscreen input keeps focus", true, "scroller/list/r57/field", "r57"},
      {"an unfocused offscreen input does not", false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    testing::Harness<RowInputs> h(RowInputs{}, row_inputs_view);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    ASSERT_EQ(r.virtual_rows().virtual_lists.size(), 1U);
    ASSERT_LT(r.virtual_rows().virtual_lists[0].second.end(), 57U) << "r57 is not mounted";
    h.state().row_field.set_focused(c.row_input_focused);
    test_access(r).virtual_rows().virtual_lists[0].second.focus_row = "r57";
    test_access(r).focus().focused_path = "scroller/list/r57/field";
    const std::uint64_t built = r.virtual_rows().rows_built;
    r.rebuild(el::tx::Tx{});
    EXPECT_EQ(r.focus().focused_path, c.focus_after) << c.name;
    EXPECT_EQ(r.virtual_rows().virtual_lists[0].second.focus_row, c.row_after) << c.name;
    if (!c.row_input_focused) continue;
    ASSERT_EQ(r.focus().offscreen_inputs.size(), 1U) << c.name;
    EXPECT_EQ(r.focus().offscreen_inputs[0].first, "scroller/list/r57/field") << "under its full key path";
    const el::virtual_list::VirtualList& list = test_access(r).virtual_rows().virtual_lists[0].second;
    EXPECT_EQ(r.virtual_rows().rows_built - built, list.end() - list.start() + 1) << "the window's rows and the held row, once";
    // Its history lives on in the offscreen inputs, so it is not kept as the history of an input
    // that left.
    EXPECT_TRUE(r.focus().kept_histories.empty());
  }
}

// Paragraphs under unkeyed parents, whose index segments move when a spacer comes in above.
struct Paragraphs {
  bool spacer = false;
  int paragraphs = 1;
};

el::El paragraphs_view(Paragraphs& s) {
  std::vector<el::El> kids;
  if (s.spacer) kids.push_back(el::group().h(10));
  for (int i = 0; i < s.paragraphs; ++i) kids.push_back(el::group().child(el::text("hello there").key("para").selectable()));
  return el::group().column().children(std::move(kids));
}

TEST(Repair, ASelectionFollowsItsParagraphToItsNewPath) {
  struct Case {
    const char* name;
    int paragraphs;
    std::string anchor_after;
  };
  const Case cases[] = {
      {"one paragraph moved: the selection follows", 1, "#1/para"},
      {"two paragraphs match: left unresolved", 2, "#0/para"},
  };
  for (const Case& c : cases) {
    testing::Harness<Paragraphs> h(Paragraphs{}, paragraphs_view);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    test_access(r).selection().selection.anchor_path = "#0/para";
    test_access(r).selection().selection.focus_path = "#0/para";
    test_access(r).selection().selection.anchor_text = "hello";
    test_access(r).selection().selection.records = {{"#0/para", nullptr}, {"#0", nullptr}, {"", nullptr}};
    h.state().spacer = true;
    h.state().paragraphs = c.paragraphs;
    r.rebuild(el::tx::Tx{});
    EXPECT_EQ(r.selection().selection.anchor_path, c.anchor_after) << c.name;
    EXPECT_EQ(r.selection().selection.focus_path, c.anchor_after) << c.name;
    std::vector<std::string> paths;
    for (const auto& [path, record] : r.selection().selection.records) paths.push_back(path);
    const std::vector<std::string> expected =
        c.paragraphs == 1 ? std::vector<std::string>{"#1/para", "#1", ""} : std::vector<std::string>{"#0/para", "#0", ""};
    EXPECT_EQ(paths, expected) << c.name;
  }
}

// Five rows of a virtual list, each with one selectable text.
struct SpannedRows {
  std::string middle = "row 2";
  bool last_end = true;
};

el::El spanned_rows_view(SpannedRows& s) {
  std::vector<el::El> rows;
  for (int i = 0; i < 5; ++i) {
    if (i == 3 && !s.last_end) continue;
    const std::string key = "r" + std::to_string(i);
    rows.push_back(el::group().key(key).child(el::text(i == 2 ? s.middle : "row " + std::to_string(i)).key("t").selectable()));
  }
  return el::group().child(el::group().column().key("list").children(std::move(rows)));
}

TEST(Repair, ASelectionHoldsItsEndRowsUntilWhatItSpansChanges) {
  struct Case {
    const char* name;
    std::function<void(SpannedRows&, RuntimeCore&)> change;
    bool texts_kept;
    std::vector<std::string> rows_held;
  };
  const std::vector<std::string> ends{"r1", "r3"};
  const Case cases[] = {
      {"nothing changed", [](SpannedRows&, RuntimeCore&) {}, true, ends},
      {"a text between the ends changed", [](SpannedRows& s, RuntimeCore&) { s.middle = "row two"; }, false, ends},
      {"a row between the ends changed its stamp",
       [](SpannedRows&, RuntimeCore& r) { test_access(r).selection().selection.row_stamps = {{"r2", 0}}; }, false, ends},
      {"an end no longer resolves", [](SpannedRows& s, RuntimeCore&) { s.last_end = false; }, false, {}},
  };
  for (const Case& c : cases) {
    testing::Harness<SpannedRows> h(SpannedRows{}, spanned_rows_view);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    el::virtual_list::VirtualList list;
    list.set_keys({"r0", "r1", "r2", "r3", "r4"}, 1, false, 0.0F);
    list.offscreen_texts.push_back(nullptr);  // stands for a held row text
    test_access(r).virtual_rows().virtual_lists.emplace_back("list", std::move(list));
    test_access(r).selection().selection.anchor_path = "list/r1/t";
    test_access(r).selection().selection.focus_path = "list/r3/t";
    r.rebuild(el::tx::Tx{});
    ASSERT_EQ(r.virtual_rows().virtual_lists[0].second.selection_rows, ends) << c.name;
    ASSERT_EQ(r.selection().selection.anchor_text, "row 1") << c.name;
    ASSERT_EQ(r.selection().selection.focus_text, "row 3") << c.name;
    ASSERT_EQ(r.selection().selection.row_stamps.size(), 1U) << c.name << ": the row between the ends is stamped";
    c.change(h.state(), r);
    r.rebuild(el::tx::Tx{});
    EXPECT_EQ(r.virtual_rows().virtual_lists[0].second.offscreen_texts.size(), c.texts_kept ? 1U : 0U) << c.name;
    EXPECT_EQ(r.virtual_rows().virtual_lists[0].second.selection_rows, c.rows_held) << c.name;
  }
}

}  // namespace
}  // namespace kivra::runtime
