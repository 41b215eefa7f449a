#pragma once
// What one dictation of the speech fixture leaves behind when the service answered
// "hello world new line second line" with spoken formatting on: one history entry with both
// texts and the application "Editor", and one speech-to-text request with 2.2 to 3.3 s of
// 16 kHz audio (a 16-bit mono WAV).

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "history/history.hpp"
#include "parakeet/dictation_worker.hpp"
#include "support/nlohmann_json.hpp"

namespace tavrin::parakeet::testing {

// Where the road's text goes instead of the clipboard: the texts in order; a paste whose commit
// check refuses fails as the real one does.
class PastedTexts {
 public:
  PasteSink sink() {
    PasteSink sink;
    sink.paste = [this](std::string_view text, bool, const std::function<bool()>& allowed) -> base::Result<paste::Delivery> {
      if (!allowed()) return std::unexpected(base::Report("paste was cancelled"));
      std::lock_guard lock(mutex_);
      texts_.emplace_back(text);
      return {};
    };
    return sink;
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

inline void expect_road_recorded(history::History& history, const std::vector<nlohmann::json>& speech_posts) {
  auto entries = history.recent(5);
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].raw_text, "hello world new line second line");
  EXPECT_EQ(entries[0].final_text, "hello world\nsecond line");
  EXPECT_EQ(entries[0].application, "Editor");
  ASSERT_EQ(speech_posts.size(), 1U);
  const double seconds = (speech_posts[0]["multipart"].back()["size"].get<double>() - 44) / 32000;
  EXPECT_GE(seconds, 2.2);
  EXPECT_LE(seconds, 3.3);
}

}  // namespace tavrin::parakeet::testing
