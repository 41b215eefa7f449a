#include "meeting/tap_source.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tavrin::meeting::TapHealth;
using tavrin::meeting::TapSource;

// Every third sample: 48 kHz to 16 kHz for the test's purpose.
std::vector<float> decimate(std::span<const float> in) {
  std::vector<float> out;
  for (std::size_t i = 0; i < in.size(); i += 3) out.push_back(in[i]);
  return out;
}

struct Tap {
  std::shared_ptr<TapHealth> health = std::make_shared<TapHealth>();
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point() + 1h;
  std::optional<base::Sender<std::vector<float>>> sender;
  std::optional<TapSource> source;
  std::vector<std::pair<std::uint32_t, std::vector<float>>> chunks;

  Tap() {
    auto [tx, rx] = base::unbounded_channel<std::vector<float>>();
    sender.emplace(std::move(tx));
    source.emplace(std::move(rx), health, decimate, [this] { return now; });
  }
  std::optional<std::string> pump() {
    return source->pump([this](std::uint32_t rate, std::span<const float> s) {
      chunks.emplace_back(rate, std::vector<float>(s.begin(), s.end()));
    });
  }
  void deliver(std::vector<float> buffer) {
    health->delivered.fetch_add(1);
    ASSERT_TRUE(sender->send(std::move(buffer)).has_value());
  }
};

TEST(SystemAudioTap, BuffersArriveAsOneChunkPerPump) {
  Tap tap;
  EXPECT_EQ(TapSource::name(), "core-audio-tap");
  tap.deliver(std::vector<float>(480, 0.25f));
  tap.deliver(std::vector<float>(480, 0.5f));
  EXPECT_EQ(tap.pump(), std::nullopt);
  ASSERT_EQ(tap.chunks.size(), 1u);
  EXPECT_EQ(tap.chunks[0].first, 16000u);
  EXPECT_EQ(tap.chunks[0].second.size(), 320u);
  EXPECT_EQ(tap.chunks[0].second.back(), 0.5f);
}

TEST(SystemAudioTap, AQuietPumpWaitsAboutAHundredMilliseconds) {
  Tap tap;
  tap.health->delivered.fetch_add(1);  // the counter moved within the last 3 s
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(tap.pump(), std::nullopt);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 90ms);
  EXPECT_LT(took, 1s);
  EXPECT_TRUE(tap.chunks.empty());
}

TEST(SystemAudioTap, Failures) {
  {
    Tap tap;
    tap.now += 3s;
    EXPECT_EQ(tap.pump(), std::nullopt);  // three seconds are still allowed
    tap.now += 500ms;
    EXPECT_EQ(tap.pump(), "system audio tap stopped delivering audio");
  }
  {
    Tap tap;
    tap.health->unsupported_buffer = true;
    EXPECT_EQ(tap.pump(), "system audio tap delivered an unsupported buffer");
  }
  {
    Tap tap;
    tap.deliver(std::vector<float>(30, 1.0f));
    tap.sender.reset();
    EXPECT_EQ(tap.pump(), "system audio tap disconnected");
    ASSERT_EQ(tap.chunks.size(), 1u);  // what was queued was delivered
    EXPECT_EQ(tap.chunks[0].second.size(), 10u);
  }
}

}  // namespace
