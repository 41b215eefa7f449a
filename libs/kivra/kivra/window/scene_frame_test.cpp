// A small view through the runtime, its motion scene and the real renderer on lavapipe: a card
// that fades in over a dark background shows half way through its entrance and fully after it,
// and once removed stays drawn through its exit and leaves the arena when the exit ends.

#include <algorithm>

#include <gtest/gtest.h>

#include "kivra/gpu/testing/vulkan_fixture.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime {
namespace {

constexpr color::Color kDark{0.05F, 0.05F, 0.08F, 1.0F};
constexpr color::Color kCard{0.9F, 0.6F, 0.2F, 1.0F};

struct Card {
  bool shown = false;
};

el::El card_view(Card& s) {
  el::El root = el::group().size(200, 120).bg(kDark);
  if (s.shown) {
    kivra_motion::transition::Transition fade;
    fade.enter = {0.3F, 0.0F};
    fade.exit = {0.2F, 0.0F};
    fade.enter_pose.opacity = 0.0F;
    std::move(root).child(el::group().key("card").size(100, 60).bg(kCard).transition(fade));
  }
  return root;
}

class SceneFrame : public gpu::testing::GpuTest {
 protected:
  // The red channel of the pixel at the card's centre, drawn as the runtime painted it.
  float centre_red(RuntimeCore& r) {
    if (!renderer) renderer = std::make_unique<render::Renderer>(device, gpu::TextureFormat::Rgba8Unorm);
    const std::uint32_t w = 200;
    const std::uint32_t h = 120;
    auto target = render::Offscreen::with_format(device, w, h, gpu::TextureFormat::Rgba8Unorm);
    renderer->prepare(device, device.queue(), resources, r.paint().display.draws, w, h);
    auto encoder = device.create_command_encoder();
    renderer->draw(encoder, target.view, {0, 0, 0, 0});
    target.copy(encoder);
    renderer->submit(device.queue(), std::move(encoder));
    const std::vector<std::uint8_t> rgba = target.read(device);
    return static_cast<float>(rgba[(std::size_t{30} * w + 50) * 4]) / 255.0F;
  }

  render::PaintResources resources;
  std::unique_ptr<render::Renderer> renderer;
};

TEST_F(SceneFrame, ACardFadesInOverTheBackground) {
  testing::Harness<Card> h(Card{}, card_view, 200, 120);
  RuntimeCore& r = h.runtime();
  r.set_pixel_scale(1.0F);
  h.advance(0.0);
  EXPECT_NEAR(centre_red(r), kDark.r, 1.0F / 255) << "no card yet";
  r.run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<Card>().shown = true;
    return true;
  });
  h.advance(0.0);
  const double entered = r.motion().scene.time();
  while (r.motion().scene.time() < entered + 0.15 - 1e-9) h.advance(1.0 / 120);
  const float half = centre_red(r);
  EXPECT_GT(half, kDark.r + 2.0F / 255) << "part way in at 0.15 s";
  EXPECT_LT(half, kCard.r - 2.0F / 255);
  while (r.motion().scene.time() < entered + 0.6 - 1e-9) h.advance(1.0 / 60);
  EXPECT_NEAR(centre_red(r), kCard.r, 1.0F / 255) << "fully in from 0.6 s";

  while (r.motion().scene.time() < entered + 1.0 - 1e-9) h.advance(1.0 / 60);
  r.run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<Card>().shown = false;
    return true;
  });
  h.advance(0.0);
  const double removed = r.motion().scene.time();
  const auto card_nodes = [&r] {
    return std::ranges::count_if(r.arena().nodes, [](const types::Node& n) { return n.key && *n.key == "card"; });
  };
  ASSERT_EQ(card_nodes(), 1) << "kept while it leaves";
  while (r.motion().scene.time() < removed + 0.1 - 1e-9) h.advance(1.0 / 120);
  const float leaving = centre_red(r);
  EXPECT_GT(leaving, kDark.r + 2.0F / 255) << "still drawn at 1.1 s";
  EXPECT_LT(leaving, kCard.r - 2.0F / 255) << "fading out at 1.1 s";
  while (r.motion().scene.time() < removed + 0.3 - 1e-9) h.advance(1.0 / 60);
  EXPECT_NEAR(centre_red(r), kDark.r, 1.0F / 255) << "gone at 1.3 s";
  EXPECT_EQ(card_nodes(), 0) << "its node swept";
}

}  // namespace
}  // namespace kivra::runtime
