#include "control/cli/replies.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

namespace tavrin::control::cli {
namespace {

class ReplyTexts : public ::testing::Test {
 protected:
  ReplyTexts() {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~ReplyTexts() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(ReplyTexts, CaptureRows) {
  // 2026-12-16 09:05 UTC.
  const std::uint64_t at = 1'797'411'900'000ULL;
  std::vector<MarvexCaptureSummary> captures{{"cap-1", "/b", at, 125'000, "screen", std::nullopt, 12},
                                             {"cap-2", "/b", at, 59'999, "window", "Firefox", 1},
                                             {"cap-3", "/b", at, 3'600'000, "screen", std::nullopt, 0}};
  EXPECT_EQ(captures_text(captures),
            "cap-1  2026-12-16 09:05  2:05  screen  12 words\n"
            "cap-2  2026-12-16 09:05  0:59  window · Firefox  1 words\n"
            "cap-3  2026-12-16 09:05  60:00  screen  0 words\n");
  EXPECT_EQ(captures_text({}), "");
}

TEST_F(ReplyTexts, VocabularyAndReplacements) {
  EXPECT_EQ(vocabulary_text({{"Tavrin", {}}, {"Kivra", {"keev ra", "kiwra"}}}),
            "Tavrin\nKivra  (sounds like keev ra, kiwra)\n");
  EXPECT_EQ(replacements_text({{"tav rin", "Tavrin"}}), "tav rin → Tavrin\n");
  EXPECT_EQ(vocabulary_text({}), "");
  EXPECT_EQ(finish(std::nullopt), 0);
  EXPECT_EQ(finish(base::Report("cause").context("failed")), 1);
}

}  // namespace
}  // namespace tavrin::control::cli
