#include "dictation/resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tavrin::dictation {
namespace {

std::vector<float> sine(std::uint32_t rate, double hz, std::size_t frames) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) out[i] = float(0.5 * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
  return out;
}

// Feeds `input` in slices of `slice` frames and returns everything the resampler gave.
std::pair<std::vector<float>, std::size_t> run(std::uint32_t rate, std::span<const float> input, std::size_t slice) {
  auto resampler = Resampler::create(rate);
  EXPECT_TRUE(resampler.has_value());
  std::vector<float> out;
  for (std::size_t at = 0; at < input.size(); at += slice) {
    auto part = resampler->process(input.subspan(at, std::min(slice, input.size() - at)));
    out.insert(out.end(), part.begin(), part.end());
  }
  const std::size_t processed = out.size();
  auto tail = std::move(*resampler).finish();
  out.insert(out.end(), tail.begin(), tail.end());
  return {out, processed};
}

TEST(DictationResampler, TotalsAreExactForCommonRates) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::size_t frames;
    std::size_t slice;
  };
  const Case cases[] = {
      {"one second at 48 kHz", 48000, 48000, 480},  {"odd slices at 48 kHz", 48000, 48000, 997},
      {"44.1 kHz", 44100, 44100, 441},              {"22.05 kHz", 22050, 30000, 1000},
      {"upsampling 8 kHz", 8000, 8000, 160},        {"a ragged rate", 44101, 50000, 4096},
  };
  for (const auto& c : cases) {
    auto input = sine(c.rate, 440, c.frames);
    auto [out, processed] = run(c.rate, input, c.slice);
    const std::size_t expected = c.frames * 16000 / c.rate;
    if (c.rate == 44101) {
      // One block of this rate needs dozens of padding chunks; the cap still holds.
      EXPECT_LE(out.size(), expected) << c.name;
    } else {
      EXPECT_EQ(out.size(), expected) << c.name;
    }
  }
}

TEST(DictationResampler, ShortInputWaitsForFinish) {
  std::vector<float> input(1000, 0.25F);
  auto [out, processed] = run(48000, input, 1000);
  EXPECT_EQ(processed, 0U);
  EXPECT_EQ(out.size(), 333U);
}

TEST(DictationResampler, OneSecondAt48kGivesExactlySixteenThousand) {
  auto input = sine(48000, 440, 48000);
  auto [out, processed] = run(48000, input, 48000);
  EXPECT_EQ(out.size(), 16000U);
  EXPECT_LT(processed, 16000U);
}

TEST(DictationResampler, PassThroughAt16k) {
  auto input = sine(16000, 440, 5000);
  auto resampler = Resampler::create(16000);
  ASSERT_TRUE(resampler.has_value());
  EXPECT_EQ(resampler->process(input), input);
  EXPECT_TRUE(std::move(*resampler).finish().empty());
}

TEST(DictationResampler, RateZeroIsRefused) {
  auto resampler = Resampler::create(0);
  ASSERT_FALSE(resampler.has_value());
  EXPECT_FALSE(resampler.error().message().empty());
}

// A tone below the new Nyquist keeps its level and phase (the delay is removed); one above it
// is filtered out.
TEST(DictationResampler, KeepsInBandToneAndRemovesAliases) {
  auto [out, processed] = run(48000, sine(48000, 1000, 48000), 512);
  double error = 0;
  for (std::size_t i = 2000; i < 14000; ++i) {
    const double want = 0.5 * std::sin(2 * std::numbers::pi * 1000 * double(i) / 16000);
    error = std::max(error, std::abs(double(out[i]) - want));
  }
  EXPECT_LT(error, 0.01);

  auto [alias, unused] = run(48000, sine(48000, 12000, 48000), 512);
  double peak = 0;
  for (std::size_t i = 2000; i < 14000; ++i) peak = std::max(peak, std::abs(double(alias[i])));
  EXPECT_LT(peak, 0.005);
}

}  // namespace
}  // namespace tavrin::dictation
