#include <gtest/gtest.h>

#include "base/log.hpp"
#include "meeting/os/system_tap.hpp"

namespace tavrin::meeting::os {
namespace {

TEST(AudioCaptureConsent, TheAnswerIsLoggedOnce) {
  base::log::Capture log;
  audio_capture_consent_answered(false);
  const auto answered = log.find("system audio recording consent answered");
  ASSERT_EQ(answered.size(), 1U);
  EXPECT_EQ(answered[0].target, "tavrin::meeting::os");
  EXPECT_EQ(*answered[0].field("granted"), "false");
}

}  // namespace
}  // namespace tavrin::meeting::os
