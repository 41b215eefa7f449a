#include <gtest/gtest.h>

#include "kivra/el/focus.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;

struct Notes {
  int presses = 0;
};

el::El notes_window(Notes& s) {
  std::vector<el::El> rows;
  for (int i = 0; i < 50; ++i) rows.push_back(el::text("Row " + std::to_string(i)).key("row-" + std::to_string(i)));
  return el::group()
      .column()
      .child(el::text("Presses " + std::to_string(s.presses)).key("count"))
      .child(el::text("Save").key("save").on_press(el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
          [](states::States& st, el::tx::Tx& tx) {
            ++st.get<Notes>().presses;
            tx.wake_after(std::chrono::milliseconds(250));
          })))
      .child(el::text("Field").key("field").focusable())
      .child(el::group().key("list").column().children(std::move(rows)));
}

// What one run of the road shows after each frame.
std::vector<std::string> run_road() {
  Harness<Notes> h(Notes{}, notes_window);
  std::vector<std::string> frames;
  const auto snapshot = [&] {
    const RuntimeCore& r = h.runtime();
    std::string line = "reasons=" + std::to_string(r.frame().reasons) + " commits=" + std::to_string(r.arena().commit_count) + " wakes=";
    for (const double w : r.clock().wakes) line += std::to_string(w) + ",";
    line += " log=";
    for (const std::string& l : r.tooling().event_log) line += l + ";";
    frames.push_back(line + "\n" + h.arena_text());
  };
  h.runtime().window_focus_changed(true);
  h.advance(1.0 / 60.0);
  snapshot();
  h.runtime().post_action(action::Action::make<action::Kind::press>(action::Target{"save"}));
  h.advance(1.0 / 60.0);
  snapshot();
  // A physical Return press without modifiers.
  h.runtime().queue_physical_input(
      input::physical_input::PhysicalInput::key(input::physical_input::code::enter, true, {}));
  h.advance(1.0 / 60.0);
  snapshot();
  EXPECT_EQ(h.state().presses, 1);
  return frames;
}

TEST(Road, FocusPressAndKeyGiveTheSameFramesOnEveryRun) {
  const auto first = run_road();
  ASSERT_EQ(first.size(), 3U);
  EXPECT_NE(first[1].find("log=press save;"), std::string::npos) << first[1];
  EXPECT_NE(first[1].find("count key=count id=2"), std::string::npos) << "the count keeps its id";
  EXPECT_NE(first[1].find("wakes=0.283333"), std::string::npos) << "the press asked for a wake 250 ms on";
  EXPECT_NE(first[2].find("list/row-49 key=row-49"), std::string::npos);
  EXPECT_EQ(run_road(), first);
}

}  // namespace
}  // namespace kivra::runtime
