// The renderer's frame preparation, layers and drawing on lavapipe: what it uploads, which
// targets its layers get, and what its drawing calls do at their edges.

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "kivra/render/pipeline_store.hpp"
#include "kivra/render/prewarm.hpp"
#include "kivra/render/renderer_state.hpp"
#include "kivra/render/render_fixture_test.hpp"

namespace kivra::render {
namespace {

using testing::Frame;
using testing::record;
using testing::RenderTest;

std::vector<Instance> boxes(std::size_t n) {
  std::vector<Instance> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(record(0, {static_cast<float>(i % 8) * 8, static_cast<float>(i / 8 % 8) * 8, 6, 6}, {0.1F, 0.2F, 0.3F, 0.5F}));
  }
  return out;
}

Instance layer(Vec4 rect, float opacity, Vec4 clip = kNoClip) {
  return Instance::begin_layer(rect, clip, LayerStyle{opacity, 0.0F, 0.0F, false});
}

TEST_F(RenderTest, UploadsOnlyWhatChanged) {
  auto list = boxes(100);
  render(list, 64, 64);
  EXPECT_EQ(renderer->counters().bytes_staged, 100U * 128);
  const auto rebuilt = renderer->counters().batches_rebuilt;

  render(list, 64, 64);
  EXPECT_EQ(renderer->counters().bytes_staged, 0U) << "an identical frame stages nothing";
  EXPECT_EQ(renderer->counters().batches_rebuilt, rebuilt);

  list[40].fill = {0.5F, 0, 0, 0.5F};
  render(list, 64, 64);
  EXPECT_EQ(renderer->counters().bytes_staged, 128U);
  EXPECT_EQ(renderer->counters().ranges_written, 1U);
  EXPECT_EQ(renderer->counters().batches_rebuilt, rebuilt) << "a colour change keeps the batches";

  list[40].params[1] = 4;
  render(list, 64, 64);
  EXPECT_EQ(renderer->counters().bytes_staged, 128U);
  EXPECT_EQ(renderer->counters().batches_rebuilt, rebuilt + 1) << "a kind change rebuilds them";

  list = boxes(129);
  render(list, 64, 64);
  EXPECT_EQ(renderer->counters().instance_capacity, 256U);
  EXPECT_EQ(renderer->counters().bytes_staged, 129U * 128) << "a new buffer takes everything";
}

TEST_F(RenderTest, ALostBeltUploadsEverythingAgain) {
  const auto list = boxes(10);
  resources.glyph_pages.resize(1);
  resources.glyph_pages[0].width = 2048;
  resources.glyph_pages[0].height = 2048;
  resources.glyph_pages[0].pixels.assign(std::size_t{2048} * 2048, 0);
  resources.glyph_pages[0].dirty = true;
  resources.glyph_pages[0].end_dirty_row = 10;
  std::vector<AtlasPage> image_pages(1);
  image_pages[0].width = 2;
  image_pages[0].height = 2;
  image_pages[0].pixels.assign(16, 255);
  render(list, 64, 64);
  EXPECT_EQ(renderer->counters().glyph_rows, 10U) << "only the dirty rows";
  renderer->upload_images(device, device.queue(), image_pages);
  EXPECT_EQ(renderer->counters().image_rows, 2U);
  render(list, 64, 64);
  EXPECT_EQ(renderer->counters().glyph_rows, 0U);
  {
    // Uploads flushed into an encoder that never runs are lost with their chunks.
    renderer->prepare(device, device.queue(), resources, list, 64, 64);
    auto target = Offscreen::with_format(device, 64, 64, gpu::TextureFormat::Rgba8Unorm);
    auto encoder = device.create_command_encoder();
    const auto changed = boxes(11);
    // A glyph row is staged whatever the backend writes directly.
    resources.glyph_pages[0].dirty = true;
    resources.glyph_pages[0].end_dirty_row = 1;
    renderer->prepare(device, device.queue(), resources, changed, 64, 64);
    renderer->draw(encoder, target.view, {0, 0, 0, 0});
  }
  renderer->upload_images(device, device.queue(), image_pages);
  EXPECT_EQ(renderer->counters().image_rows, 2U) << "the image pages go up again";
  const Frame frame = render(list, 64, 64);
  EXPECT_EQ(renderer->counters().bytes_staged, 10U * 128);
  EXPECT_EQ(renderer->counters().glyph_rows, 2048U) << "and every glyph row";
  EXPECT_NEAR(frame.at(2, 2, 3), 0.5F, 2.0F / 255.0F) << "the frame still draws";
}

// A window made anew draws its runtime's glyph pages with another renderer, whose textures hold
// none of the rows the first one took up: it takes every row, and so does the first when the
// pages come back to it.
TEST_F(RenderTest, ARendererTakingOverGlyphPagesUploadsEveryRow) {
  const auto list = boxes(4);
  resources.glyph_pages.resize(2);
  for (AtlasPage& page : resources.glyph_pages) {
    page.width = 2048;
    page.height = 2048;
    page.pixels.assign(std::size_t{2048} * 2048, 0);
    page.dirty = true;
    page.end_dirty_row = 10;
  }
  render(list, 64, 64);
  EXPECT_EQ(renderer->counters().glyph_rows, 20U) << "a runtime's first renderer takes the dirty rows";
  render(list, 64, 64);
  EXPECT_EQ(renderer->counters().glyph_rows, 0U);
  Renderer second(device, gpu::TextureFormat::Rgba8Unorm);
  render(second, list, 64, 64);
  EXPECT_EQ(second.counters().glyph_rows, 2U * 2048U) << "the next renderer takes every row of both pages";
  render(second, list, 64, 64);
  EXPECT_EQ(second.counters().glyph_rows, 0U);
  resources.glyph_pages[0].dirty = true;
  resources.glyph_pages[0].first_dirty_row = 5;
  resources.glyph_pages[0].end_dirty_row = 6;
  render(second, list, 64, 64);
  EXPECT_EQ(second.counters().glyph_rows, 1U);
  render(list, 64, 64);
  EXPECT_EQ(renderer->counters().glyph_rows, 2U * 2048U) << "the first missed the rows the second took";
}

TEST_F(RenderTest, GlyphsOfPageZeroDoNotSplitAnImageRun) {
  Instance image = record(7, {0, 0, 4, 4}, {0, 0, 0, 1});
  image.params[0] = 3;
  image.uv = {0, 0, 4, 4};
  const Instance glyph = record(2, {8, 0, 4, 4}, {1, 1, 1, 1});
  Instance glyph_on_page_two = glyph;
  glyph_on_page_two.params[2] = 3;
  const std::vector<Instance> list{image, glyph, image, glyph_on_page_two, record(0, {0, 0, 2, 2}, {})};
  render(list, 16, 16);
  const std::vector<Batch> want{{0, 3, {BatchBind::Atlas::image, 3}}, {3, 5, {BatchBind::Atlas::glyph, 2}}};
  EXPECT_EQ(std::vector<Batch>(renderer->batches().begin(), renderer->batches().end()), want);
}

TEST_F(RenderTest, LayerTargetsAreBucketedAndKeptWhileTheyFit) {
  auto frame_of = [](float w, float h) {
    return std::vector<Instance>{layer({4, 4, w, h}, 0.5F), record(0, {4, 4, w, h}, {1, 1, 1, 1}), end_layer()};
  };
  struct Step {
    float w, h;
    std::uint32_t texture_w, texture_h;
  };
  // 65 × 10 grows by one pixel a side for the box's anti-aliasing: 67 × 12 → 128 × 64.
  for (const Step step : {Step{65, 10, 128, 64}, Step{118, 58, 128, 64}, Step{58, 8, 64, 64}}) {
    const Frame frame = render(frame_of(step.w, step.h), 200, 100);
    const auto targets = renderer->layer_targets();
    ASSERT_EQ(targets.size(), 1U);
    EXPECT_EQ(targets[0].texture_width, step.texture_w) << step.w;
    EXPECT_EQ(targets[0].texture_height, step.texture_h) << step.w;
    EXPECT_NEAR(frame.at(10, 8, 3), 0.5F, 2.0F / 255.0F) << "the layer composites at its opacity";
    EXPECT_EQ(renderer->layer_stats(), (LayerStats{1, std::uint64_t{step.texture_w} * step.texture_h * 8, 1, 0}));
  }
}

TEST_F(RenderTest, ALayerOutsideItsClipGetsNoTarget) {
  const std::vector<Instance> list{layer({100, 100, 20, 20}, 0.5F, {0, 0, 10, 10}),
                                   record(0, {100, 100, 20, 20}, {1, 1, 1, 1}), end_layer()};
  const Frame frame = render(list, 64, 64);
  EXPECT_TRUE(renderer->layer_targets().empty());
  EXPECT_EQ(frame.at(5, 5, 3), 0.0F);
}

TEST_F(RenderTest, ABlurredLayerGrowsByThreeSigmaWithinThePaddedFrame) {
  Instance begin = Instance::begin_layer({20, 20, 40, 20}, kNoClip, LayerStyle{1.0F, 10.0F, 0.0F, false});
  const std::vector<Instance> list{begin, record(0, {20, 20, 40, 20}, {1, 1, 1, 1}), end_layer()};
  render(list, 200, 100);
  const auto targets = renderer->layer_targets();
  ASSERT_EQ(targets.size(), 1U);
  // The box's extent is 19..61 × 19..41; 30 more a side, but no further than 30 outside the frame.
  EXPECT_EQ(targets[0].placement, (std::array<float, 4>{-11, -11, 102, 82}));
}

TEST_F(RenderTest, AnOpaqueUnclippedLayerDrawsInline) {
  const std::vector<Instance> list{layer({0, 0, 16, 16}, 1.0F), record(0, {0, 0, 16, 16}, {0, 0.5F, 0, 0.5F}), end_layer()};
  const Frame frame = render(list, 16, 16);
  EXPECT_TRUE(renderer->layer_targets().empty());
  EXPECT_NEAR(frame.at(8, 8, 1), 0.5F, 2.0F / 255.0F);
}

TEST_F(RenderTest, AnAdditiveLayerSumsItsChildren) {
  Instance begin = Instance::begin_layer({0, 0, 16, 16}, kNoClip, LayerStyle{1.0F, 0.0F, 0.0F, true});
  const std::vector<Instance> list{begin, record(0, {0, 0, 16, 16}, {0.25F, 0, 0, 0.25F}),
                                   record(0, {0, 0, 16, 16}, {0.25F, 0, 0, 0.25F}), end_layer()};
  const Frame frame = render(list, 16, 16);
  EXPECT_NEAR(frame.at(8, 8, 0), 0.5F, 2.0F / 255.0F);
  EXPECT_NEAR(frame.at(8, 8, 3), 0.5F, 2.0F / 255.0F);
}

Instance keyed(Vec4 rect, std::uint16_t id) {
  Instance begin = Instance::begin_layer(rect, kNoClip, LayerStyle{1.0F, 0.0F, 0.0F, false});
  begin.params[3] = 1;
  begin.radii = {static_cast<float>(id), 0, 0, 0};
  return begin;
}

TEST_F(RenderTest, AKeyedLayerKeepsItsContentAndStretchesItUntilRedrawn) {
  const std::vector<Instance> first{keyed({0, 0, 100, 40}, 7), record(0, {0, 0, 50, 40}, {1, 0, 0, 1}), end_layer()};
  Frame frame = render(first, 128, 64);
  ASSERT_EQ(resources.retained_layer_keys.size(), 1U);
  EXPECT_NEAR(frame.at(70, 20, 3), 0.0F, 2.0F / 255.0F);

  // Retained: paint emits an empty scope, the old content is composited unchanged.
  frame = render(std::vector<Instance>{keyed({0, 0, 100, 40}, 7), end_layer()}, 128, 64);
  ASSERT_EQ(renderer->layer_targets().size(), 1U);
  EXPECT_FALSE(renderer->layer_targets()[0].redrawn);
  EXPECT_NEAR(frame.at(40, 20, 0), 1.0F, 2.0F / 255.0F);
  EXPECT_NEAR(frame.at(60, 20, 3), 0.0F, 2.0F / 255.0F);

  // One pixel wider: the 100-pixel content is stretched over 200 until the layer draws again.
  frame = render(std::vector<Instance>{keyed({0, 0, 200, 40}, 7), end_layer()}, 256, 64);
  EXPECT_NEAR(frame.at(90, 20, 0), 1.0F, 2.0F / 255.0F) << "half of the content now covers 100 pixels";
  EXPECT_NEAR(frame.at(110, 20, 3), 0.0F, 2.0F / 255.0F);
}

TEST_F(RenderTest, AKeyedLayerTooWideLosesItsKey) {
  const std::vector<Instance> list{keyed({0, 0, 5000, 40}, 9), record(0, {0, 0, 5000, 40}, {1, 0, 0, 1}), end_layer()};
  render(list, 128, 64);
  EXPECT_TRUE(resources.retained_layer_keys.empty());
  EXPECT_LE(renderer->spare_bytes(), 64U << 20);
}

TEST_F(RenderTest, RetainedLayersStayWithinTheirBudget) {
  // Ten keyed layers of 1024 × 1024 float texels, 8 MiB each: eight keep their content.
  std::vector<Instance> list;
  for (std::uint16_t i = 0; i < 10; ++i) {
    list.push_back(keyed({0, 0, 1000, 1000}, static_cast<std::uint16_t>(i + 1)));
    list.push_back(record(0, {0, 0, 1000, 1000}, {0.1F, 0, 0, 0.1F}));
    list.push_back(end_layer());
  }
  render(list, 64, 64);
  EXPECT_EQ(resources.retained_layer_keys.size(), 8U);
  render(std::vector<Instance>{record(0, {0, 0, 4, 4}, {})}, 64, 64);
  EXPECT_LE(renderer->spare_bytes(), 64U << 20);
  EXPECT_GT(renderer->spare_bytes(), 0U) << "kept for when the layers come back";
}

TEST_F(RenderTest, ALayerWithNothingToDrawIsLeftOut) {
  const Instance under = record(0, {0, 0, 64, 64}, {0.2F, 0.3F, 0.1F, 1.0F});
  const Instance clear_box = record(0, {0, 0, 64, 64}, {});
  Instance clear_shadow = record(1, {8, 8, 40, 40}, {});
  clear_shadow.params[2] = 4.0F;
  const Instance seen = record(0, {4, 4, 20, 20}, {0.5F, 0, 0, 0.5F});
  struct Case {
    const char* name;
    std::vector<Instance> layers;  // drawn over `under`
    std::size_t targets;
  };
  const std::vector<Case> cases = {
      {"a faded full-window layer of transparent records", {layer({0, 0, 64, 64}, 0.5F), clear_box, clear_shadow, end_layer()}, 0},
      {"layers stacked around an empty one",
       {layer({0, 0, 64, 64}, 0.5F), layer({0, 0, 64, 64}, 0.7F), clear_box, clear_box, end_layer(), clear_box, end_layer()},
       0},
      {"one record that leaves a pixel", {layer({0, 0, 64, 64}, 0.5F), clear_box, seen, end_layer()}, 1},
      {"a visible record in the inner layer",
       {layer({0, 0, 64, 64}, 0.5F), layer({0, 0, 64, 64}, 0.7F), seen, clear_box, end_layer(), clear_box, end_layer()},
       2},
  };
  // The frames drawn with every layer isolated, by one renderer that draws each frame and layer
  // anew and stages each list whole after an empty one.
  Renderer isolated(device, gpu::TextureFormat::Rgba8Unorm);
  isolated.set_full_redraw(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Instance> list{under};
    list.insert(list.end(), c.layers.begin(), c.layers.end());
    renderer.reset();
    const Frame drawn = render(list, 64, 64);
    EXPECT_EQ(renderer->layer_targets().size(), c.targets);
    // The same pixels as the frame drawn with every layer isolated.
    std::vector<Instance> marked = list;
    for (auto& r : marked) {
      if (r.params[1] == 0.0F && r.fill[3] == 0.0F) r.fill = {0, 0, 0, 1.0e-30F};
    }
    isolated.prepare(device, device.queue(), resources, {}, 64, 64);
    EXPECT_EQ(drawn.rgba, render(isolated, marked, 64, 64).rgba);
  }
}

TEST_F(RenderTest, ARangeDrawsIntoTheCallersPass) {
  renderer = std::make_unique<Renderer>(device, gpu::TextureFormat::Rgba8Unorm);
  auto target = Offscreen::with_format(device, 16, 16, gpu::TextureFormat::Rgba8Unorm);
  const std::vector<Instance> list{record(0, {0, 0, 8, 16}, {1, 0, 0, 1}), layer({8, 0, 8, 16}, 0.5F),
                                   record(0, {8, 0, 8, 16}, {0, 1, 0, 1}), end_layer()};
  renderer->prepare(device, device.queue(), resources, list, 16, 16);
  auto encoder = device.create_command_encoder();
  renderer->encode_layers(encoder);
  {
    auto pass = encoder.begin_render_pass(gpu::testing::clear_pass(target.view, {0, 0, 0, 0}));
    renderer->draw_range(pass, gpu::TextureFormat::Rgba8Unorm, 1, 4);
  }
  target.copy(encoder);
  renderer->submit(device.queue(), std::move(encoder));
  const Frame frame{16, 16, target.read(device)};
  EXPECT_EQ(frame.at(3, 8, 3), 0.0F) << "record 0 lies outside the range";
  EXPECT_NEAR(frame.at(12, 8, 1), 0.5F, 2.0F / 255.0F);
}

TEST_F(RenderTest, EmptyRangesAndEffectSlots) {
  renderer = std::make_unique<Renderer>(device, gpu::TextureFormat::Rgba8Unorm);
  auto target = Offscreen::with_format(device, 32, 32, gpu::TextureFormat::Rgba8Unorm);
  std::vector<Instance> list;
  renderer->prepare(device, device.queue(), resources, list, 32, 32);
  int calls = 0;
  EffectContext seen;
  const EffectCallback effect = [&](gpu::vk::RenderPass&, const EffectContext& context) {
    ++calls;
    seen = context;
  };
  {
    auto encoder = device.create_command_encoder();
    renderer->draw_target_range_with(encoder, target.view, gpu::TextureFormat::Rgba8Unorm, gpu::LoadOp::Clear,
                                     gpu::StoreOp::Store, 0, 0, effect);
    renderer->submit(device.queue(), std::move(encoder));
  }
  EXPECT_EQ(calls, 0);

  list = boxes(4);
  Instance slot = record(12, {4, 4, 8, 8}, {});
  slot.clip = {4, 4, 12, 12};
  slot.uv = {1, 2, 3, 4};
  slot.border = {5, 1, 0, 0};
  list.push_back(slot);
  renderer->prepare(device, device.queue(), resources, list, 32, 32);
  {
    auto encoder = device.create_command_encoder();
    renderer->draw(encoder, target.view, {0, 0, 0, 0});
    renderer->draw_target_range_with(encoder, target.view, gpu::TextureFormat::Rgba8Unorm, gpu::LoadOp::Load,
                                     gpu::StoreOp::Store, 5, 5, effect);
    EXPECT_EQ(calls, 0) << "draw calls no effect, and 5..5 holds no slot";
    renderer->draw_target_range_with(encoder, target.view, gpu::TextureFormat::Rgba8Unorm, gpu::LoadOp::Load,
                                     gpu::StoreOp::Store, 0, 5, effect);
    renderer->submit(device.queue(), std::move(encoder));
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen.uv, (Vec4{1, 2, 3, 4}));
  EXPECT_EQ(seen.target_size, (std::array<std::uint32_t, 2>{32, 32}));
  EXPECT_EQ(seen.index, 4U);
  EXPECT_EQ(seen.code, 5U | (1U << 16));
}

TEST_F(RenderTest, SwitchingFormatsReusesThePipelines) {
  const auto own = own_device();
  renderer = std::make_unique<Renderer>(own, gpu::TextureFormat::Bgra8Unorm);
  const auto made = renderer->pipelines_made();
  EXPECT_EQ(made, 1U);
  renderer->set_format(own, gpu::TextureFormat::Rgba8Unorm);
  renderer->set_format(own, gpu::TextureFormat::Bgra8Unorm);
  renderer->set_format(own, gpu::TextureFormat::Rgba8Unorm);
  EXPECT_EQ(renderer->pipelines_made(), made + 1);
  renderer->add_format(own, gpu::TextureFormat::Bgra8Unorm);
  EXPECT_EQ(renderer->pipelines_made(), made + 1);

  // Once per device: a second renderer on it finds both formats' pipelines compiled, and one on
  // another device compiles its own.
  Renderer second(own, gpu::TextureFormat::Rgba8Unorm);
  second.set_format(own, gpu::TextureFormat::Bgra8Unorm);
  EXPECT_EQ(second.pipelines_made(), 0U);
  const auto other = own_device();
  Renderer elsewhere(other, gpu::TextureFormat::Rgba8Unorm);
  elsewhere.set_format(other, gpu::TextureFormat::Bgra8Unorm);
  EXPECT_EQ(elsewhere.pipelines_made(), 2U);
  // The renderers' first textures are cleared by uploads that hold their device until a submit.
  (void)own.poll(true);
  (void)other.poll(true);
}

TEST_F(RenderTest, PipelinesMadeAheadDrawTheFirstFrameAsThoseMadeOnFirstUse) {
  // A record of each kind with a pipeline of its own, one that only the pipeline of every kind
  // draws (a line: that pipeline goes on compiling after the renderer is made), and a faded group
  // (the layers' format and the composite). Every renderer here draws the rectangles' middles,
  // small as they are, with the pipeline that writes their fill alone, in both formats.
  std::vector<Instance> list;
  for (const float kind : {0.0F, 1.0F, 2.0F, 4.0F, 3.0F, 5.0F}) {
    auto r = record(kind, {2 + 12 * kind, 2, 10, 10}, {0.2F, 0.6F, 0.9F, 1.0F});
    r.radii = {3, 3, 3, 3};
    if (kind == 1.0F) r.params[2] = 2.0F;
    if (kind == 2.0F) r.uv = {0, 0, 10, 10};
    if (kind == 4.0F) r.uv = {0.9F, 0.1F, 0.1F, 1.0F};
    if (kind == 5.0F) {
      r.radii = {63, 4, 70, 10};
      r.params[0] = 1.0F;
    }
    list.push_back(r);
  }
  list.push_back(layer({2, 16, 20, 12}, 0.5F));
  list.push_back(record(0, {2, 16, 20, 12}, {1, 1, 1, 1}));
  list.push_back(end_layer());

  const auto wanted = Renderer::first_frame_pipelines(gpu::TextureFormat::Rgba8Unorm);
  const auto own = own_device();
  Renderer ahead(own, gpu::TextureFormat::Rgba8Unorm, wanted);
  ahead.set_solid_least(1);
  EXPECT_EQ(ahead.pipelines_made(), wanted.size()) << "the format's own is made once";
  const auto made = ahead.pipelines_made();
  const Frame drawn = render(own, ahead, list, 72, 32);
  EXPECT_EQ(ahead.pipelines_made(), made) << "the first frame found every pipeline it draws with";

  // On a device of its own, which has compiled nothing yet.
  const auto other = own_device();
  Renderer on_use(other, gpu::TextureFormat::Rgba8Unorm);
  on_use.set_solid_least(1);
  const Frame reference = render(other, on_use, list, 72, 32);
  EXPECT_EQ(on_use.pipelines_made(), wanted.size()) << "the frame draws with each pipeline made ahead";
  EXPECT_EQ(drawn.rgba, reference.rgba);

  // A second renderer made ahead on the first device compiles nothing and draws the same frame.
  Renderer again(own, gpu::TextureFormat::Rgba8Unorm, wanted);
  again.set_solid_least(1);
  EXPECT_EQ(again.pipelines_made(), 0U);
  EXPECT_EQ(render(own, again, list, 72, 32).rgba, reference.rgba);
  EXPECT_EQ(again.pipelines_made(), 0U);

  // Two renderers made ahead at once on two threads, on a device that has compiled nothing: each
  // pipeline is compiled once between them, and both draw the same frame.
  const auto third = own_device();
  std::optional<Renderer> beside;
  std::jthread asking([&] { beside.emplace(third, gpu::TextureFormat::Rgba8Unorm, wanted); });
  Renderer meanwhile(third, gpu::TextureFormat::Rgba8Unorm, wanted);
  asking.join();
  beside->set_solid_least(1);
  meanwhile.set_solid_least(1);
  EXPECT_EQ(beside->pipelines_made() + meanwhile.pipelines_made(), wanted.size());
  EXPECT_EQ(render(third, *beside, list, 72, 32).rgba, reference.rgba);
  EXPECT_EQ(render(third, meanwhile, list, 72, 32).rgba, reference.rgba);
}

// A window shown again makes its kind pipelines ahead and leaves the layers' for later; its
// warm-up draws with the kind pipelines and asks for none other (one left for later would be
// compiled then, in the show's way). The window's frames, beside the warm-up and with a layer
// after it, are those a renderer alone draws.
TEST_F(RenderTest, AKindWarmUpCompilesNothingAndLeavesTheWindowsFrameAsItIs) {
  const auto own = own_device();
  const auto store = PipelineStore::of(own);
  const auto format = gpu::TextureFormat::Rgba8Unorm;
  Renderer window(own, format, Renderer::shown_again_pipelines(format));
  // Every box's middle wants the middles' pipeline, which the shown window leaves for later.
  window.set_solid_least(1);
  const std::size_t compiled = store->compiled();
  const PipelineKey every_kind{false, format, false, false, -1};
  const PipelineKey composite{false, format, false, false, kCompositeKind};
  const PipelineKey in_layers{false, kLayerFormat, false, false, 0};
  const PipelineKey middles{false, format, false, false, kSolidKind};
  ASSERT_TRUE(store->deferred(every_kind));
  EXPECT_TRUE(store->deferred(composite) && store->deferred(in_layers)) << "the layers' pipelines were made ahead";
  EXPECT_TRUE(store->deferred(middles)) << "the middles' pipeline was made ahead";
  const auto gpu = std::make_shared<const Gpu>(Gpu{instance, adapter, own, own.queue(), store});
  const std::vector<Instance> list = {record(0, {2, 2, 12, 10}, {0.9F, 0.2F, 0.1F, 1}),
                                      record(4, {18, 4, 20, 8}, {0.1F, 0.3F, 0.8F, 1})};
  Frame drawn;
  {
    auto warm = prewarm::start_kind_warm_up(gpu, format);
    ASSERT_NE(warm, nullptr);
    drawn = render(own, window, list, 48, 16);
  }
  EXPECT_EQ(store->compiled(), compiled) << "the warm-up compiled a pipeline";
  EXPECT_TRUE(store->deferred(every_kind)) << "the warm-up drew with the pipeline of every kind";
  EXPECT_TRUE(store->deferred(composite) && store->deferred(in_layers)) << "the warm-up drew a layer";
  EXPECT_TRUE(store->deferred(middles)) << "the first frame waited for the middles' pipeline";
  Renderer alone(device, format);
  EXPECT_EQ(drawn.rgba, render(alone, list, 48, 16).rgba);

  std::vector<Instance> faded = list;
  faded.push_back(layer({20, 2, 24, 12}, 0.5F));
  faded.push_back(record(0, {22, 4, 12, 8}, {1, 1, 1, 1}));
  faded.push_back(end_layer());
  EXPECT_EQ(render(own, window, faded, 48, 16).rgba, render(alone, faded, 48, 16).rgba);
  EXPECT_FALSE(store->deferred(composite)) << "the layer's frame took its composite";
  // Once made, the middles are drawn with it, and the picture stays.
  store->begin(middles);
  EXPECT_EQ(render(own, window, faded, 48, 16).rgba, render(alone, faded, 48, 16).rgba);
  window.release();
}

// A pipeline deferred by one renderer is compiled by the first ask that needs it before the
// renderer begins it: the ask never waits for a compile nobody began.
TEST_F(RenderTest, ADeferredPipelineIsCompiledByTheFirstAskForIt) {
  const auto own = own_device();
  const auto store = PipelineStore::of(own);
  const PipelineKey key{false, gpu::TextureFormat::Rgba8Unorm, false, false, -1};
  ASSERT_TRUE(store->defer(key));
  EXPECT_FALSE(store->defer(key)) << "claimed once";
  const auto asked = store->pipeline(key);
  EXPECT_TRUE(asked.pipeline.state);
  EXPECT_FALSE(asked.compiled) << "counted by the one that deferred it";
  store->begin(key);
  EXPECT_EQ(store->compiled(), 1U) << "nothing left to begin";
  EXPECT_FALSE(store->defer(key)) << "compiled already";
}

TEST_F(RenderTest, KindPipelinesDrawAsThePipelineOfEveryKind) {
  // Each kind whose pipeline has a fragment module of its own, through the branches inside that
  // kind, some records clipped; and a faded group, for the composite's module.
  const Vec4 blue{0.2F, 0.6F, 0.9F, 1.0F};
  const Vec4 red{0.8F, 0.1F, 0.1F, 0.8F};
  struct Case {
    float kind;
    Vec4 params;  // x and z, w; y becomes the kind
    Vec4 uv;
  };
  const Case cases[] = {
      {0, {0, 0, 0, 0}, {}},           // filled
      {0, {1.5F, 0, 2, 0}, {}},        // bordered and soft
      {1, {0, 0, 2, 0}, {}},           // a shadow
      {1, {0, 0, 3, 0}, {2, 2, 6, 6}}, // a shadow with a hole
      {2, {0, 0, 0, 1}, {}},           // a glyph as its atlas has it
      {2, {0, 0, 0, 1.4F}, {0, 0, 6, 6}},  // scaled
      {2, {0.4F, 0, 0, 1}, {0, 0, 10, 10}},  // rotated
      {4, {0, 0, 1, 0}, {0.9F, 0.1F, 0.1F, 1.0F}},     // a gradient
      {4, {2, 0, 1, 0}, {0.9F, 0.1F, 0.1F, 1.0F}},     // bordered
      {3, {0, 0, 0, 0}, {1, 2, 0, 0}},    // an inset shadow, sharp and moved
      {3, {1.5F, 0, 2, 0}, {0, -1, 0, 0}},  // spread and soft
  };
  std::vector<Instance> list;
  float x = 2;
  for (const auto& c : cases) {
    auto r = record(c.kind, {x, 2, 12, 12}, blue);
    r.radii = {4, 2, 0, 3};
    r.border = red;
    r.params = {c.params[0], c.kind, c.params[2], c.params[3]};
    r.uv = c.uv;
    if (x > 40) r.clip = {x + 3, 4, x + 20, 11};
    list.push_back(r);
    x += 14;
  }
  list.push_back(layer({2, 18, 40, 12}, 0.5F));
  list.push_back(record(0, {2, 18, 40, 12}, {1, 1, 1, 1}));
  list.push_back(record(2, {6, 20, 10, 10}, red));
  list.push_back(end_layer());

  Renderer kinds(device, gpu::TextureFormat::Rgba8Unorm);
  Renderer every(device, gpu::TextureFormat::Rgba8Unorm);
  every.set_kind_pipelines(false);
  const Frame reference = render(every, list, 160, 32);
  EXPECT_EQ(render(kinds, list, 160, 32).rgba, reference.rgba);
  EXPECT_NE(reference.rgba, std::vector<std::uint8_t>(reference.rgba.size(), 0));
}

// A released renderer holds nothing of its device: not its kind pipelines, nor the device's store.
TEST_F(RenderTest, AReleasedRendererHoldsNothingOfItsDevice) {
  auto own = own_device();
  const std::weak_ptr<gpu::vk::DeviceState> held = own.state;
  Renderer released(own, gpu::TextureFormat::Rgba8Unorm, Renderer::first_frame_pipelines(gpu::TextureFormat::Rgba8Unorm));
  const std::vector<Instance> list{record(0, {0, 0, 16, 16}, {0, 0, 1, 1}), record(4, {2, 2, 8, 8}, {1, 0, 0, 1})};
  (void)render(own, released, list, 16, 16);
  (void)own.poll(true);
  own = {};
  ASSERT_FALSE(held.expired());
  released.release();
  EXPECT_TRUE(held.expired()) << "the released renderer keeps its device";
}

// A shed renderer keeps its pipelines and draws what a new one would: the frame drawn again after
// the shed (through a new kept picture, with layers, kind pipelines, glyphs and an image) is the
// first frame's, nothing is compiled again, and every record, glyph row and image row goes up again.
TEST_F(RenderTest, ASheddingRendererKeepsItsPipelinesAndDrawsTheSameFrameAgain) {
  resources.glyph_pages.resize(1);
  AtlasPage& glyphs = resources.glyph_pages[0];
  glyphs.width = 2048;
  glyphs.height = 8;
  glyphs.pixels.assign(std::size_t{2048} * 8, 255);
  glyphs.dirty = true;
  glyphs.end_dirty_row = 8;
  std::vector<AtlasPage> images(1);
  images[0].width = 4;
  images[0].height = 4;
  images[0].pixels.assign(64, 200);
  Instance image = record(7, {40, 4, 8, 8}, {0, 0, 0, 1});
  image.uv = {0, 0, 4, 4};
  Instance glyph = record(2, {4, 40, 6, 6}, {1, 1, 1, 1});
  glyph.uv = {0, 0, 6, 6};
  Instance shadow = record(1, {20, 20, 16, 16}, {0, 0, 0, 0.5F});
  shadow.params[0] = 3;
  const std::vector<Instance> list{record(0, {0, 0, 64, 64}, {0.1F, 0.1F, 0.2F, 1}),
                                   shadow,
                                   record(4, {2, 2, 30, 10}, {0.9F, 0.2F, 0.1F, 1}),
                                   layer({8, 8, 24, 24}, 0.5F),
                                   record(0, {8, 8, 24, 24}, {0, 1, 0, 1}),
                                   end_layer(),
                                   glyph,
                                   image};
  renderer = std::make_unique<Renderer>(device, gpu::TextureFormat::Rgba8Unorm);
  renderer->upload_images(device, device.queue(), images);
  const auto first = through_kept_picture(*renderer, resources, {list}, 64, 64, {0, 0, 0, 1});
  ASSERT_EQ(renderer->layer_targets().size(), 1U);
  const auto made = renderer->pipelines_made();

  renderer->shed();
  EXPECT_TRUE(renderer->layer_targets().empty());
  EXPECT_EQ(renderer->layer_stats().bytes, 0U);
  EXPECT_EQ(renderer->spare_bytes(), 0U);
  renderer->upload_images(device, device.queue(), images);
  EXPECT_EQ(renderer->counters().image_rows, 4U) << "the image page goes up whole, dirty or not";
  const auto again = through_kept_picture(*renderer, resources, {list}, 64, 64, {0, 0, 0, 1});
  EXPECT_EQ(renderer->pipelines_made(), made) << "nothing compiled again";
  EXPECT_EQ(renderer->counters().glyph_rows, 8U) << "every glyph row goes up again";
  EXPECT_EQ(renderer->counters().bytes_staged, list.size() * sizeof(Instance)) << "every record goes up again";
  EXPECT_EQ(again, first);

  // A second shed before any frame is drawn leaves a renderer that still draws.
  renderer->shed();
  renderer->shed();
  renderer->upload_images(device, device.queue(), images);
  EXPECT_EQ(through_kept_picture(*renderer, resources, {list}, 64, 64, {0, 0, 0, 1}), first);
  EXPECT_EQ(renderer->pipelines_made(), made);
}

// Warming text in layers while a window rests makes the pipeline its first layer with text then
// draws with, and leaves the kept picture alone: the frame after it, unchanged, draws nothing.
TEST_F(RenderTest, WarmingLayerTextMakesItsPipelineAndLeavesTheKeptPictureAlone) {
  const auto own = own_device();
  renderer = std::make_unique<Renderer>(own, gpu::TextureFormat::Rgba8Unorm);
  const std::vector<Instance> plain{record(0, {0, 0, 32, 32}, {0, 0, 0.5F, 1}), layer({4, 4, 20, 20}, 0.5F),
                                    record(0, {4, 4, 20, 20}, {1, 1, 1, 1}), end_layer()};
  Instance text = record(2, {6, 6, 14, 14}, {1, 1, 1, 1});
  text.uv = {0, 0, 14, 14};
  std::vector<Instance> with_text = plain;
  with_text.insert(with_text.end() - 1, text);
  auto target = Offscreen::with_format(own, 32, 32, gpu::TextureFormat::Rgba8Unorm);
  const auto frame = [&](const std::vector<Instance>& records) {
    renderer->prepare(own, own.queue(), resources, records, 32, 32);
    auto encoder = own.create_command_encoder();
    renderer->draw_damaged(encoder, target.texture, {0, 0, 0, 0});
    target.copy(encoder);
    renderer->submit(own.queue(), std::move(encoder));
    return target.read(own);
  };
  const auto before = frame(plain);
  const auto made = renderer->pipelines_made();
  renderer->warm_layer_text(own.queue());
  EXPECT_EQ(renderer->pipelines_made(), made + 1);
  renderer->warm_layer_text(own.queue());
  EXPECT_EQ(renderer->pipelines_made(), made + 1) << "once per renderer";
  Renderer second(own, gpu::TextureFormat::Rgba8Unorm);
  second.warm_layer_text(own.queue());
  EXPECT_EQ(second.pipelines_made(), 0U) << "once per device";
  EXPECT_EQ(frame(plain), before);
  EXPECT_EQ(renderer->last_damage().pixels, 0U) << "the unchanged frame after the warm-up drew again";
  (void)frame(with_text);
  EXPECT_EQ(renderer->pipelines_made(), made + 1) << "text in a layer made a pipeline of its own";
}

using RenderDeathTest = RenderTest;

TEST_F(RenderDeathTest, CallerFaultsStopTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<Instance> unbalanced{record(0, {0, 0, 4, 4}, {}), end_layer()};
  EXPECT_DEATH(render(unbalanced, 16, 16), "unbalanced layer end");
  const std::vector<Instance> unclosed{layer({0, 0, 4, 4}, 0.5F), record(0, {0, 0, 4, 4}, {})};
  EXPECT_DEATH(render(unclosed, 16, 16), "unclosed layer scope");
  const std::vector<Instance> scoped{record(0, {0, 0, 4, 4}, {}), layer({0, 0, 4, 4}, 0.5F),
                                     record(0, {0, 0, 4, 4}, {1, 1, 1, 1}), end_layer()};
  auto split = [&] {
    render(scoped, 16, 16);
    auto target = Offscreen::with_format(device, 16, 16, gpu::TextureFormat::Rgba8Unorm);
    auto encoder = device.create_command_encoder();
    renderer->draw_target_range_with(encoder, target.view, gpu::TextureFormat::Rgba8Unorm, gpu::LoadOp::Clear,
                                     gpu::StoreOp::Store, 2, 4, {});
  };
  EXPECT_DEATH(split(), "draw_range must not split a layer scope");
  auto unknown = [&] {
    render(scoped, 16, 16);
    auto target = Offscreen::with_format(device, 16, 16, gpu::TextureFormat::Bgra8Unorm);
    auto encoder = device.create_command_encoder();
    renderer->draw_target_range_with(encoder, target.view, gpu::TextureFormat::Bgra8Unorm, gpu::LoadOp::Clear,
                                     gpu::StoreOp::Store, 0, 1, {});
  };
  EXPECT_DEATH(unknown(), "Renderer::add_format first");
}

}  // namespace
}  // namespace kivra::render
