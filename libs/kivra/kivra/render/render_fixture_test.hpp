#pragma once
// What the renderer's GPU tests share: a renderer on the one lavapipe device, frames rendered
// into an offscreen target and read back as floats, and record builders for the cases.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "kivra/gpu/testing/vulkan_fixture.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/pipeline_store.hpp"
#include "kivra/render/renderer.hpp"

namespace kivra::render::testing {

struct Frame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  // Channel c of pixel (x, y) in 0..1.
  float at(std::uint32_t x, std::uint32_t y, std::uint32_t c) const {
    return static_cast<float>(rgba[(std::size_t{y} * width + x) * 4 + c]) / 255.0F;
  }
};

class RenderTest : public gpu::testing::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The process's tests draw on one device and share its pipelines, as an app's windows do: the
    // store is kept (reachable) to the end of the process.
    static auto* const kept = new std::shared_ptr<PipelineStore>(PipelineStore::of(device));
    (void)kept;
  }

  // A device of the test's own, with nothing compiled yet: for what a renderer compiles.
  gpu::vk::Device own_device() const { return adapter.request_device(); }

  // A frame of `records` drawn over transparent black into an Rgba8Unorm target, so the
  // shader's premultiplied output is read back without encoding.
  Frame render(Renderer& renderer, std::span<const Instance> records, std::uint32_t width, std::uint32_t height) {
    return render(device, renderer, records, width, height);
  }
  // The same with a renderer on device `on`.
  Frame render(const gpu::vk::Device& on, Renderer& renderer, std::span<const Instance> records, std::uint32_t width,
               std::uint32_t height) {
    auto target = Offscreen::with_format(on, width, height, gpu::TextureFormat::Rgba8Unorm);
    renderer.prepare(on, on.queue(), resources, records, width, height);
    auto encoder = on.create_command_encoder();
    renderer.draw(encoder, target.view, {0, 0, 0, 0});
    target.copy(encoder);
    renderer.submit(on.queue(), std::move(encoder));
    return {width, height, target.read(on)};
  }
  Frame render(std::span<const Instance> records, std::uint32_t width, std::uint32_t height) {
    if (!renderer) renderer = std::make_unique<Renderer>(device, gpu::TextureFormat::Rgba8Unorm);
    return render(*renderer, records, width, height);
  }

  // Each frame of `frames` drawn through the renderer's kept picture (only what changed is
  // redrawn) over `clear`, the last one read back.
  std::vector<std::uint8_t> through_kept_picture(Renderer& r, PaintResources& kept,
                                                 const std::vector<std::vector<Instance>>& frames, std::uint32_t width,
                                                 std::uint32_t height, Vec4 clear) {
    auto target = Offscreen::with_format(device, width, height, gpu::TextureFormat::Rgba8Unorm);
    for (const auto& frame : frames) {
      r.prepare(device, device.queue(), kept, frame, width, height);
      auto encoder = device.create_command_encoder();
      r.draw_damaged(encoder, target.texture, clear);
      target.copy(encoder);
      r.submit(device.queue(), std::move(encoder));
    }
    return target.read(device);
  }

  PaintResources resources;
  std::unique_ptr<Renderer> renderer;
};

inline Instance record(float kind, Vec4 rect, Vec4 fill) {
  Instance out;
  out.rect = rect;
  out.fill = fill;
  out.params = {0, kind, 0, 0};
  return out;
}

// A frosted-glass record: it blurs what lies beneath it by `radius` inside its rounded rectangle.
inline Instance glass(Vec4 rect, float radius, float corner = 0.0F) {
  Instance out;
  out.rect = rect;
  out.radii = {corner, corner, corner, corner};
  out.fill = {0, 0, 0, 1};
  out.params = {radius, 13.0F, 0.0F, 1.0F};
  return out;
}

}  // namespace kivra::render::testing
