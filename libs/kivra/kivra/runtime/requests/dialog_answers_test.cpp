// File-dialog answers reach their callbacks in queue order, a callback's own dialog that answers
// at once is served in the same call, and callbacks that never stop asking are dropped after 64.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kivra/edit/keys.hpp"
#include "kivra/el/file_dialog.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/requests/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime::dialog_answers_test {
namespace {

using testing::Harness;
using testing::Recording;

action::Action answer(std::uint64_t id, std::optional<std::string> path) {
  return action::Action::make<action::Kind::file_dialog_answer>(
      action::FileDialogAnswer{action::FileDialogAnswer::Kind::scripted, std::move(path), id});
}

file_dialog::Call::Answer noting(std::string name) {
  return [name](states::States& s, RuntimeCore::DialogResult result, el::tx::Tx&) {
    s.get<Recording>().lines.push_back(name + " " + (!result ? "error" : *result ? (*result)->string() : "cancel"));
  };
}

TEST(FileDialogAnswers, AnswersQueuedBehindAKeyAreDeliveredInOrderAndTheKeyKeepsItsPlace) {
  Harness<Recording> h(Recording{}, [](Recording&) { return el::group(); });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  r.set_event_logging(true);
  test_access(r).requests().dialog_callbacks.emplace_back(1, noting("first"));
  test_access(r).requests().dialog_callbacks.emplace_back(2, noting("second"));
  r.post_action(action::Action::make<action::Kind::key_event>(
      action::KeyEventInput{std::make_shared<const edit::keys::KeyEvent>(), 0, 0}));
  r.post_action(answer(1, "/tmp/a.wav"));
  r.post_action(answer(2, std::nullopt));
  r.post_action(answer(7, "/tmp/unknown"));  // no callback waits for it: dropped silently
  RequestSteps::deliver_file_dialog_answers(r);
  EXPECT_EQ(h.state().lines, (std::vector<std::string>{"first /tmp/a.wav", "second cancel"}));
  ASSERT_EQ(r.frame().actions.size(), 1U);
  EXPECT_EQ(r.frame().actions.items()[0].action.kind(), action::Kind::key_event);
  EXPECT_EQ(std::vector<std::string>(r.tooling().event_log.end() - 2, r.tooling().event_log.end()),
            (std::vector<std::string>{"file-dialog:answer:path", "file-dialog:answer:cancel"}));
  EXPECT_TRUE(r.requests().dialog_callbacks.empty());
}

TEST(FileDialogAnswers, ACallbacksOwnDialogThatAnswersAtOnceIsServedInTheSameCall) {
  Harness<Recording> h(Recording{}, [](Recording&) { return el::group(); });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  test_access(r).requests().dialog_callbacks.emplace_back(1, [&r](states::States& s, RuntimeCore::DialogResult, el::tx::Tx&) {
    s.get<Recording>().lines.push_back("first");
    // A scripted dialog answers as soon as it is opened.
    test_access(r).requests().dialog_callbacks.emplace_back(2, noting("second"));
    r.post_action(answer(2, "/tmp/b"));
  });
  r.post_action(answer(1, "/tmp/a"));
  RequestSteps::deliver_file_dialog_answers(r);
  EXPECT_EQ(h.state().lines, (std::vector<std::string>{"first", "second /tmp/b"}));
}

TEST(FileDialogAnswers, CallbacksThatAlwaysAskAgainStopAfter64DeliveriesAndTheRestOfTheQueueStays) {
  Harness<Recording> h(Recording{}, [](Recording&) { return el::group(); });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  int runs = 0;
  std::uint64_t next = 1;
  std::function<void()> ask = [&] {
    const std::uint64_t id = next++;
    test_access(r).requests().dialog_callbacks.emplace_back(id, [&](states::States&, RuntimeCore::DialogResult, el::tx::Tx&) {
      ++runs;
      ask();
    });
    r.post_action(answer(id, std::nullopt));
  };
  r.post_action(action::Action::make<action::Kind::key_event>(
      action::KeyEventInput{std::make_shared<const edit::keys::KeyEvent>(), 0, 0}));
  ask();
  ::testing::internal::CaptureStderr();
  RequestSteps::deliver_file_dialog_answers(r);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(runs, 64);
  EXPECT_EQ(err, "kivra: file dialog callbacks kept asking for dialogs while their window went away; dropping 1\n");
  EXPECT_TRUE(r.requests().dialog_callbacks.empty()) << "the dropped callback never runs";
  ASSERT_EQ(r.frame().actions.size(), 1U);
  EXPECT_EQ(r.frame().actions.items()[0].action.kind(), action::Kind::key_event);
}

}  // namespace
}  // namespace kivra::runtime::dialog_answers_test
