#pragma once
// What one dictation of the speech fixture leaves behind when the service answered
// "hello world new line second line" with spoken formatting on: one history entry with both
// texts and the application "Editor", and one speech-to-text request with 2.2 to 3.3 s of
// 16 kHz audio (a 16-bit mono WAV).

#include <gtest/gtest.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "history/history.hpp"

namespace tavrin::dictation::testing {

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

}  // namespace tavrin::dictation::testing
