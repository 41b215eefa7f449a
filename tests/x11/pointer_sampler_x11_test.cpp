// The recording's pointer sampler against a real X server: where xdotool puts the pointer is
// where a lookup at the present host time finds it.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "capture_core/cursor.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using capture_core::cursor::PointerHistory;
using capture_core::cursor::PointerSampler;
using capture_core::time::HostTime;

TEST(PointerSamplerX11, ALookupNowFindsThePointerWhereXdotoolPutIt) {
  x11test::Xvfb server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--sync", "300", "200"}), 0);

  auto history = std::make_shared<PointerHistory>();
  auto sampler = PointerSampler::start(history, capture_core::cursor::x11_pointer_reader());
  ASSERT_TRUE(sampler);
  EXPECT_TRUE(x11test::eventually([&] { return history->at(HostTime::now()).valid; }, 30s));
  const auto found = history->at(HostTime::now());
  EXPECT_FALSE((*sampler)->stop());
  EXPECT_TRUE(found.valid);
  EXPECT_EQ(found.x, 300);
  EXPECT_EQ(found.y, 200);
}

}  // namespace
