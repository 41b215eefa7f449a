// A few whole frames against PNG files kept under tests/kivra_render, within 2/255 a channel.
// KIVRA_RENDER_WRITE_GOLDEN=1 writes the files anew (after a deliberate change to the drawing).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "kivra/render/golden_frame_test.hpp"
#include "kivra/render/render_fixture_test.hpp"

namespace kivra::render {
namespace {

using testing::record;
using testing::RenderTest;

std::vector<Instance> panel_scene() {
  Instance shadow = record(1, {12, 12, 72, 40}, {0, 0, 0, 0.4F});
  shadow.radii = {8, 0, 0, 0};
  shadow.params[2] = 4;
  Instance panel = record(0, {10, 8, 72, 40}, {0.9F, 0.9F, 0.9F, 1});
  panel.radii = {8, 8, 8, 8};
  panel.border = {0.2F, 0.3F, 0.6F, 1};
  panel.params[0] = 2;
  Instance dash = record(10, {20, 16, 52, 24}, {0.8F, 0.1F, 0.1F, 0.8F});
  dash.border = {0.1F, 0.1F, 0.8F, 0.8F};
  dash.params[0] = 2;
  dash.radii = {6, 6, 6, 6};
  dash.uv = {5, 3, 0, 0};
  Instance stroke = record(5, {0, 0, 96, 64}, {0, 0.5F, 0, 0.5F});
  stroke.radii = {4, 60, 92, 4};
  stroke.params[0] = 1.5F;
  stroke.params[2] = 1;
  return {shadow, panel, dash, stroke};
}

std::vector<Instance> layered_scene() {
  std::vector<Instance> out;
  out.push_back(record(0, {0, 0, 96, 64}, {0.1F, 0.1F, 0.15F, 1}));
  Instance begin = Instance::begin_layer({16, 8, 64, 48}, {16, 8, 80, 56}, LayerStyle{0.7F, 0, 12, false});
  out.push_back(begin);
  out.push_back(record(4, {16, 8, 64, 48}, {0.8F, 0.4F, 0, 1}));
  out.back().uv = {0, 0.3F, 0.6F, 1};
  Instance triangle = record(6, {0, 0, 96, 64}, {0.9F, 0.9F, 0.9F, 0.9F});
  triangle.radii = {20, 50, 76, 12};
  triangle.uv = {60, 54, 0, 0};
  triangle.params[0] = 7;
  out.push_back(triangle);
  out.push_back(end_layer());
  return out;
}

TEST_F(RenderTest, FramesMatchTheirGoldenFiles) {
  struct Scene {
    const char* file;
    std::vector<Instance> records;
  };
  for (const Scene& scene : {Scene{"panel.png", panel_scene()}, Scene{"layered.png", layered_scene()}}) {
    renderer.reset();
    expect_golden(scene.file, 96, 64, render(scene.records, 96, 64).rgba);
  }
}

}  // namespace
}  // namespace kivra::render
