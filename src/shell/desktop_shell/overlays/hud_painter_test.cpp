// The HUD painter and its shader on lavapipe, offscreen at 320 by 128 points and scale 2, with the
// validation layer on (any message fails the test): its pipeline, every stage's drawing, a few
// stages against their PNGs under tests/kivra_render (KIVRA_RENDER_WRITE_GOLDEN=1 writes them
// anew), and the uniforms it builds.

#include "desktop_shell/overlays/hud_painter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "base/log.hpp"
#include "kivra/gpu/backend.hpp"
#include "kivra/gpu/testing/vulkan_fixture.hpp"
#include "kivra/render/golden_frame_test.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "desktop_shell/overlays/hud_overlay.hpp"

namespace tavrin::kivra_hud {
namespace {

using std::chrono::milliseconds;
using K = HudUpdate::Kind;
using Format = kivra::gpu::TextureFormat;

constexpr std::uint32_t kWidth = 640;
constexpr std::uint32_t kHeight = 256;
constexpr float kFrame = 1.0f / 60;

struct Stage {
  const char* name;
  std::vector<HudUpdate> updates;
  float seconds;  // how long the scope runs after the messages
  dot_scope::ProcessingStyle look = dot_scope::ProcessingStyle::flow;
  const char* golden = nullptr;
};

// A HUD that has been through `stage`'s messages and `seconds` of frames, with a voice at a fixed
// level while it records.
struct Drawn {
  Hud hud = Hud::fresh({}, Instant{});
  Instant now{};
  std::optional<dot_scope::DotFrame> frame;

  explicit Drawn(const Stage& stage) {
    dot_scope::Tuning tuning;
    tuning.processing = stage.look;
    hud = Hud::fresh(tuning, now);
    for (std::size_t i = 0; i < stage.updates.size(); ++i) {
      hud.apply(stage.updates[i], now, false);
      run(i + 1 < stage.updates.size() ? 0.3f : stage.seconds);
    }
  }
  void run(float seconds) {
    for (float t = 0; t < seconds; t += kFrame) {
      now += milliseconds(16);
      if (hud.recording) hud.apply(HudUpdate::level(0.2f + 0.15f * std::sin(t * 9), 0.5f), now, false);
      frame = hud.scope.step(hud, now, false, kFrame);
    }
  }
};

const std::vector<Stage>& stages() {
  static const std::vector<Stage> all = {
      {"recording", {{K::recording_started}}, 1.0f, dot_scope::ProcessingStyle::flow, "hud_recording.png"},
      {"processing flow", {{K::recording_started}, HudUpdate::job(K::job_queued, 1), {K::recording_ended}}, 0.7f,
       dot_scope::ProcessingStyle::flow, "hud_processing.png"},
      {"processing pulse", {{K::recording_started}, HudUpdate::job(K::job_queued, 1), {K::recording_ended}}, 0.7f,
       dot_scope::ProcessingStyle::pulse},
      {"processing sweep", {{K::recording_started}, HudUpdate::job(K::job_queued, 1), {K::recording_ended}}, 0.7f,
       dot_scope::ProcessingStyle::sweep},
      {"done",
       {{K::recording_started}, HudUpdate::job(K::job_queued, 1), {K::recording_ended}, HudUpdate::job(K::job_finished, 1)},
       0.3f, dot_scope::ProcessingStyle::flow, "hud_done.png"},
      {"failed", {{K::recording_started}, {K::failed}}, 0.2f, dot_scope::ProcessingStyle::flow, "hud_failed.png"},
      {"warning", {{K::recording_started}, HudUpdate::language_heard("de")}, 0.6f},
  };
  return all;
}

class HudPainter : public kivra::gpu::testing::GpuTest {
 protected:
  // The painter's frame of `drawn` into a fresh target of `format`, read back as RGBA rows.
  std::vector<std::uint8_t> paint(Painter& painter, Drawn& drawn, Format format = Format::Rgba8Unorm,
                                  bool* hide = nullptr) {
    auto target = kivra::render::Offscreen::with_format(device, kWidth, kHeight, format);
    auto encoder = device.create_command_encoder("hud test");
    const auto queue = device.queue();
    drawn.now += milliseconds(16);
    const bool hidden =
        painter.draw(drawn.hud, drawn.frame, {device, queue, encoder, target.view, format, kWidth, kHeight, 2.0f, false},
                     drawn.now, kFrame);
    if (hide) *hide = hidden;
    target.copy(encoder);
    queue.submit({encoder.finish()});
    return target.read(device);
  }

  std::shared_ptr<std::atomic<bool>> redraw = std::make_shared<std::atomic<bool>>(true);
};

TEST_F(HudPainter, TakesTheUniformBufferOnLavapipeAndBuildsOnePipelinePerDeviceAndFormat) {
  ASSERT_LT(device.limits().max_immediate_size, sizeof(DotUniforms)) << "this lavapipe allows the push constants";
  base::log::Capture log("info");
  Painter painter(redraw);
  Drawn drawn(stages()[0]);
  (void)paint(painter, drawn);
  (void)paint(painter, drawn);
  EXPECT_FALSE(painter.immediates());
  EXPECT_TRUE(painter.has_uniform_buffer());
  EXPECT_EQ(painter.builds(), 1);
  const auto lines = log.find("HUD draws");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field("backend"), kivra::gpu::backend::describe(device));
  (void)paint(painter, drawn, Format::Rgba8UnormSrgb);
  EXPECT_EQ(painter.builds(), 2) << "a new format rebuilds";

  kivra::gpu::Limits roomy;
  roomy.max_immediate_size = 256;
  EXPECT_TRUE(uses_immediates({0, kivra::gpu::feature::IMMEDIATES}, roomy));
  EXPECT_FALSE(uses_immediates({0, 0}, roomy));
  roomy.max_immediate_size = 207;
  EXPECT_FALSE(uses_immediates({0, kivra::gpu::feature::IMMEDIATES}, roomy));
}

TEST_F(HudPainter, EveryStageDrawsPremultipliedAndTheGoldenStagesMatchTheirFiles) {
  Painter painter(redraw);
  for (const auto& stage : stages()) {
    SCOPED_TRACE(stage.name);
    Drawn drawn(stage);
    const auto rgba = paint(painter, drawn);
    ASSERT_EQ(rgba.size(), std::size_t{kWidth} * kHeight * 4);
    int over_alpha = 0;
    int drawn_pixels = 0;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      if (rgba[i + 3] > 0) ++drawn_pixels;
      for (int c = 0; c < 3; ++c) over_alpha += rgba[i + c] > rgba[i + 3];
    }
    EXPECT_EQ(over_alpha, 0) << "no channel above its alpha";
    EXPECT_GT(drawn_pixels, 2000) << "the capsule shows";
    if (stage.golden) kivra::render::expect_golden(stage.golden, kWidth, kHeight, rgba, 3);
  }
}

// The un-premultiplied sRGB colour of a pixel as a UNORM target holds it, encoded as an sRGB target
// would store it.
int srgb_stored(std::uint8_t channel, std::uint8_t alpha) {
  const auto decode = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  const auto encode = [](double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055; };
  const double a = alpha / 255.0;
  return static_cast<int>(std::lround(encode(decode(channel / 255.0 / a) * a) * 255));
}

TEST_F(HudPainter, AnSrgbTargetHoldsTheSameColoursAsAUnormOne) {
  Painter painter(redraw);
  Drawn plain(stages()[1]);
  Drawn encoded(stages()[1]);
  const auto a = paint(painter, plain, Format::Rgba8Unorm);
  const auto b = paint(painter, encoded, Format::Rgba8UnormSrgb);
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); i += 4) {
    if (a[i + 3] < 128) continue;  // un-premultiplying a faint pixel magnifies its rounding
    EXPECT_NEAR(a[i + 3], b[i + 3], 1);
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(srgb_stored(a[i + c], a[i + 3]) - int{b[i + c]}));
  }
  EXPECT_LE(worst, 2);
}

TEST_F(HudPainter, AHudThatStopsAnimatingClearsTheTargetOnceAndAsksToHide) {
  Painter painter(redraw);
  // Cancelled while recording: the capsule fades over the painter's own frames.
  Drawn drawn({"cancelled", {{K::recording_started}, {K::recording_cancelled}}, 0.0f});
  bool hide = false;
  for (int frames = 0; drawn.hud.animating && frames < 200; ++frames) {
    (void)paint(painter, drawn, Format::Rgba8Unorm, &hide);
    ASSERT_FALSE(hide) << "hidden while it still fades";
  }
  ASSERT_FALSE(drawn.hud.animating);
  EXPECT_TRUE(redraw->load()) << "the frame that stopped asks for the one that hides";
  const auto cleared = paint(painter, drawn, Format::Rgba8Unorm, &hide);
  EXPECT_TRUE(hide);
  EXPECT_FALSE(redraw->load()) << "then no more frames";
  EXPECT_FALSE(painter.last_uniforms()) << "no capsule to report once cleared";
  EXPECT_TRUE(std::all_of(cleared.begin(), cleared.end(), [](std::uint8_t v) { return v == 0; }));
  drawn.hud.apply({K::recording_started}, drawn.now, false);
  (void)paint(painter, drawn, Format::Rgba8Unorm, &hide);
  EXPECT_FALSE(hide) << "the next message shows it again";
  EXPECT_TRUE(redraw->load());
}

TEST_F(HudPainter, WarmingBuildsAndRunsThePipelineAndLeavesTheHudAsItWas) {
  Painter painter(std::make_shared<std::atomic<bool>>(false));
  Hud hud = Hud::fresh({}, Instant{});
  auto target = kivra::render::Offscreen::with_format(device, kWidth, kHeight, Format::Rgba8Unorm);
  auto encoder = device.create_command_encoder("hud warm");
  const auto queue = device.queue();
  const Instant now = Instant{} + std::chrono::seconds(5);
  painter.warm(hud, {device, queue, encoder, target.view, Format::Rgba8Unorm, kWidth, kHeight, 2.0f, false}, now);
  target.copy(encoder);
  queue.submit({encoder.finish()});
  const auto pixels = target.read(device);
  EXPECT_TRUE(painter.built());
  EXPECT_EQ(painter.builds(), 1);
  EXPECT_TRUE(std::any_of(pixels.begin(), pixels.end(), [](std::uint8_t v) { return v != 0; }))
      << "the shader ran over a capsule";
  EXPECT_FALSE(painter.active()) << "a warmed HUD at rest asks for no frames";
  EXPECT_FALSE(painter.last_uniforms()) << "nor reports a capsule it never showed";
  EXPECT_FALSE(hud.animating);
  EXPECT_FALSE(hud.recording);

  // The first real frame draws with the warmed pipeline, as a painter that never warmed would.
  Drawn drawn(stages()[0]);
  Painter cold(redraw);
  EXPECT_EQ(paint(painter, drawn), [&] {
    Drawn again(stages()[0]);
    return paint(cold, again);
  }());
  EXPECT_EQ(painter.builds(), 1) << "no second build for the same device and format";
}

// A pipeline built and warmed on another thread, as the HUD's is ahead of its window, draws the
// painter's frames as its own would, without a second build; a target of another format still
// gets its own.
TEST_F(HudPainter, APainterDrawsWithThePipelineAnotherOneWarmedOnAnotherThread) {
  Painter warmed(std::make_shared<std::atomic<bool>>(false));
  std::thread([&] {
    auto target = kivra::render::Offscreen::with_format(device, kWidth, kHeight, Format::Rgba8Unorm);
    auto encoder = device.create_command_encoder("hud warm ahead");
    const auto queue = device.queue();
    warmed.warm(Hud::fresh({}, Instant{}),
                {device, queue, encoder, target.view, Format::Rgba8Unorm, kWidth, kHeight, 1.0f, true},
                Instant{} + std::chrono::seconds(5));
    queue.submit({encoder.finish()});
    (void)device.poll(true);
  }).join();
  Painter painter(redraw);
  EXPECT_FALSE(painter.built_for(device, Format::Rgba8Unorm, 2));
  painter.take_pipeline(std::move(warmed));
  EXPECT_TRUE(painter.built_for(device, Format::Rgba8Unorm, 2));
  EXPECT_FALSE(warmed.built()) << "the pipeline moved";

  Drawn drawn(stages()[0]);
  Painter cold(redraw);
  EXPECT_EQ(paint(painter, drawn), [&] {
    Drawn again(stages()[0]);
    return paint(cold, again);
  }());
  EXPECT_EQ(painter.builds(), 1) << "the warmed pipeline's build is the only one";
  EXPECT_FALSE(painter.built_for(device, Format::Rgba8UnormSrgb, 2));
  (void)paint(painter, drawn, Format::Rgba8UnormSrgb);
  EXPECT_EQ(painter.builds(), 2) << "another format builds its own";

  // The floating capsule's pipeline leaves the island's code out: a notch placement builds one
  // with it, and draws as a painter that never drew the floating capsule.
  const auto island = [] {
    Drawn d(stages()[0]);
    d.hud.placement.kind = 0;
    d.hud.placement.notch_width = 180;
    d.hud.placement.notch_height = 32;
    d.hud.placement.available_width = 300;
    return d;
  };
  Drawn on(island()), again(island());
  Painter fresh(redraw);
  EXPECT_EQ(paint(painter, on), paint(fresh, again));
  EXPECT_EQ(painter.builds(), 3);
}

// The recording look's pipeline, warmed alone as the HUD's first press warms it, draws every frame
// it is used for as the whole shader does, in the floating capsule, the island and the ears: the
// frames of the transcribing, done and failed looks and of the ears mode go to the pipeline of
// every look, made then, or taken over from another thread; one made for an earlier build is not.
TEST_F(HudPainter, TheRecordingLooksPipelineDrawsWhatTheWholeShaderDrawsAndLeavesTheOtherLooksToIt) {
  struct Row {
    std::size_t stage;
    std::uint8_t kind;
    bool recording_look;  // the frame fits the recording look's pipeline
  };
  const std::vector<Row> rows = {
      {0, 2, true}, {6, 2, true}, {0, 0, true}, {0, 1, false}, {1, 2, false}, {4, 2, false}, {5, 2, false},
  };
  const auto place = [](Drawn& d, std::uint8_t kind) {
    d.hud.placement.kind = kind;
    if (kind == 2) return;
    d.hud.placement.notch_width = 180;
    d.hud.placement.notch_height = 32;
    d.hud.placement.available_width = 300;
  };
  const auto warm = [&](Painter& painter, std::uint8_t kind, Format format) {
    Hud hud = Hud::fresh({}, Instant{});
    hud.placement.kind = kind;
    auto target = kivra::render::Offscreen::with_format(device, kWidth, kHeight, format);
    auto encoder = device.create_command_encoder("hud warm");
    const auto queue = device.queue();
    painter.warm(hud, {device, queue, encoder, target.view, format, kWidth, kHeight, 2.0f, false},
                 Instant{} + std::chrono::seconds(5), Painter::Looks::recording);
    queue.submit({encoder.finish()});
    EXPECT_TRUE(painter.has_pipeline(Painter::Looks::recording));
    EXPECT_FALSE(painter.has_pipeline(Painter::Looks::every));
  };
  const auto warmed_for = [&](std::uint8_t kind) {
    Painter painter(std::make_shared<std::atomic<bool>>(false));
    warm(painter, kind, Format::Rgba8Unorm);
    return painter;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(stages()[row.stage].name) + " in placement " + std::to_string(row.kind));
    Painter painter = warmed_for(row.kind);
    Painter whole(redraw);
    Drawn drawn(stages()[row.stage]), again(stages()[row.stage]);
    place(drawn, row.kind);
    place(again, row.kind);
    const auto rgba = paint(painter, drawn);
    ASSERT_TRUE(painter.last_uniforms());
    EXPECT_EQ(fits_recording_look(*painter.last_uniforms()), row.recording_look);
    EXPECT_EQ(rgba, paint(whole, again));
    EXPECT_EQ(painter.has_pipeline(Painter::Looks::every), !row.recording_look);
    EXPECT_EQ(painter.builds(), 1);
  }

  // The pipeline of every look, made from the painter's recipe on another thread, is the one the
  // transcribing look then draws with; one of an earlier build is dropped.
  Painter painter = warmed_for(2);
  const auto recipe = painter.recipe();
  ASSERT_TRUE(recipe);
  std::optional<kivra::gpu::vk::RenderPipeline> every;
  std::thread([&] { every = recipe->make(Painter::Looks::every); }).join();
  EXPECT_TRUE(painter.adopt(*recipe, *every));
  EXPECT_TRUE(painter.has_pipeline(Painter::Looks::every));
  Drawn processing(stages()[1]), again(stages()[1]);
  Painter whole(redraw);
  EXPECT_EQ(paint(painter, processing), paint(whole, again));

  Painter rebuilt = warmed_for(2);
  const auto old = rebuilt.recipe();
  warm(rebuilt, 2, Format::Rgba8UnormSrgb);
  EXPECT_FALSE(rebuilt.adopt(*old, old->make(Painter::Looks::every)));
  EXPECT_EQ(rebuilt.builds(), 2);
  EXPECT_FALSE(rebuilt.has_pipeline(Painter::Looks::every)) << "a pipeline for the format it no longer draws";
}

// The box a gated run records the capsule in is where the shader puts it: the bounds of the
// pixels drawn at half alpha or more (the plate, not its faint shadow), for the floating capsule
// at its own scale and offset and for the island, whose fillets widen it at the top edge.
TEST_F(HudPainter, TheCapsulesBoxIsWhereTheShaderDrawsIt) {
  Painter painter(redraw);
  struct Case {
    const char* name;
    std::uint8_t kind;
    float graphic_offset, scale;
  };
  for (const Case& c : {Case{"floating", 2, 0, 1}, Case{"floating, lowered and small", 2, 20, 0.8f},
                        Case{"island", 0, 0, 1}}) {
    SCOPED_TRACE(c.name);
    Drawn drawn(stages()[0]);
    drawn.hud.placement.kind = c.kind;
    drawn.hud.placement.graphic_offset = c.graphic_offset;
    drawn.hud.placement.scale = c.scale;
    drawn.hud.placement.notch_width = 180;
    drawn.hud.placement.notch_height = 32;
    const auto rgba = paint(painter, drawn);
    ASSERT_TRUE(painter.last_uniforms());
    const CapsuleBox box = capsule_box(*painter.last_uniforms());
    EXPECT_FLOAT_EQ(box.opacity, drawn.frame->opacity);
    std::uint32_t x0 = kWidth, y0 = kHeight, x1 = 0, y1 = 0;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        if (rgba[(y * kWidth + x) * 4 + 3] < 128) continue;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
      }
    }
    ASSERT_LT(x0, x1);
    // Within a pixel and a half-point of edge smoothing; the fillets reach out at the top edge.
    const float across = c.kind == 2 ? 3.0f : 3.0f + 2 * std::clamp(box.height / 4, 0.0f, 6.0f) * 2;
    EXPECT_NEAR(x0, box.x * 2, across);
    EXPECT_NEAR(x1, (box.x + box.width) * 2, across);
    EXPECT_NEAR(y0, box.y * 2, 3.0f);
    EXPECT_NEAR(y1, (box.y + box.height) * 2, 3.0f);
  }
}

TEST_F(HudPainter, ANarrowCapsuleShowsOnlyTheBeaconAndAWideOneSevenBeads) {
  Painter painter(redraw);
  // Counts the bright blobs along the capsule's middle row.
  const auto blobs = [&](const std::vector<std::uint8_t>& rgba) {
    int count = 0;
    bool inside = false;
    const std::uint32_t row = (8 + 13) * 2;
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const bool bright = rgba[(row * kWidth + x) * 4] > 150;
      if (bright && !inside) ++count;
      inside = bright;
    }
    return count;
  };
  Stage narrow{"narrow", {{K::recording_started}}, 1.0f};
  Drawn small(narrow);
  dot_scope::Tuning t;
  t.width = 40;
  small.hud.apply(HudUpdate::with_tuning(t), small.now, false);
  small.run(1.0f);
  EXPECT_EQ(blobs(paint(painter, small)), 1) << "between the reed bounds 40 - 26 * 1.46 points: the beacon alone";

  for (const auto& [width, beads] : {std::pair{150.0f, 7}, std::pair{120.0f, 5}}) {
    Drawn wide(stages()[1]);
    dot_scope::Tuning w;
    w.processing_width = width;
    w.processing = dot_scope::ProcessingStyle::pulse;
    wide.hud.apply(HudUpdate::with_tuning(w), wide.now, false);
    wide.hud.reduce_motion = true;
    wide.run(1.0f);
    // Reduce Motion holds the beads still and lit in the middle-weighted pattern.
    EXPECT_EQ(blobs(paint(painter, wide)), beads) << width;
  }
}

// In the notch placements the capsule is drawn into the island alone: no plate, rim or shadow
// around it, and in the ears mode nothing outside the ears and the island. Every drawn pixel lies
// within the island's shape (a point of edge smoothing around it), whatever the stage.
TEST_F(HudPainter, NotchPlacementsDrawNothingOutsideTheIsland) {
  Painter painter(redraw);
  for (const std::uint8_t kind : {0, 1}) {
    for (const std::size_t stage : {0, 1, 5}) {
      SCOPED_TRACE(std::string(stages()[stage].name) + (kind == 0 ? " island" : " ears"));
      Drawn drawn(stages()[stage]);
      drawn.hud.placement.kind = kind;
      drawn.hud.placement.notch_width = 180;
      drawn.hud.placement.notch_height = 32;
      drawn.hud.placement.available_width = 300;
      const auto rgba = paint(painter, drawn);
      ASSERT_TRUE(drawn.frame);
      const auto u = uniforms(*drawn.frame, painter_placement(drawn.hud.placement, 320, 128), {kWidth, kHeight, 2, false}, 0);
      // In pixels: the island's box, and the concave fillets that join it to the top edge.
      const float half = (u.island[0] + 1) * 2, bottom = (u.island[2] + 64 + u.island[1] + 1) * 2;
      const float fillet = std::clamp(u.island[1] / 4, 0.0f, 6.0f) * 2;
      int inside = 0, outside = 0;
      for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
          if (rgba[(y * kWidth + x) * 4 + 3] == 0) continue;
          const float from_middle = std::abs(float(x) + 0.5f - kWidth / 2.0f);
          const bool in_island = (from_middle <= half && float(y) <= bottom) ||
                                 (from_middle <= half + fillet && float(y) <= fillet + 2);
          ++(in_island ? inside : outside);
        }
      }
      EXPECT_EQ(outside, 0) << "island half width " << u.island[0] << ", height " << u.island[1];
      EXPECT_GT(inside, 500) << "the island shows";
    }
  }
}

// The Sounds dialog's miniature: the recording capsule drawn over a filled 640 by 256 target, in a
// 320 by 128 area as the dialog's slot would be, at scale 1, where the HUD's placement puts it in
// its window: by default its middle row 8 + 13 points under the area's top.
TEST_F(HudPainter, TheSoundsPreviewDrawsOverTheTargetOnlyInsideItsAreaAndClipInAPassOfItsOwn) {
  Painter painter(redraw);
  Drawn drawn(stages()[0]);
  ASSERT_TRUE(drawn.frame);
  const std::array<std::uint8_t, 4> fill{51, 77, 102, 255};
  struct Result {
    std::vector<std::uint8_t> rgba;
    std::vector<std::string> labels;
  };
  const hud_placement::Placement under_top{};
  const auto preview = [&](PreviewArea area, const hud_placement::Placement& placement) {
    auto target = kivra::render::Offscreen::with_format(device, kWidth, kHeight, Format::Rgba8Unorm);
    auto encoder = device.create_command_encoder("hud preview test");
    const auto queue = device.queue();
    kivra::gpu::vk::RenderPassDescriptor content;
    content.label = "window content";
    kivra::gpu::vk::RenderPassColorAttachment colour;
    colour.view = target.view;
    colour.load = kivra::gpu::LoadOp::Clear;
    colour.clear_value = {fill[0] / 255.0, fill[1] / 255.0, fill[2] / 255.0, 1};
    content.color_attachments.push_back(colour);
    encoder.begin_render_pass(content).end();
    painter.draw_preview(*drawn.frame, placement,
                         {device, queue, encoder, target.view, Format::Rgba8Unorm, kWidth, kHeight, 1.0f, true}, area);
    Result out{{}, encoder.pass_labels()};
    target.copy(encoder);
    queue.submit({encoder.finish()});
    out.rgba = target.read(device);
    return out;
  };
  const auto at = [](const Result& r, std::uint32_t x, std::uint32_t y) {
    const auto* p = &r.rgba[(y * kWidth + x) * 4];
    return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
  };
  const PreviewArea whole{200, 64, 320, 128, 0, 0, kWidth, kHeight, 1};
  constexpr std::uint32_t kMiddleRow = 64 + 8 + 13;

  const auto full = preview(whole, under_top);
  EXPECT_EQ(full.labels, (std::vector<std::string>{"window content", "tavrin hud preview"}));
  EXPECT_NE(at(full, 360, kMiddleRow), fill) << "the capsule sits where the HUD's placement puts it";
  EXPECT_EQ(at(full, 360, 64 + 128 - 8 - 13), fill) << "not in the area's lower part";
  std::size_t outside_changed = 0;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const bool inside = x >= 200 && x < 520 && y >= 64 && y < 192;
      if (!inside && at(full, x, y) != fill) ++outside_changed;
    }
  }
  EXPECT_EQ(outside_changed, 0u) << "the window's content is loaded and kept outside the area";

  // A HUD hung the other way shows its capsule as far above the area's bottom edge.
  hud_placement::Placement above_bottom;
  above_bottom.graphic_offset = -under_top.graphic_offset;
  const auto low = preview(whole, above_bottom);
  EXPECT_NE(at(low, 360, 64 + 128 - 8 - 13), fill);
  EXPECT_EQ(at(low, 360, kMiddleRow), fill);

  // An area twice as large draws the HUD's window at twice the size: the middle row moves with it.
  const auto twice = preview({0, 0, 640, 256, 0, 0, kWidth, kHeight, 1}, under_top);
  EXPECT_NE(at(twice, 320, (8 + 13) * 2), fill);
  EXPECT_EQ(at(twice, 320, 128), fill) << "the area's middle stays clear";

  // A clip through the capsule's middle row keeps the content above it.
  PreviewArea lower = whole;
  lower.clip_y = kMiddleRow;
  lower.clip_height = kHeight - kMiddleRow;
  const auto clipped = preview(lower, under_top);
  for (std::uint32_t x = 200; x < 520; ++x) ASSERT_EQ(at(clipped, x, kMiddleRow - 8), fill) << x;
  EXPECT_EQ(at(clipped, 360, kMiddleRow + 7), at(full, 360, kMiddleRow + 7));

  // The dialog's fade: half the opacity blends the capsule halfway toward the content.
  PreviewArea faded = whole;
  faded.opacity = 0.5f;
  const auto half = preview(faded, under_top);
  EXPECT_NEAR(at(half, 360, kMiddleRow)[0], (at(full, 360, kMiddleRow)[0] + fill[0]) / 2.0, 12);

  for (const auto& [name, area] : {std::pair{"empty clip", PreviewArea{200, 64, 320, 128, 0, 200, kWidth, 0, 1}},
                                   std::pair{"clip beside the area", PreviewArea{200, 64, 320, 128, 0, 0, 150, kHeight, 1}},
                                   std::pair{"transparent", PreviewArea{200, 64, 320, 128, 0, 0, kWidth, kHeight, 0}},
                                   std::pair{"no area", PreviewArea{200, 64, 0, 0, 0, 0, kWidth, kHeight, 1}}}) {
    const auto none = preview(area, under_top);
    EXPECT_EQ(none.labels, std::vector<std::string>{"window content"}) << name;
    EXPECT_EQ(at(none, 360, kMiddleRow), fill) << name;
  }
}

// The HUD window's layer as its overlay calls it, with the window's runtime and renderer: the
// warning text is measured once, the capsule widens to its room, and the text is drawn over what
// the HUD pass drew; the reeds keep out of that room.
TEST_F(HudPainter, TheWarningTextIsMeasuredAndDrawnOverTheHudPassInItsRoom) {
  using desktop_shell::HudScene;
  auto config = kivra::testing::text_config(320, 128);
  config.pixel_scale = 2;
  kivra::runtime::Runtime<HudScene> runtime(HudScene{Hud::fresh({}, Instant{})}, std::move(config),
                                            desktop_shell::hud_view);
  HudScene& scene = runtime.state();
  scene.redraw = redraw;
  const auto now = std::chrono::steady_clock::now();
  (void)desktop_shell::apply_to_scene(scene, {K::recording_started}, now);
  (void)desktop_shell::apply_to_scene(scene, HudUpdate::language_heard("de"), now);
  const auto layer = desktop_shell::hud_layer(redraw);
  kivra::render::Renderer renderer(device, Format::Rgba8Unorm);
  std::vector<std::string> labels;
  const auto frame = [&](bool with_text_layer) {
    auto target = kivra::render::Offscreen::with_format(device, kWidth, kHeight, Format::Rgba8Unorm);
    auto encoder = device.create_command_encoder("hud layer test");
    const auto queue = device.queue();
    kivra::overlay::GpuLayerFrame f{device,  queue,   encoder, target.view, Format::Rgba8Unorm,
                                    kWidth,  kHeight, 2.0f,    runtime,     with_text_layer ? &renderer : nullptr};
    EXPECT_TRUE(layer->paint(f));
    labels = encoder.pass_labels();
    target.copy(encoder);
    renderer.submit(queue, std::move(encoder));
    return target.read(device);
  };

  const float width = warning_text_width("Sounds like Deutsch");
  const float ceiling = std::min(width + 22, 196.0f) + 84;
  std::vector<std::uint8_t> shown;
  for (int i = 0; i < 600 && !(scene.frame && scene.frame->warn > 0.999f && std::abs(scene.frame->width - ceiling) < 0.5f);
       ++i) {
    shown = frame(true);
  }
  ASSERT_GT(width, 60);
  EXPECT_EQ(scene.hud.warning_width, width);
  EXPECT_EQ(scene.hud.scope.warning_ceiling, ceiling);
  ASSERT_NEAR(scene.frame->width, ceiling, 0.5) << "the capsule widens to the text's room";
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0], "tavrin hud") << "the text is drawn after the HUD pass";
  kivra::testing::HarnessCore window(runtime);
  EXPECT_NE(window.arena_text().find("warning-text"), std::string::npos) << window.arena_text();

  // The room at the capsule's right end, in pixels: the text's slot.
  const float reserve = std::min(width + 22, 196.0f);
  const float left = (ceiling / 2 - reserve + 7.5f + 160) * 2;
  const float right = left + (reserve - 19) * 2;
  const float top = (scene.hud.placement.graphic_offset + 64 - 13) * 2, bottom = top + 26 * 2;
  // The glyphs' pale amber, which the reeds' deeper amber is not.
  const auto bright = [&](const std::vector<std::uint8_t>& rgba, float from = -1, float to = -1) {
    int n = 0;
    for (auto y = static_cast<std::uint32_t>(top); y < static_cast<std::uint32_t>(bottom); ++y) {
      for (auto x = static_cast<std::uint32_t>(from < 0 ? left : from); x < static_cast<std::uint32_t>(to < 0 ? right : to);
           ++x) {
        const auto* p = &rgba[(y * kWidth + x) * 4];
        n += p[0] > 200 && p[1] > 170 && p[2] > 100;
      }
    }
    return n;
  };
  EXPECT_GT(bright(shown), 150) << "the warning's glyphs";
  EXPECT_LT(bright(shown, (160 - ceiling / 2 + 24) * 2, left), 10) << "none left of the room, among the reeds";
  const auto bare = frame(false);
  EXPECT_EQ(labels, std::vector<std::string>{"tavrin hud"});
  EXPECT_LT(bright(bare), 10) << "without the text layer the room is the plate's alone";

  // A clear takes the text away and, once faded, its measure: the next warning is measured anew.
  (void)desktop_shell::apply_to_scene(scene, HudUpdate::language_heard(std::nullopt), now);
  (void)frame(true);
  EXPECT_EQ(window.arena_text().find("warning-text"), std::string::npos) << window.arena_text();
  for (int i = 0; i < 600 && scene.frame->warn > 0.005f; ++i) (void)frame(true);
  EXPECT_FALSE(scene.hud.warning_measured);
  EXPECT_EQ(scene.hud.warning_width, 0);
}

// A warning that has only just come keeps its text while its weight rises from 0.
TEST_F(HudPainter, AWarningJustHeardKeepsItsTextBeforeItsWeightRises) {
  Painter painter(redraw);
  Drawn drawn({"warning", {{K::recording_started}, HudUpdate::language_heard("de")}, 0.0f});
  auto target = kivra::render::Offscreen::with_format(device, kWidth, kHeight, Format::Rgba8Unorm);
  auto encoder = device.create_command_encoder("hud test");
  const auto queue = device.queue();
  (void)painter.draw(drawn.hud, drawn.frame,
                     {device, queue, encoder, target.view, Format::Rgba8Unorm, kWidth, kHeight, 2.0f, false},
                     drawn.now + milliseconds(1), 0.001f, "Sounds like Deutsch");
  queue.submit({encoder.finish()});
  ASSERT_LE(drawn.frame->warn, 0.005f);
  EXPECT_EQ(drawn.hud.warning_language, "de");
  EXPECT_FALSE(painter.warning_shows());
  EXPECT_EQ(painter.pitch(), 0);
}

dot_scope::DotFrame frame_of(float processing, float warn, float fail) {
  dot_scope::DotFrame f;
  f.width = 112;
  f.height = 26;
  f.opacity = 1;
  f.scale = 1;
  f.processing = processing;
  f.warn = warn;
  f.fail = fail;
  return f;
}

TEST(HudUniforms, HoldTheShadersLayoutAndSaturateAboutTheLuma) {
  EXPECT_EQ(offsetof(DotUniforms, resolution), 0u);
  EXPECT_EQ(offsetof(DotUniforms, ears), 192u);
  EXPECT_EQ(sizeof(DotUniforms), 208u);

  auto grey = frame_of(0, 0, 0);
  grey.tuning.saturation = 0;
  const auto u = uniforms(grey, {}, {640, 256, 2, false}, 0);
  for (const auto* c : {&u.plate, &u.base, &u.core}) {
    EXPECT_NEAR((*c)[0], (*c)[1], 1e-6);
    EXPECT_NEAR((*c)[1], (*c)[2], 1e-6);
  }
  EXPECT_NEAR(u.plate[0], 0.2126f * 0.290f + 0.7152f * 0.416f + 0.0722f * 0.282f, 1e-5);
  EXPECT_FLOAT_EQ(u.plate[3], 0.97f) << "light: the floating capsule in the light appearance";
  EXPECT_FLOAT_EQ(u.rim[0], 0.945f) << "the rim is not saturated";
  auto vivid = frame_of(0, 0, 1);
  vivid.tuning.saturation = 2.5f;
  const auto v = uniforms(vivid, {}, {640, 256, 2, true}, 0);
  EXPECT_FLOAT_EQ(v.dark, 1);
  for (const auto* c : {&v.plate, &v.base, &v.core}) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_GE((*c)[i], 0.0f);
      EXPECT_LE((*c)[i], 1.0f);
    }
  }
  EXPECT_FLOAT_EQ(v.core[0], 1.0f) << "the failed core's red is pushed past 1 and clamped";
}

TEST(HudUniforms, NotchPlacementsDrawNoPlateRimOrShadowAndTheEarsModeNamesTheNotch) {
  for (const std::uint8_t kind : {0, 1}) {
    for (const auto& f : {frame_of(0, 0, 0), frame_of(1, 0, 0), frame_of(0, 1, 0), frame_of(0, 0, 1)}) {
      PainterPlacement p;
      p.kind = kind;
      p.notch_width = 180;
      p.notch_height = 32;
      p.available_width = 300;
      const auto u = uniforms(f, p, {640, 256, 2, false}, 0);
      EXPECT_EQ(u.plate[3], 0);
      EXPECT_EQ(u.rim[3], 0);
      EXPECT_EQ(u.shadow[3], 0);
      EXPECT_EQ(u.plate_layout[3], 1);
      EXPECT_EQ(u.field[1], kind == 1 ? 1 : 0);
      if (kind == 1) {
        EXPECT_EQ(u.field[0], 90);
      }
    }
  }
}

}  // namespace
}  // namespace tavrin::kivra_hud
