#include "paste/consent_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace tavrin::paste {
namespace {

using namespace std::chrono_literals;

// A desktop whose dialog stays open until the test answers it, and what the queue did.
struct Dialog {
  std::promise<std::optional<std::string>> answer;
  std::shared_future<std::optional<std::string>> said = answer.get_future().share();
  std::mutex mutex;
  std::vector<std::string> done;  // "pasted TEXT", "left TEXT", then each answer as "ok TEXT" or "failed TEXT: WHY"
  int asks = 0;

  ConsentQueue::Seams seams() {
    return {[this] {
              {
                std::lock_guard lock(mutex);
                ++asks;
              }
              return said.get();
            },
            [this](std::string_view text) -> base::Result<void> {
              note("pasted " + std::string(text));
              return {};
            },
            [this](std::string_view text) -> base::Result<void> {
              note("left " + std::string(text));
              return {};
            }};
  }
  ConsentQueue::Answered answered() {
    return [this](const std::string& text, const base::Result<void>& pasted) {
      note(pasted ? "ok " + text : "failed " + text + ": " + pasted.error().alternate());
    };
  }
  void note(std::string line) {
    std::lock_guard lock(mutex);
    done.push_back(std::move(line));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex);
    return done;
  }
  bool ends_with(std::size_t count) {
    for (int i = 0; i < 3000; ++i) {
      if (lines().size() >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

// While the dialog is open nothing waits on it: the texts queue and nothing is pasted. Once the
// user allows it, every text goes out in order, and one queued later goes out at once.
TEST(ConsentQueue, TextsWaitWhileTheDialogIsOpenAndGoOutInOrderOnceAllowed) {
  Dialog dialog;
  ConsentQueue queue(dialog.seams());
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(queue.await(50ms), ConsentAnswer::pending);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "the open dialog holds no caller";
  queue.queue("first", dialog.answered());
  EXPECT_EQ(queue.await(0ms), ConsentAnswer::pending);
  queue.queue("second", dialog.answered());
  EXPECT_EQ(queue.waiting(), 2u);
  EXPECT_TRUE(dialog.lines().empty());

  dialog.answer.set_value(std::nullopt);
  EXPECT_EQ(queue.await(30s), ConsentAnswer::granted);
  ASSERT_TRUE(dialog.ends_with(4));
  EXPECT_EQ(dialog.lines(), (std::vector<std::string>{"pasted first", "ok first", "pasted second", "ok second"}));
  queue.queue("late", dialog.answered());
  ASSERT_TRUE(dialog.ends_with(6));
  EXPECT_EQ(dialog.lines()[5], "ok late");
  EXPECT_EQ(dialog.asks, 1) << "one dialog for every text";
}

// A refusal leaves each waiting text on the clipboard and fails it with the keyboard's reason.
TEST(ConsentQueue, ARefusalLeavesEachTextOnTheClipboardWithTheKeyboardsFailure) {
  Dialog dialog;
  ConsentQueue queue(dialog.seams());
  EXPECT_EQ(queue.await(0ms), ConsentAnswer::pending);
  queue.queue("kept", dialog.answered());
  dialog.answer.set_value("the user refused remote control of the keyboard");
  ASSERT_TRUE(dialog.ends_with(2));
  EXPECT_EQ(dialog.lines(), (std::vector<std::string>{
                                "left kept", "failed kept: could not create keyboard event: the user refused remote control of the keyboard"}));
  EXPECT_EQ(queue.await(0ms), ConsentAnswer::refused);
  EXPECT_EQ(queue.refusal(), "the user refused remote control of the keyboard");
}

}  // namespace
}  // namespace tavrin::paste
