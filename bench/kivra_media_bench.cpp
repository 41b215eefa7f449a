// Kivra's media decoders next to the reference tools on the same files: a 4096 × 4096 JPEG to
// its whole mip chain against `djpeg`, a complex SVG rasterised at 2048 against `rsvg-convert`,
// and ten minutes of stereo Opus to WAV against `opusdec`. The tools' runs include their start,
// which is small beside these sizes. Goals: at most 1.5×, 1.2× and 1.2× the tool's time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/process.hpp"
#include "kivra/image/source.hpp"
#include "kivra/video/foreign.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& media_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("kivra-media-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    ::setenv("XDG_RUNTIME_DIR", d.c_str(), 1);  // the decoded WAVs stay in the bench's own folder
    return d;
  }();
  return dir;
}

bool media_run(const std::vector<std::string>& argv) {
  const auto status = base::process::run(argv);
  return status && *status == 0;
}

std::string media_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

fs::path media_fixture(const std::string& name, const std::vector<std::string>& make) {
  const fs::path path = media_dir() / name;
  if (!fs::exists(path) && !media_run(make)) std::abort();
  return path;
}

fs::path large_jpeg() {
  const fs::path path = media_dir() / "large.jpg";
  return media_fixture("large.jpg", {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=4096x4096",
                                     "-frames:v", "1", "-q:v", "3", path.string()});
}

// Three thousand overlapping curved, stroked, gradient-filled and translucent shapes.
fs::path complex_svg() {
  const fs::path path = media_dir() / "complex.svg";
  if (fs::exists(path)) return path;
  std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024"><defs>)"
                    R"(<linearGradient id="g"><stop offset="0" stop-color="#f80"/><stop offset="1" stop-color="#08f"/></linearGradient></defs>)";
  for (int i = 0; i < 3000; ++i) {
    const int x = (i * 37) % 1000;
    const int y = (i * 91) % 1000;
    svg += "<path d=\"M" + std::to_string(x) + " " + std::to_string(y) + " C " + std::to_string(x + 60) + " " +
           std::to_string(y - 40) + ", " + std::to_string(x + 90) + " " + std::to_string(y + 80) + ", " +
           std::to_string(x + 20) + " " + std::to_string(y + 70) + " Z\" fill=\"url(#g)\" fill-opacity=\"0.4\" stroke=\"#223\" stroke-width=\"1.5\"/>";
  }
  svg += "</svg>";
  std::ofstream(path) << svg;
  return path;
}

fs::path long_opus() {
  const fs::path wav = media_fixture("long.wav", {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                   "sine=frequency=440:sample_rate=48000:duration=600", "-ac", "2",
                                                   (media_dir() / "long.wav").string()});
  const fs::path opus = media_dir() / "long.opus";
  return media_fixture("long.opus", {"opusenc", "--quiet", wav.string(), opus.string()});
}

void jpeg_to_mips(benchmark::State& state) {
  const std::string bytes = media_read(large_jpeg());
  const auto shared = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  for (auto _ : state) benchmark::DoNotOptimize(kivra::image::decode_source(kivra::image::source::Encoded{shared}));
}
BENCHMARK(jpeg_to_mips)->Unit(benchmark::kMillisecond)->UseRealTime();

void djpeg_reference(benchmark::State& state) {
  const fs::path jpeg = large_jpeg();
  const fs::path out = media_dir() / "large.ppm";
  for (auto _ : state) benchmark::DoNotOptimize(media_run({"djpeg", "-outfile", out.string(), jpeg.string()}));
}
BENCHMARK(djpeg_reference)->Unit(benchmark::kMillisecond)->UseRealTime();

void svg_at_2048(benchmark::State& state) {
  const std::string svg = media_read(complex_svg());
  for (auto _ : state) benchmark::DoNotOptimize(kivra::image::rasterise_svg(svg, 2048));
}
BENCHMARK(svg_at_2048)->Unit(benchmark::kMillisecond)->UseRealTime();

void rsvg_convert_reference(benchmark::State& state) {
  const fs::path svg = complex_svg();
  const fs::path out = media_dir() / "complex.png";
  for (auto _ : state) {
    benchmark::DoNotOptimize(media_run({"rsvg-convert", "-w", "2048", "-h", "2048", "-o", out.string(), svg.string()}));
  }
}
BENCHMARK(rsvg_convert_reference)->Unit(benchmark::kMillisecond)->UseRealTime();

void opus_to_wav(benchmark::State& state) {
  const std::string bytes = media_read(long_opus());
  for (auto _ : state) {
    auto made = kivra::video::foreign::decode_to_wav(bytes);
    if (auto* wav = std::get_if<kivra::video::foreign::Wav>(&made)) fs::remove(wav->path);
  }
}
BENCHMARK(opus_to_wav)->Unit(benchmark::kMillisecond)->UseRealTime();

void opusdec_reference(benchmark::State& state) {
  const fs::path opus = long_opus();
  const fs::path out = media_dir() / "long-out.wav";
  for (auto _ : state) benchmark::DoNotOptimize(media_run({"opusdec", "--quiet", opus.string(), out.string()}));
}
BENCHMARK(opusdec_reference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
