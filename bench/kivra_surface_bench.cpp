// 1080p NV12 frames through the native-surface path on lavapipe: each frame pushed into a
// surface, imported, prepared and drawn by a window renderer into a 1920 × 1080 target, and the
// GPU waited for. Real time gives frames a second; the CPU column is the main thread's time per
// frame (the conversion itself runs on lavapipe's threads). The anchor is ffmpeg converting the
// same frames from NV12 to BGRA (`ffmpeg -f rawvideo -pix_fmt nv12 -s 1920x1080 -i frames.yuv
// -pix_fmt bgra -f null -`), per converted frame. Goal: main-thread time per frame at most 1×
// ffmpeg's time per frame.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "kivra/native_surface/native_surface.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr int kReferenceFrames = 60;

const fs::path& surface_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("kivra-surface-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

bool surface_run(const std::vector<std::string>& argv) {
  const auto status = base::process::run(argv);
  return status && *status == 0;
}

// Raw NV12 frames of a moving test picture, made once by ffmpeg.
const fs::path& raw_frames() {
  static const fs::path path = [] {
    fs::path p = surface_dir() / "frames.yuv";
    if (!surface_run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30",
                      "-frames:v", std::to_string(kReferenceFrames), "-pix_fmt", "nv12", "-f", "rawvideo", p.string()})) {
      std::abort();
    }
    return p;
  }();
  return path;
}

std::vector<kivra::native_surface::BytesFrame> nv12_frames(int count) {
  std::ifstream in(raw_frames(), std::ios::binary);
  std::vector<kivra::native_surface::BytesFrame> out;
  const std::size_t luma = std::size_t{kWidth} * kHeight;
  for (int i = 0; i < count; ++i) {
    kivra::native_surface::BytesFrame f;
    f.width = kWidth;
    f.height = kHeight;
    f.nv12 = true;
    f.bt709_matrix = true;
    f.bt709_transfer = true;
    f.plane0.resize(luma);
    f.plane1.resize(luma / 2);
    in.read(reinterpret_cast<char*>(f.plane0.data()), static_cast<std::streamsize>(luma));
    in.read(reinterpret_cast<char*>(f.plane1.data()), static_cast<std::streamsize>(luma / 2));
    if (!in) std::abort();
    out.push_back(std::move(f));
  }
  return out;
}

void nv12_1080p_through_native_surfaces(benchmark::State& state) {
  auto instance = kivra::render::Gpu::instance_for();
  if (!instance) {
    state.SkipWithError("no Vulkan driver");
    return;
  }
  auto gpu = kivra::render::Gpu::try_new(*instance);
  if (!gpu) {
    state.SkipWithError("no GPU device");
    return;
  }
  const auto& device = (*gpu)->device;
  const auto& queue = (*gpu)->queue;
  const auto frames = nv12_frames(8);
  auto surface = std::make_shared<kivra::native_surface::NativeSurface>();
  kivra::native_surface::SurfaceDraw draw;
  draw.rect = {0, 0, static_cast<float>(kWidth), static_cast<float>(kHeight)};
  draw.surface = surface;
  auto target = kivra::render::Offscreen::with_format(device, kWidth, kHeight, kivra::gpu::TextureFormat::Rgba8UnormSrgb);
  kivra::render::Renderer renderer(device, kivra::gpu::TextureFormat::Rgba8UnormSrgb);
  kivra::render::PaintResources resources;
  const std::vector<kivra::render::Instance> records;
  std::uint64_t serial = 0;
  const auto one_frame = [&](kivra::native_surface::BytesFrame frame) {
    if (!surface->push_bytes(std::move(frame), ++serial)) std::abort();
    renderer.prepare_surfaces(device, queue, std::span(&draw, 1), kWidth, kHeight);
    renderer.prepare(device, queue, resources, records, kWidth, kHeight);
    auto encoder = device.create_command_encoder("surface bench");
    renderer.draw(encoder, target.view, {0, 0, 0, 1});
    renderer.submit(queue, std::move(encoder));
    (void)device.poll(true);
  };
  // The first frame builds the pipelines, the import textures and the staging belt once; at
  // about 300 ms a frame a repetition holds two or three frames, which would charge that setup to
  // every frame.
  one_frame(frames[0]);
  for (auto _ : state) {
    state.PauseTiming();
    // The producer's decoded buffers; a push only moves them.
    kivra::native_surface::BytesFrame frame = frames[serial % frames.size()];
    state.ResumeTiming();
    one_frame(std::move(frame));
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(nv12_1080p_through_native_surfaces)->Unit(benchmark::kMillisecond)->UseRealTime();

// ffmpeg's whole run over the frames, reported per converted frame.
void ffmpeg_nv12_to_bgra_reference(benchmark::State& state) {
  const fs::path& frames = raw_frames();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!surface_run({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "nv12", "-s", "1920x1080", "-i",
                      frames.string(), "-pix_fmt", "bgra", "-f", "null", "-"})) {
      std::abort();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count() / kReferenceFrames);
  }
}
BENCHMARK(ffmpeg_nv12_to_bgra_reference)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
