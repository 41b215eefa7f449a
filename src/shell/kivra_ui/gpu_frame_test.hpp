#pragma once
// The main window's views drawn by the real renderer (lavapipe in tests): a runtime over a window
// state with the test font, let settle, then one frame read back as RGBA.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/file.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/gpu_frame.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/testing/font_files.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui {

// Draws `view` over `state` once it has settled; empty when there is no Vulkan device.
inline std::vector<std::uint8_t> draw_window_frame(DesktopWindowState state, kivra::el::El (*view)(DesktopWindowState&),
                                                   std::uint32_t width, std::uint32_t height, const char* label = "window") {
  static const std::string font =
      ::base::file::read_file(kivra::text::testing::need(kivra::text::testing::DEJAVU_SANS)).value_or("");
  std::vector<kivra::text::FontData> fonts{std::as_bytes(std::span(font))};
  kivra::text::fonts::SystemFontIndex none;
  kivra::runtime::Config config;
  config.width = static_cast<float>(width);
  config.height = static_cast<float>(height);
  config.text = std::make_shared<kivra::text::TextSystem>(fonts, kivra::text::families::Pair{"DejaVu Sans", "DejaVu Sans"}, none);
  kivra::runtime::Runtime<DesktopWindowState> runtime(std::move(state), std::move(config), view);
  kivra::testing::HarnessCore h(runtime);
  // A picture of a state: loops (a pending permission's pulse) hold their rest pose.
  runtime.loops_held = true;
  h.advance(0.0);
  // Pop-ups enter with a fade: let them settle.
  for (int i = 0; i < 4; ++i) h.advance(0.25);
  std::vector<std::uint8_t> rgba;
  [&] {
    KIVRA_RENDER_GPU_OR_SKIP(gpu);
    rgba = kivra::testing::draw_on_gpu(*gpu, runtime, width, height, label, {0, 0, 0, 1},
                                       kivra::gpu::TextureFormat::Rgba8UnormSrgb);
  }();
  return rgba;
}

}  // namespace tavrin::kivra_ui
