// The clipboard hand-off in the harness: what a turn asks reaches the runtime's in-memory
// clipboard in its fixed order, and the answers come back as actions that reach the callback or
// the paste handler with the next dispatch.

#include <gtest/gtest.h>

#include "kivra/el/handler_set.hpp"
#include "kivra/platform/clipboard_worker.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/window/clipboard_flush.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using clipboard::ClipboardContent;
using testing::Harness;

struct Board {
  std::vector<std::string> got;
};

el::El board_window(Board&) {
  el::El root = el::group().column().child(el::text("Board").key("board"));
  make_mut(root.handlers).rare_mut().on_paste = el::handler_kinds::handler<bool(states::States&, const ClipboardContent&, el::tx::Tx&)>(
      [](states::States& s, const ClipboardContent& content, el::tx::Tx&) {
        s.get<Board>().got.push_back("paste " + std::string(content.text.view()));
        return true;
      });
  return root;
}

el::tx::ClipboardRead recording(std::string name) {
  return el::tx::ClipboardRead([name](states::States& s, ClipboardContent content, el::tx::Tx&) {
    s.get<Board>().got.push_back(name + " " + std::string(content.text.view()));
  });
}

bool turn(Harness<Board>& h, std::function<void(el::tx::Tx&)> body) {
  return h.runtime().run_with_tx([body = std::move(body)](states::States&, el::tx::Tx& tx) {
    body(tx);
    return false;
  });
}

TEST(ClipboardHandoff, ATurnsRequestsReachTheMemoryClipboardInTheirFixedOrder) {
  Harness<Board> h(Board{}, board_window);
  h.advance(1.0 / 60.0);
  const clipboard::MemoryClipboard& memory = h.clipboard();
  const std::uint64_t before = memory.generation();
  turn(h, [](el::tx::Tx& tx) {
    tx.copy_text("first");
    tx.copy_text("second");
  });
  EXPECT_EQ(h.clipboard_text(), "second");
  EXPECT_EQ(memory.generation(), before + 1) << "two copies of one turn write only the second";

  // A clear and a copy of one turn: the clear goes first, so it withdraws the expiring write
  // still held (which a later clear would find replaced) and the copy stays.
  auto [expiring, slot] = clipboard::ClipboardWrite::tracked(ClipboardContent::from_text("secret"), std::chrono::seconds(60));
  turn(h, [&expiring](el::tx::Tx& tx) { tx.copy(std::move(expiring)); });
  EXPECT_EQ(h.clipboard_text(), "secret");
  turn(h, [](el::tx::Tx& tx) {
    tx.copy_text("kept");
    tx.clipboard_clear = true;
  });
  EXPECT_EQ(h.clipboard_text(), "kept");
  EXPECT_EQ(slot->state().kind, clipboard::WriteState::Kind::Cleared);
  turn(h, [](el::tx::Tx& tx) { tx.clipboard_clear = true; });
  EXPECT_EQ(h.clipboard_text(), "kept") << "a clear withdraws only an expiring write";

  // Reads are answered before the turn's service returns, after the paste, in order; their
  // actions run with the next dispatch.
  memory.replace_from_outside(ClipboardContent::from_text("outside"));
  turn(h, [](el::tx::Tx& tx) {
    tx.read_clipboard(recording("one"));
    tx.read_clipboard(recording("two"));
    tx.paste_request = true;
  });
  const auto& queued = test_access(h.runtime()).frame().actions.items();
  ASSERT_EQ(queued.size(), 3U);
  EXPECT_EQ(queued[0].action.kind(), action::Kind::paste);
  EXPECT_EQ(queued[0].action.get<action::Kind::paste>().accepts, 2) << "the window's root takes pastes";
  EXPECT_EQ(queued[1].action.get<action::Kind::clipboard_read>().id, 1U);
  EXPECT_EQ(queued[2].action.get<action::Kind::clipboard_read>().id, 2U);
  EXPECT_TRUE(h.state().got.empty());
  h.advance(1.0 / 60.0);
  EXPECT_EQ(h.state().got, (std::vector<std::string>{"paste outside", "one outside", "two outside"}));
  EXPECT_TRUE(h.runtime().requests().read_callbacks.empty());

  // An answer whose callback is gone is dropped.
  h.runtime().post_action(action::Action::make<action::Kind::clipboard_read>(
      action::ClipboardRead{1, std::make_shared<const ClipboardContent>(ClipboardContent::from_text("late"))}));
  h.advance(1.0 / 60.0);
  EXPECT_EQ(h.state().got.size(), 3U);
}

TEST(ClipboardHandoff, PasteIntoFocusAnswersOnTheClientsChannelAndWakesIt) {
  Harness<Board> h(Board{}, board_window);
  h.advance(1.0 / 60.0);
  h.clipboard().replace_from_outside(ClipboardContent::from_text("pasted"));
  clipboard::Client client;
  int wakes = 0;
  client.connect([&] { ++wakes; });
  window::paste_into_focus(client, h.runtime());
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(h.runtime().take_clipboard_answers(client));
  EXPECT_FALSE(h.runtime().take_clipboard_answers(client)) << "nothing new came";
  h.advance(1.0 / 60.0);
  EXPECT_EQ(h.state().got, std::vector<std::string>{"paste pasted"});
  client.changed->store(true);
  EXPECT_TRUE(h.runtime().take_clipboard_answers(client)) << "a settled write's report runs a frame";
  EXPECT_FALSE(client.changed->load());
}

TEST(ClipboardHandoff, WithoutAMemoryClipboardAClearAloneStartsNoWorker) {
  Harness<Board> h(Board{}, board_window);
  RuntimeCore& r = h.runtime();
  test_access(r).requests().memory_clipboard.reset();
  turn(h, [](el::tx::Tx& tx) {
    tx.clipboard_clear = true;
    tx.read_clipboard(recording("read"));
  });
  EXPECT_TRUE(r.requests().clear_requested);
  EXPECT_EQ(r.requests().queued_reads, std::vector<std::uint64_t>{1});
  test_access(r).requests().queued_reads.clear();  // a read would start the worker
  clipboard::Client client;
  window::flush_clipboard(client, r);
  EXPECT_FALSE(r.requests().clear_requested);
  EXPECT_FALSE(clipboard::native::worker_started()) << "a clear alone posts nothing";
}

}  // namespace
}  // namespace kivra::runtime
