#include "kivra/window/surface_config.hpp"

#include <gtest/gtest.h>

namespace kivra::window {
namespace {

using gpu::CompositeAlphaMode;
using gpu::TextureFormat;

struct FakeAdapter final : gpu::Adapter {};

struct FakeSurface final : gpu::Surface {
  gpu::SurfaceCapabilities caps;
  bool presentable = true;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> asked;
  std::optional<gpu::SurfaceConfiguration> configured;
  std::optional<gpu::SurfaceConfiguration> get_default_config(const gpu::Adapter&, std::uint32_t w,
                                                              std::uint32_t h) override {
    asked.emplace_back(w, h);
    if (!presentable) return std::nullopt;
    gpu::SurfaceConfiguration c;
    c.format = caps.formats.empty() ? TextureFormat::Rgba16Float : caps.formats.front();
    c.width = w;
    c.height = h;
    c.alpha_mode = CompositeAlphaMode::Opaque;
    return c;
  }
  gpu::SurfaceCapabilities get_capabilities(const gpu::Adapter&) override { return caps; }
  void configure(gpu::Device&, const gpu::SurfaceConfiguration& c) override { configured = c; }
};

struct FakeDevice final : gpu::Device {
  std::vector<gpu::ErrorFilter> scopes;
  std::optional<gpu::GpuError> internal;
  std::optional<gpu::GpuError> validation;
  void push_error_scope(gpu::ErrorFilter f) override { scopes.push_back(f); }
  std::optional<gpu::GpuError> pop_error_scope() override {
    const auto f = scopes.back();
    scopes.pop_back();
    return f == gpu::ErrorFilter::Internal ? internal : validation;
  }
};

TEST(SurfaceConfig, ChoosesAnSrgbFormatAndItsPlainTwinForLinearTargets) {
  struct Case {
    const char* name;
    std::vector<TextureFormat> formats;
    bool linear;
    TextureFormat format;
    std::vector<TextureFormat> views;
  };
  const Case cases[] = {
      {"the sRGB one of a pair", {TextureFormat::Bgra8Unorm, TextureFormat::Bgra8UnormSrgb}, false,
       TextureFormat::Bgra8UnormSrgb, {}},
      {"linear with the twin offered: the twin", {TextureFormat::Bgra8Unorm, TextureFormat::Bgra8UnormSrgb}, true,
       TextureFormat::Bgra8Unorm, {}},
      {"linear with only sRGB: a plain view", {TextureFormat::Bgra8UnormSrgb}, true, TextureFormat::Bgra8UnormSrgb,
       {TextureFormat::Bgra8Unorm}},
      {"no sRGB format: the default's", {TextureFormat::Rgba16Float, TextureFormat::Rgb10a2Unorm}, false,
       TextureFormat::Rgba16Float, {}},
      {"ASTC keeps its block", {TextureFormat::Astc4x4UnormSrgb}, true, TextureFormat::Astc4x4UnormSrgb,
       {TextureFormat::Astc4x4Unorm}},
  };
  for (const auto& c : cases) {
    FakeSurface surface;
    surface.caps.formats = c.formats;
    const auto chosen = surface_config(surface, FakeAdapter{}, 800, 600, c.linear);
    ASSERT_TRUE(chosen) << c.name;
    EXPECT_EQ(chosen->config.format, c.format) << c.name;
    EXPECT_EQ(chosen->config.view_formats, c.views) << c.name;
    EXPECT_EQ(chosen->config.present_mode, gpu::PresentMode::AutoVsync) << c.name;
    EXPECT_EQ(chosen->config.desired_maximum_frame_latency, 2u) << c.name;
  }
}

TEST(SurfaceConfig, SizeUsageAndAlphaPreference) {
  FakeSurface surface;
  surface.caps.formats = {TextureFormat::Bgra8UnormSrgb};
  surface.caps.usages = gpu::usage::RENDER_ATTACHMENT | gpu::usage::COPY_SRC;
  surface.caps.alpha_modes = {CompositeAlphaMode::Opaque, CompositeAlphaMode::PostMultiplied};
  auto chosen = surface_config(surface, FakeAdapter{}, 0, 0, false);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(surface.asked.front(), (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
  EXPECT_EQ(chosen->config.width, 1u);
  EXPECT_EQ(chosen->config.height, 1u);
  EXPECT_EQ(chosen->config.usage, gpu::usage::RENDER_ATTACHMENT | gpu::usage::COPY_SRC);
  EXPECT_EQ(chosen->preferred_alpha, CompositeAlphaMode::PostMultiplied);
  EXPECT_EQ(chosen->config.alpha_mode, CompositeAlphaMode::Opaque) << "the default's alpha mode stays";

  surface.caps.alpha_modes = {CompositeAlphaMode::Opaque};
  surface.caps.usages = gpu::usage::RENDER_ATTACHMENT;
  chosen = surface_config(surface, FakeAdapter{}, 10, 10, false);
  EXPECT_FALSE(chosen->preferred_alpha);
  EXPECT_EQ(chosen->config.usage, gpu::usage::RENDER_ATTACHMENT);

  surface.presentable = false;
  EXPECT_FALSE(surface_config(surface, FakeAdapter{}, 10, 10, false));
}

TEST(SurfaceConfig, ARejectionBecomesOneLineWithTheConfiguration) {
  FakeSurface surface;
  FakeDevice device;
  gpu::SurfaceConfiguration config;
  config.width = 800;
  config.height = 600;
  config.format = TextureFormat::Bgra8UnormSrgb;
  config.present_mode = gpu::PresentMode::AutoVsync;
  config.alpha_mode = CompositeAlphaMode::Opaque;
  EXPECT_TRUE(configure(surface, device, config));
  EXPECT_EQ(surface.configured, config);

  device.validation = gpu::GpuError{"line one\nline two"};
  auto rejected = configure(surface, device, config);
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().message(), "line one: line two (800x600, Bgra8UnormSrgb, AutoVsync, Opaque)");

  device.internal = gpu::GpuError{"internal"};
  rejected = configure(surface, device, config);
  ASSERT_FALSE(rejected);
  EXPECT_TRUE(rejected.error().message().starts_with("internal (")) << "when both caught one, the internal error";
  EXPECT_TRUE(device.scopes.empty());
}

}  // namespace
}  // namespace kivra::window
