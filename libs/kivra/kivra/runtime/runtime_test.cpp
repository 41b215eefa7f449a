#include "kivra/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include "kivra/el/handler_set.hpp"
#include "kivra/input/physical_input.hpp"
#include "kivra/recorder/shared.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/testing/runtime_access.hpp"
#include "support/temp_dir.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;

el::El plain_view(Recording&) { return el::group(); }

std::vector<action::Kind> kinds(const action::ActionQueue& queue) {
  std::vector<action::Kind> out;
  for (const action::Queued& q : queue.items()) out.push_back(q.action.kind());
  return out;
}

TEST(RuntimeConstruction, ANewRuntimeStartsEmptyAndNeedsABuild) {
  support::TempDir dir;
  recorder::headless_reset();
  auto recording = recorder::start(dir.path() / "r.wav", 100, recorder::HeadlessInput::Silence{}, std::nullopt, true);
  recorder::headless_frame(1.0);
  ASSERT_EQ(recording->state.elapsed, 1.0);
  Harness<Recording> first(Recording{}, plain_view);
  recorder::headless_frame(0.5);
  EXPECT_EQ(recording->state.elapsed, 1.5) << "creating a runtime re-anchors the recorders at time 0";
  recording.reset();
  Harness<Recording> second(Recording{}, plain_view);
  EXPECT_EQ(second.runtime().window().scroll_bar_host_id, first.runtime().window().scroll_bar_host_id + 1);

  const RuntimeCore& r = first.runtime();
  EXPECT_TRUE(r.frame().needs_rebuild);
  EXPECT_EQ(r.arena().commit_count, 0U);
  EXPECT_TRUE(r.tooling().event_log.empty());
  EXPECT_TRUE(r.clock().wakes.empty());
  EXPECT_TRUE(r.frame().actions.empty());
  EXPECT_TRUE(r.flight().flights.empty());
  EXPECT_TRUE(r.commit().matched.empty());
  EXPECT_FALSE(r.window().window_focus.has_value());
  EXPECT_EQ(r.window().accent_colors[1], (color::Color{0.003035F, 0.23074F, 1.0F, 1.0F}));
}

TEST(RuntimeFocus, TheFirstReportEitherWayIsAChange) {
  for (const bool focused : {true, false}) {
    Harness<Recording> h(Recording{}, plain_view);
    int hook_runs = 0;
    test_access(h.runtime()).window().window_focus_hook = [&](states::States&, bool, el::tx::Tx&) { ++hook_runs; };
    h.runtime().window_focus_changed(focused);
    EXPECT_EQ(hook_runs, 1) << focused;
    ASSERT_FALSE(h.runtime().frame().actions.empty());
    EXPECT_EQ(h.runtime().frame().actions.items()[0].action.kind(), action::Kind::window_focus);
  }
}

TEST(RuntimeFocus, RepeatedReportsRunTheHookOnceAndReleaseModifiersOnce) {
  Harness<Recording> h(Recording{}, plain_view);
  RuntimeCore& r = h.runtime();
  int hook_runs = 0;
  test_access(r).window().window_focus_hook = [&](states::States&, bool, el::tx::Tx&) { ++hook_runs; };
  r.window_focus_changed(true);
  r.window_focus_changed(true);
  EXPECT_EQ(hook_runs, 1);
  EXPECT_EQ(kinds(r.frame().actions), (std::vector<action::Kind>{action::Kind::window_focus}));

  test_access(r).frame().actions.take();
  test_access(r).hover().delayed_on = {"list/a", "list/b"};
  const std::uint64_t clears = r.pointer().click_clears;
  r.window_focus_changed(false);
  r.window_focus_changed(false);
  std::size_t releases = 0;
  for (const action::Queued& q : r.frame().actions.items()) {
    if (q.action.kind() == action::Kind::key_input) {
      ++releases;
      EXPECT_EQ(q.action.get<action::Kind::key_input>().input, input::physical_input::PhysicalInput::reset());
    }
  }
  EXPECT_EQ(releases, 1U) << "two blurs release the modifiers once";
  EXPECT_EQ(r.pointer().click_clears, clears + 3) << "but clear click tracking each time, and the cancelled pointer once";
  // The first blur cancels the pointer, which reports the delayed hover-ons of elements that are
  // gone off before the focus report.
  EXPECT_EQ(kinds(r.frame().actions), (std::vector<action::Kind>{action::Kind::hover_change, action::Kind::hover_change,
                                                        action::Kind::window_focus, action::Kind::key_input}));
  EXPECT_TRUE(r.hover().hover_on_hold);
}

TEST(RuntimeKeys, EscapeDuringAnElementDragEndsTheDragAndQueuesNoKey) {
  namespace pi = input::physical_input;
  Harness<Recording> h(Recording{}, plain_view);
  RuntimeCore& r = h.runtime();
  test_access(r).pointer().dragged_path = "list/#1";
  const auto escape_down = pi::PhysicalInput::key(pi::code::escape, true, {});
  const auto event = std::make_shared<const edit::keys::KeyEvent>();
  r.queue_physical_key(escape_down, event, 0, std::nullopt);
  EXPECT_FALSE(r.pointer().dragged_path);
  EXPECT_EQ(kinds(r.frame().actions), (std::vector<action::Kind>{action::Kind::drag})) << "only the cancelled drag end";
  EXPECT_TRUE(r.frame().actions.items()[0].action.get<action::Kind::drag>().flag == 1);

  test_access(r).frame().actions.take();
  r.queue_physical_key(escape_down, event, 0, std::nullopt);
  EXPECT_EQ(kinds(r.frame().actions), (std::vector<action::Kind>{action::Kind::key_input})) << "without a drag it is a key";
}

TEST(RuntimeKeys, AModifierReportSetsTheModifierStateAndQueuesOnePhysicalInput) {
  namespace pi = input::physical_input;
  Harness<Recording> h(Recording{}, plain_view);
  RuntimeCore& r = h.runtime();
  test_access(r).frame().needs_rebuild = false;
  r.queue_physical_input(pi::PhysicalInput::modifiers({.shift = true}));
  EXPECT_TRUE(r.keys().shift_held);
  EXPECT_TRUE(r.keys().modifiers.shift);
  r.queue_physical_input(pi::PhysicalInput::reset());
  EXPECT_EQ(kinds(r.frame().actions), (std::vector<action::Kind>{action::Kind::key_input, action::Kind::key_input}));
  EXPECT_FALSE(r.keys().modifiers.shift) << "a reset clears them";
}

TEST(RuntimeEntryPoints, QuietEntryPointsChangeNothing) {
  Harness<Recording> h(Recording{}, plain_view);
  RuntimeCore& r = h.runtime();
  test_access(r).frame().needs_rebuild = false;

  r.file_drag_left();
  EXPECT_TRUE(r.frame().actions.empty()) << "no file drag hovers";
  r.set_accent_colors(r.window().accent_colors);
  EXPECT_FALSE(r.frame().needs_rebuild) << "the stored accents change nothing";
  const auto answered = r.answer_file_dialog(std::string("/tmp/a"));
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().message, "no file dialog is open");
  EXPECT_TRUE(r.frame().actions.empty());

  auto accents = r.window().accent_colors;
  accents[3].a = 0.25F;
  r.set_accent_colors(accents);
  EXPECT_TRUE(r.frame().needs_rebuild);

  test_access(r).file_drag().file_drag_hovering = true;
  r.file_drag_left();
  ASSERT_EQ(kinds(r.frame().actions), (std::vector<action::Kind>{action::Kind::file_drag}));
  EXPECT_EQ(r.frame().actions.items()[0].action.get<action::Kind::file_drag>().phase, 3);
}

TEST(RuntimeEntryPoints, FileDialogRequestsArePresentedOnceAndAnsweredWithTheirId) {
  Harness<Recording> h(Recording{}, plain_view);
  RuntimeCore& r = h.runtime();
  EXPECT_FALSE(r.pending_file_dialog_json());
  test_access(r).requests().file_dialog = FileDialogRequest{7, {}, false};
  test_access(r).requests().file_dialog->request.title = "Import";
  EXPECT_EQ((*r.pending_file_dialog_json())["title"], "Import");
  EXPECT_EQ((*r.pending_file_dialog_json())["kind"], "open");
  ASSERT_TRUE(r.take_file_dialog_request());
  EXPECT_FALSE(r.take_file_dialog_request()) << "presented only once";
  r.push_action("/home/a.wav");
  ASSERT_EQ(r.frame().actions.size(), 1U);
  const auto& answer = test_access(r).frame().actions.items()[0].action.get<action::Kind::file_dialog_answer>();
  EXPECT_EQ(answer.request, 7U);
  EXPECT_EQ(answer.answer, "/home/a.wav");
  EXPECT_FALSE(r.requests().file_dialog) << "the answered request is closed";

  r.push_action("/home/b.wav");
  EXPECT_EQ(r.frame().actions.size(), 1U) << "nothing is presented any more";

  // A result for a request that a newer one replaced keeps its own id.
  test_access(r).requests().file_dialog = FileDialogRequest{8, {}, false};
  ASSERT_TRUE(r.take_file_dialog_request());
  test_access(r).requests().file_dialog = FileDialogRequest{9, {}, false};
  r.push_action("/home/c.wav");
  EXPECT_EQ(r.frame().actions.items()[1].action.get<action::Kind::file_dialog_answer>().request, 8U);
  EXPECT_TRUE(r.requests().file_dialog) << "the newer request stays open";
  EXPECT_TRUE(r.answer_file_dialog(std::nullopt));
  EXPECT_EQ(r.frame().actions.items()[2].action.get<action::Kind::file_dialog_answer>().request, 9U);
}

TEST(RuntimeEntryPoints, DrainInboxQueuesMessagesAsKind36AndAnswersTheOldFlag) {
  Harness<Recording> h(Recording{}, plain_view);
  auto [sender, receiver] = base::unbounded_channel<InboxItem>();
  Inbox inbox{std::move(receiver), std::make_shared<std::atomic<bool>>(true)};
  ASSERT_TRUE(sender.send(action::AppMessage{std::make_shared<int>(5)}));
  ASSERT_TRUE(sender.send(action::Action::make<action::Kind::press>(action::Target{"save"})));
  EXPECT_TRUE(h.runtime().drain_inbox(inbox));
  EXPECT_FALSE(inbox.signalled->load());
  EXPECT_EQ(kinds(h.runtime().frame().actions), (std::vector<action::Kind>{action::Kind::app_message, action::Kind::press}));
  EXPECT_FALSE(h.runtime().drain_inbox(inbox)) << "the flag was cleared";
}

TEST(RuntimeTransactions, OnlyAStateChangeOrARequestAsksForARebuild) {
  Harness<Recording> h(Recording{}, plain_view);
  RuntimeCore& r = h.runtime();
  test_access(r).frame().needs_rebuild = false;
  EXPECT_FALSE(r.run_with_tx([](states::States&, el::tx::Tx&) { return false; }));
  EXPECT_FALSE(r.frame().needs_rebuild);
  EXPECT_FALSE(r.run_with_tx([](states::States&, el::tx::Tx& tx) {
    tx.wake_after(std::chrono::milliseconds(5));
    return false;
  })) << "a wake delay is no view change";
  EXPECT_EQ(r.frame().pending.wakes.size(), 1U) << "but it reaches the pending transaction";
  EXPECT_TRUE(r.run_with_tx([](states::States&, el::tx::Tx& tx) {
    tx.title = "Notes";
    return false;
  }));
  EXPECT_FALSE(r.frame().needs_rebuild) << "only the closure's own answer marks the state";
  EXPECT_EQ(r.window().title.text, "Notes");
  EXPECT_TRUE(r.window().title.changed);
  EXPECT_TRUE(r.run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<Recording>().lines.push_back("changed");
    return true;
  }));
  EXPECT_TRUE(r.frame().needs_rebuild);
  EXPECT_EQ(h.state().lines, (std::vector<std::string>{"changed"}));
}

TEST(RuntimeEventLog, LinesAreKeptOnlyWhileLoggingIsOnButTheTraceGetsThemAnyway) {
  Harness<Recording> h(Recording{}, plain_view);
  RuntimeCore& r = h.runtime();
  r.set_event_logging(false);
  const support::TempDir dir;
  test_access(r).motion().scene.set_trace(*kivra_motion::trace::MotionTrace::create(dir.path() / "motion.jsonl", {}));
  r.log_event("press save");
  EXPECT_TRUE(r.tooling().event_log.empty());
  EXPECT_EQ(r.motion().scene.trace->notes, (std::vector<std::string>{"press save"}));
  r.set_event_logging(true);
  r.log_event("key Enter");
  EXPECT_EQ(r.tooling().event_log, (std::vector<std::string>{"key Enter"}));
}

}  // namespace
}  // namespace kivra::runtime
