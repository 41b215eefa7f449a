#include "kivra/runtime/actions/action.hpp"

#include <gtest/gtest.h>

#include "kivra/el/tx.hpp"
#include "kivra/input/time.hpp"

namespace kivra::runtime::action {
namespace {

Queued start(std::string path) { return Queued{Action::make<Kind::drag_start>(Target{std::move(path)}), std::nullopt}; }
Queued key() { return Queued{Action::make<Kind::key_input>(KeyInput{}), std::nullopt}; }

// "start a", "end b", "key": the queue as the frame step will run it.
std::vector<std::string> described(const std::vector<Queued>& queue) {
  std::vector<std::string> out;
  for (const Queued& q : queue) {
    switch (q.action.kind()) {
      case Kind::drag_start:
        out.push_back("start " + q.action.get<Kind::drag_start>().path);
        break;
      case Kind::drag_end:
        out.push_back("end " + q.action.get<Kind::drag_end>().path);
        break;
      case Kind::key_input:
        out.push_back("key");
        break;
      default:
        out.push_back("other");
    }
  }
  return out;
}

TEST(OrderDragEnds, EndsGoBeforeALaterStartAndTheRestAfterEverything) {
  struct Case {
    const char* name;
    std::uint32_t open;
    std::vector<std::string> queue;  // "start x", "end x" or "key"
    std::vector<std::string> ends;
    std::vector<std::string> expected;
    std::uint32_t open_after;
  };
  const Case cases[] = {
      {"empty queue, no ends", 0, {}, {}, {}, 0},
      {"two starts without ends", 0, {"start a", "start b"}, {}, {"start a", "start b"}, 2},
      {"one open, a start and its end", 1, {"start b"}, {"a"}, {"end a", "start b"}, 1},
      {"two open, one end", 2, {"start c"}, {"a"}, {"end a", "start c"}, 2},
      {"no start: ends go last", 0, {"key"}, {"a", "b"}, {"key", "end a", "end b"}, 0},
      {"a queued end never goes below zero", 0, {"end a"}, {}, {"end a"}, 0},
  };
  for (const Case& c : cases) {
    std::vector<Queued> queue;
    for (const std::string& q : c.queue) {
      if (q == "key") {
        queue.push_back(key());
      } else if (q.starts_with("start ")) {
        queue.push_back(start(q.substr(6)));
      } else {
        queue.push_back(Queued{Action::make<Kind::drag_end>(DragEnd{q.substr(4), {}}), std::nullopt});
      }
    }
    std::vector<DragOutEnd> ends;
    for (const std::string& e : c.ends) ends.push_back(DragOutEnd{e, {}});
    std::uint32_t open = c.open;
    const auto out = order_drag_ends(std::move(queue), std::move(ends), open);
    EXPECT_EQ(described(out), c.expected) << c.name;
    EXPECT_EQ(open, c.open_after) << c.name;
    for (const Queued& q : out) {
      if (q.action.kind() == Kind::drag_end) {
        EXPECT_FALSE(q.input_time) << c.name << ": a made-up end has no input time";
      }
    }
  }
}

TEST(ActionQueue, PushStampsTheInputTimeAndTheOtherOperationsKeepOrder) {
  ActionQueue queue;
  const auto t = std::chrono::steady_clock::time_point(std::chrono::seconds(5));
  {
    const input::time::Scope during(t);
    queue.push(Action::make<Kind::press>(Target{"during"}));
  }
  queue.push(Action::make<Kind::press>(Target{"after"}));
  EXPECT_EQ(queue.items()[0].input_time, t);
  EXPECT_FALSE(queue.items()[1].input_time) << "outside an input-time scope there is none";

  std::vector<Queued> front;
  front.push_back(Queued{Action::make<Kind::press>(Target{"first"}), t});
  front.push_back(Queued{Action::make<Kind::press>(Target{"second"}), std::nullopt});
  queue.prepend(std::move(front));
  queue.push_queued(Queued{Action::make<Kind::press>(Target{"back"}), t});
  std::vector<std::string> order;
  for (const Queued& q : queue.items()) order.push_back(q.action.get<Kind::press>().path);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "during", "after", "back"}));
  EXPECT_EQ(queue.items().back().input_time, t) << "push_queued keeps the record's own time";

  EXPECT_EQ(queue.remove(2).action.get<Kind::press>().path, "during");
  EXPECT_EQ(queue.size(), 4U);
}

TEST(ActionQueueDeathTest, RemovingPastTheEndStopsTheProgram) {
  ActionQueue queue;
  queue.push(Action::make<Kind::press>(Target{"only"}));
  EXPECT_DEATH(queue.remove(1), "past the end");
}

TEST(ActionRoles, BarriersQuietKindsAndNamesComeFromTheTable) {
  std::vector<std::size_t> barriers;
  std::vector<std::size_t> quiet;
  for (std::size_t k = 0; k < kind_count; ++k) {
    if (roles_table[k].barrier) barriers.push_back(k);
    if (roles_table[k].quiet == Quiet::yes) quiet.push_back(k);
  }
  EXPECT_EQ(barriers, (std::vector<std::size_t>{1, 24, 25, 26, 29, 30}));
  EXPECT_EQ(quiet, (std::vector<std::size_t>{11, 12, 13}));
  EXPECT_EQ(kind_count, 37U) << "36 kinds of input and the application message";
  EXPECT_EQ(roles_table[15].interaction, "on_press");
  EXPECT_EQ(roles_table[1].edit_interaction, "key_edit");

  // Kind 14 is quiet only while its moved-alone byte is clear.
  EXPECT_TRUE(Action::make<Kind::resting_box>(RestingBox{"a", {}, 0}).quiet());
  EXPECT_FALSE(Action::make<Kind::resting_box>(RestingBox{"a", {}, 1}).quiet());
  EXPECT_TRUE(Action::make<Kind::layout_watch>(BoxWatch{}).quiet());
  EXPECT_EQ(Action::make<Kind::app_message>(AppMessage{}).kind(), Kind::app_message);
  EXPECT_EQ(static_cast<int>(Kind::app_message), 36);
  EXPECT_EQ(static_cast<int>(Kind::file_dialog_answer), 32);
}

TEST(Merge, ListsAppendSinglesTakeTheLaterValueAndCloseTakesTheLarger) {
  using std::chrono::milliseconds;
  {
    el::tx::Tx into;
    into.wake_after(milliseconds(1));
    into.wake_after(milliseconds(2));
    el::tx::Tx from;
    for (int i = 3; i <= 5; ++i) from.wake_after(milliseconds(i));
    action::merge(into, std::move(from));
    EXPECT_EQ(into.wakes, (std::vector<std::chrono::nanoseconds>{milliseconds(1), milliseconds(2), milliseconds(3),
                                                                 milliseconds(4), milliseconds(5)}));
  }
  {
    el::tx::Tx into;
    into.title = "first";
    action::merge(into, el::tx::Tx{});
    EXPECT_EQ(into.title, "first") << "a merge without a title keeps it";
    el::tx::Tx later;
    later.title = "second";
    action::merge(into, std::move(later));
    EXPECT_EQ(into.title, "second");
  }
  struct CloseCase {
    std::optional<bool> into;
    std::optional<bool> from;
    std::optional<bool> expected;
  };
  const CloseCase closes[] = {{false, true, true}, {true, false, true}, {std::nullopt, false, false}};
  for (const CloseCase& c : closes) {
    el::tx::Tx into;
    into.close = c.into;
    el::tx::Tx from;
    from.close = c.from;
    action::merge(into, std::move(from));
    EXPECT_EQ(into.close, c.expected);
  }
}

}  // namespace
}  // namespace kivra::runtime::action
