#include "kivra/el/tx.hpp"

#include <gtest/gtest.h>

#include "kivra/el/file_dialog.hpp"

namespace kivra::el::tx {
namespace {

TEST(Tx, ANewTransactionAsksForNothing) {
  const Tx tx;
  EXPECT_TRUE(tx.wakes.empty() && tx.actions.empty() && tx.playground_requests.empty() && tx.popup_menus.empty() &&
              tx.file_dialogs.empty() && tx.reveals.empty() && tx.pages.empty() && tx.scrolls.empty() &&
              tx.keeps.empty() && tx.urls.empty() && tx.deferred.empty());
  EXPECT_FALSE(tx.title || tx.clipboard_write || tx.hold_request || tx.on_top || tx.click_through ||
               tx.font_choice || tx.rewind_tape || tx.caret_style || tx.key_answer || tx.shared_request ||
               tx.level_request.level);
  EXPECT_EQ(tx.close_request(), CloseRequest::none);
  EXPECT_FALSE(tx.instant);
  EXPECT_EQ(tx.physical_key, 255);
  EXPECT_FALSE(tx.asked_for_work());
}

TEST(Tx, CloseRequestsAreOrdered) {
  struct Row {
    const char* name;
    void (*ask)(Tx&);
    std::optional<bool> close;
  };
  const Row rows[] = {
      {"close_window gives 0", [](Tx& tx) { tx.close_window(); }, false},
      {"close_window leaves a pending 1",
       [](Tx& tx) {
         tx.quit_app();
         tx.close_window();
       },
       true},
      {"quit after close gives 1",
       [](Tx& tx) {
         tx.close_window();
         tx.quit_app();
       },
       true},
  };
  for (const Row& row : rows) {
    Tx tx;
    row.ask(tx);
    EXPECT_EQ(tx.close, row.close) << row.name;
  }
}

TEST(Tx, PlaygroundCallsQueueInCallOrder) {
  Tx tx;
  tx.open_playground();
  tx.open_playground_at("hud", "recording");
  tx.close_playground();
  tx.toggle_playground();
  tx.replay_playground();
  using playground::Request;
  const std::vector<Request> expected{{Request::Open, "", std::nullopt},
                                      {Request::OpenAt, "hud", "recording"},
                                      {Request::Close, "", std::nullopt},
                                      {Request::Toggle, "", std::nullopt},
                                      {Request::Replay, "", std::nullopt}};
  EXPECT_EQ(tx.playground_requests, expected);
  EXPECT_EQ(static_cast<int>(tx.playground_requests[4].kind), 5);
}

TEST(Tx, WithdrawResetsFlagsAndRequestsAndKeepsLists) {
  Tx tx;
  tx.changed = tx.changed_layout = tx.changed_visual = true;
  tx.title = "Notes";
  tx.copy_text("a");
  tx.close_window();
  tx.key_answer = true;
  tx.wake_after(std::chrono::milliseconds(300));
  tx.keeps.push_back("row-1");
  tx.instant = true;
  tx.withdraw();
  EXPECT_FALSE(tx.changed || tx.changed_layout || tx.changed_visual);
  EXPECT_FALSE(tx.title || tx.clipboard_write || tx.key_answer);
  EXPECT_EQ(tx.close_request(), CloseRequest::none);
  EXPECT_EQ(tx.wakes.size(), 1U);
  EXPECT_EQ(tx.keeps.size(), 1U);
  EXPECT_TRUE(tx.instant) << "request flags are not withdrawn";
}

TEST(Tx, MergeFollowsEachFieldsRule) {
  Tx into;
  into.wake_after(std::chrono::nanoseconds(1));
  into.wake_after(std::chrono::nanoseconds(2));
  into.title = "first";
  into.on_top = true;
  into.close_window();
  into.selection = nullptr;
  into.physical_key = 7;
  Tx from;
  for (int i = 3; i <= 5; ++i) from.wake_after(std::chrono::nanoseconds(i));
  from.quit_app();
  from.focus_request = true;
  from.physical_key = 9;
  from.font_choice = FontChoice{{"Inter"}, {}};
  merge(into, std::move(from));
  EXPECT_EQ(into.wakes, (std::vector<std::chrono::nanoseconds>{std::chrono::nanoseconds(1), std::chrono::nanoseconds(2),
                                                                std::chrono::nanoseconds(3), std::chrono::nanoseconds(4),
                                                                std::chrono::nanoseconds(5)}));
  EXPECT_EQ(into.title, "first") << "a turn without a title keeps the earlier one";
  EXPECT_EQ(into.on_top, true);
  EXPECT_EQ(into.close, true);
  EXPECT_TRUE(into.focus_request);
  EXPECT_EQ(into.physical_key, 7) << "what a turn only reads never merges";
  ASSERT_TRUE(into.font_choice);
  EXPECT_EQ(into.font_choice->sans, std::vector<std::string>{"Inter"});

  Tx later;
  later.title = "second";
  later.close_window();
  merge(into, std::move(later));
  EXPECT_EQ(into.title, "second");
  EXPECT_EQ(into.close, true) << "1 then 0 leaves 1";
}

TEST(Tx, MarkersAreKeptOnlyWhenCollected) {
  Tx tx;
  tx.mark("dropped");
  tx.collect_markers = true;
  tx.mark("kept");
  EXPECT_EQ(tx.markers, std::vector<std::string>{"kept"});
}

TEST(Tx, AFileDialogCallGivesItsRequestOnce) {
  file_dialog::DialogRequest request;
  request.kind = file_dialog::DialogKind::Save;
  request.title = "Export";
  auto call = std::make_shared<file_dialog::Call>(std::move(request), [](auto&, auto, auto&) {});
  Tx tx;
  tx.open_file_dialog(call);
  EXPECT_TRUE(tx.file_dialog_pending());
  EXPECT_TRUE(tx.asked_for_work());
  auto first = tx.file_dialogs.front()->take();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->request.title, "Export");
  EXPECT_EQ(file_dialog::kind_name(first->request.kind), "Save");
  EXPECT_FALSE(call->take());
  EXPECT_FALSE(call->pending());
}

}  // namespace
}  // namespace kivra::el::tx
