// The headless run's frame writers next to ffmpeg on the same frames. A headless run of a
// scrolling list dumps 300 frames of 600 × 400 pixels ("--frames 300 --out"); those frames are
// then written as numbered PNG files by the run's writers and by
// `ffmpeg -f rawvideo -pix_fmt rgba -s 600x400 -i frames.raw d/%04d.png`, and encoded as a video
// by the writer (frames piped into ffmpeg) and by the same ffmpeg command reading the raw stream
// from a file, in turns. The ratios the goals name: writer PNG frames per second over ffmpeg's
// (at least 0.8), and the writer's video time over ffmpeg's (at most 1.1).
//
// The motion gate on the same list, its rows sliding every frame on the run's clock: sampling a
// frame (listing, paint map, the display list's hash, the raster when it changed) against the
// headless run's own frame CPU time, the "frame cpu mean" the run reports of its frames (goal: at
// most 0.2 of it), and `check` over 600 recorded frames against 600 such frames (goal: at most 0.1
// of it). Beside the goals' measures each benchmark gives the same time against the runtime's
// step alone and against the process's time a headless frame (the software rasteriser's threads
// with it). Each gate measure and each anchor is the median of seven takes in this one process:
// a headless run's frame mean sways with the machine's load from run to run.
//
// Interaction tracing's cost on the same list scene, its rows sliding so that every frame runs the
// view, lays out and paints, as shares of that frame's processor time: the runtime's hooks with
// tracing off, each one test of the tracker and the phase timing's slots (goal: at most 0.01);
// the hooks with tracing on, the tracker told of a frame's input, commit, build and present and
// the watchdog armed and disarmed, no sample taken (goal: at most 0.05); and one frame trace line
// of a list of 200 keyed elements at rest against that list's own frame (goal: at most 0.05).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kivra/app/app.hpp"
#include "kivra/el/el.hpp"
#include "kivra/motion_gate/check.hpp"
#include "kivra/motion_gate/sampler.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/trace/action_tracker.hpp"
#include "kivra/runtime/trace/phase_timing.hpp"
#include "kivra/runtime/trace/paint_probe.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/tooling/frame_trace.hpp"
#include "kivra/tooling/install.hpp"
#include "kivra/tooling/interaction.hpp"
#include "kivra/tooling/reads.hpp"
#include "kivra/tooling/record.hpp"
#include "kivra/testing/runtime_access.hpp"
#include "run_blocking.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 600;
constexpr std::uint32_t kHeight = 400;
constexpr int kFrames = 300;

fs::path g_dir;
std::vector<kivra::tooling::record::Frame> g_frames;

struct Empty {};

// Forty rows in a scrolling column, as the tooling's "list" scene shows them.
kivra::el::El list_view(kivra::app::SceneState&) {
  auto list = kivra::el::group().key("list").column().gap(4).size(260, 180).scroll_y();
  for (int i = 0; i < 40; ++i) {
    list = std::move(list).child(kivra::el::group()
                                     .key("row-" + std::to_string(i))
                                     .size(240, 28)
                                     .bg(i % 2 == 0 ? kivra::el::Color{0.05F, 0.2F, 0.6F, 1} : kivra::el::Color{0.1F, 0.5F, 0.15F, 1})
                                     .child(kivra::el::text_owned("Row " + std::to_string(i))));
  }
  return kivra::el::group().padding(16).child(std::move(list));
}

// The run's own dump of the list scrolled over five seconds, read back as raw frames.
void dump_frames() {
  const fs::path script = g_dir / "scroll.json";
  std::ofstream(script) << R"([{"t":0,"type":"scroll","x":100,"y":100,"dy":-900,"dur":4.5}])";
  kivra::app::MainWindow description;
  description.title = "list";
  description.initial_state = [] { return kivra::app::SceneState::of(Empty{}); };
  description.view = list_view;
  kivra::tooling::install();
  kivra::app::App(std::move(description))
      .args({"--size", "300x200", "--frames", std::to_string(kFrames), "--script", script.string(), "--out",
             (g_dir / "run").string()})
      .run(0, nullptr);
  std::ofstream raw(g_dir / "frames.raw", std::ios::binary);
  for (int i = 0; i < kFrames; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%04d.png", i);
    auto frame = kivra::render::read_png(g_dir / "run" / name, kWidth, kHeight);
    if (!frame) throw std::runtime_error(std::string("no dumped ") + name);
    raw.write(reinterpret_cast<const char*>(frame->data()), static_cast<std::streamsize>(frame->size()));
    g_frames.push_back(std::move(*frame));
  }
}

// User and system time of this process, or of its waited-for children, in seconds.
double cpu_seconds(int who) {
  rusage usage{};
  (void)::getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void frames_per_second(benchmark::State& state) {
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_WriterPngs(benchmark::State& state) {
  for (auto _ : state) {
    fs::remove_all(g_dir / "w");
    kivra::tooling::record::Writer writer(kWidth, kHeight);
    for (int i = 0; i < kFrames; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "frame_%04d.png", i);
      if (!writer.png(g_dir / "w" / name, g_frames[static_cast<std::size_t>(i)])) state.SkipWithError("png");
    }
    if (!writer.finish()) state.SkipWithError("finish");
  }
  frames_per_second(state);
}
BENCHMARK(BM_WriterPngs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FfmpegPngs(benchmark::State& state) {
  for (auto _ : state) {
    fs::remove_all(g_dir / "f");
    fs::create_directories(g_dir / "f");
    const int status = bench::run_blocking({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                            "-f", "rawvideo", "-pix_fmt", "rgba", "-s", "600x400", "-i",
                                            (g_dir / "frames.raw").string(), (g_dir / "f" / "%04d.png").string()});
    if (status != 0) state.SkipWithError("ffmpeg");
  }
  frames_per_second(state);
}
BENCHMARK(BM_FfmpegPngs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The writer's video next to ffmpeg encoding the same frames from a file with the writer's own
// arguments, taken in turns (the order swapped every iteration) so that both see the same load.
// The frames are copied before the writer's clock starts: a run hands its read-back frames over
// by move. The iteration time is the writer's; "ffmpeg_ms" is ffmpeg's mean, "ratio" the writer's
// total over ffmpeg's, "cpu_ratio" the same for processor time.
void BM_VideoAgainstFfmpeg(benchmark::State& state) {
  const auto extension = state.range(0) == 0 ? ".mp4" : state.range(0) == 1 ? ".mov" : ".webm";
  auto argv = kivra::tooling::record::ffmpeg_arguments(g_dir / (std::string("f") + extension), kWidth, kHeight, 60);
  if (!argv) {
    state.SkipWithError("arguments");
    return;
  }
  (*argv)[0] = "/usr/bin/ffmpeg";
  for (std::size_t i = 1; i < argv->size(); ++i) {
    if ((*argv)[i - 1] == "-i") (*argv)[i] = (g_dir / "frames.raw").string();
  }
  using Clock = std::chrono::steady_clock;
  const auto seconds_since = [](Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); };
  double writer_s = 0;
  double ffmpeg_s = 0;
  double writer_cpu = 0;
  double ffmpeg_cpu = 0;
  std::int64_t turn = 0;
  for (auto _ : state) {
    std::vector<kivra::tooling::record::Frame> frames = g_frames;
    double writer = 0;
    const auto run_writer = [&] {
      const double cpu = cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN);
      const auto start = Clock::now();
      kivra::tooling::record::Writer out(kWidth, kHeight);
      if (!out.video(g_dir / (std::string("w") + extension), 60)) state.SkipWithError("video");
      for (auto& frame : frames) {
        if (!out.frame(std::move(frame))) state.SkipWithError("frame");
      }
      if (!out.finish()) state.SkipWithError("finish");
      writer = seconds_since(start);
      writer_cpu += cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN) - cpu;
    };
    double ffmpeg = 0;
    const auto run_ffmpeg = [&] {
      const double cpu = cpu_seconds(RUSAGE_CHILDREN);
      const auto start = Clock::now();
      if (bench::run_blocking(*argv) != 0) state.SkipWithError("ffmpeg");
      ffmpeg = seconds_since(start);
      ffmpeg_cpu += cpu_seconds(RUSAGE_CHILDREN) - cpu;
    };
    if (turn++ % 2 == 0) {
      run_writer();
      run_ffmpeg();
    } else {
      run_ffmpeg();
      run_writer();
    }
    state.SetIterationTime(writer);
    writer_s += writer;
    ffmpeg_s += ffmpeg;
  }
  state.counters["ffmpeg_ms"] = 1000.0 * ffmpeg_s / static_cast<double>(std::max<std::int64_t>(turn, 1));
  state.counters["ratio"] = ffmpeg_s > 0 ? writer_s / ffmpeg_s : 0.0;
  // The processor time of each side (this process and its ffmpeg, or ffmpeg alone), which the
  // machine's load sways less than the wall time.
  state.counters["cpu_ratio"] = ffmpeg_cpu > 0 ? writer_cpu / ffmpeg_cpu : 0.0;
  frames_per_second(state);
}
BENCHMARK(BM_VideoAgainstFfmpeg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

// The calling thread's processor time in seconds.
double thread_seconds() {
  timespec t{};
  (void)::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The median of repeated measures, which a busy machine's stalls sway less than their mean.
double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::ranges::sort(values);
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

// How many times each motion gate measure and its anchor are taken; each reports the median.
constexpr int kRepeats = 7;

struct Slide {
  int frame = 0;
};

// The list scene's rows, the list sliding up 2 pt a frame on a short spring.
kivra::el::El sliding_list(kivra::app::SceneState& scene) {
  const int frame = scene.states().get<Slide>().frame;
  auto list = kivra::el::group().key("list").column().gap(4).absolute(16, 16.0F - static_cast<float>((frame * 2) % 400));
  for (int i = 0; i < 40; ++i) {
    list = std::move(list).child(kivra::el::group()
                                     .key("row-" + std::to_string(i))
                                     .size(240, 28)
                                     .bg(i % 2 == 0 ? kivra::el::Color{0.05F, 0.2F, 0.6F, 1} : kivra::el::Color{0.1F, 0.5F, 0.15F, 1})
                                     .child(kivra::el::text_owned("Row " + std::to_string(i))));
  }
  return kivra::el::group().child(std::move(list).motion(0.1F, 0.0F));
}

// 600 frames of the sliding list, each stepped and then sampled; the step's and the sampling's
// processor time.
struct Sampled {
  std::unique_ptr<kivra::motion_gate::Sampler> sampler;
  double frames_s = 0;
  double sampling_s = 0;
};

// `frames` frames of `view` on a `width` × `height` window, each step timed apart from its
// sampling.
template <typename View>
Sampled sample_view(View view, int width, int height, float scale, int frames) {
  kivra::runtime::Config config;
  config.width = width;
  config.height = height;
  config.pixel_scale = scale;
  config.text = std::make_shared<kivra::text::TextSystem>(
      kivra::text::TextSystem::for_window({}, kivra::text::families::Pair{"Inter", "Inter"}));
  kivra::runtime::Runtime<kivra::app::SceneState> rt(kivra::app::SceneState::of(Slide{}), std::move(config));
  rt.set_view(view);
  test_access(rt).window().tick_hook = [](double, kivra::states::States& states, kivra::el::tx::Tx&) {
    ++states.get<Slide>().frame;
    return true;
  };
  Sampled out;
  out.sampler = std::make_unique<kivra::motion_gate::Sampler>(static_cast<float>(width), static_cast<float>(height), 60.0);
  for (int i = 0; i < frames; ++i) {
    const double start = thread_seconds();
    const bool changed = rt.advance(i == 0 ? 0.0 : 1.0 / 60.0, 0);
    const double stepped = thread_seconds();
    out.sampler->frame(rt, changed);
    out.frames_s += stepped - start;
    out.sampling_s += thread_seconds() - stepped;
  }
  // The snaps the sampler still holds back, handed to their tracks: sampling's work too.
  const double settling = thread_seconds();
  (void)out.sampler->recording();
  out.sampling_s += thread_seconds() - settling;
  return out;
}

Sampled sample_frames(int frames) { return sample_view(sliding_list, 300, 200, 2, frames); }

bool slide_tick(double, kivra::states::States& states, kivra::el::tx::Tx&) {
  ++states.get<Slide>().frame;
  return true;
}

// A headless run of `view` over `frames` frames, gated or not: the processor time it took (this
// process's, with the software rasteriser's threads) and the mean frame CPU time it reports
// itself ("frame cpu mean", each frame from its start to its submit, the gate's sampling after).
struct HeadlessRun {
  double process_s = 0;
  double frame_ms = 0;
  double frame_p50_ms = 0;  // its median, which a busy machine's stalls sway less
};

HeadlessRun headless_run(kivra::el::El (*view)(kivra::app::SceneState&), const char* size, const char* scale, int frames,
                         bool gated) {
  kivra::app::MainWindow description;
  description.title = "motion";
  description.initial_state = [] { return kivra::app::SceneState::of(Slide{}); };
  description.view = view;
  description.tick = slide_tick;
  const fs::path findings = g_dir / "motion.txt";
  if (gated) {
    ::setenv("KIVRA_MOTION_GATE", findings.c_str(), 1);
  } else {
    ::unsetenv("KIVRA_MOTION_GATE");
  }
  // The run's summary goes to standard error: it is read back from a file.
  const fs::path err = g_dir / "run.err";
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int file = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  (void)::dup2(file, STDERR_FILENO);
  const double start = cpu_seconds(RUSAGE_SELF);
  kivra::app::App(std::move(description))
      .args({"--size", size, "--scale", scale, "--frames", std::to_string(frames)})
      .run(0, nullptr);
  HeadlessRun out;
  out.process_s = cpu_seconds(RUSAGE_SELF) - start;
  std::fflush(stderr);
  (void)::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(file);
  ::unsetenv("KIVRA_MOTION_GATE");
  std::ifstream in(err);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("frame cpu mean ");
    if (at != std::string::npos) out.frame_ms = std::strtod(line.c_str() + at + 15, nullptr);
    const auto p50 = line.find(" p50 ");
    if (at != std::string::npos && p50 != std::string::npos) out.frame_p50_ms = std::strtod(line.c_str() + p50 + 5, nullptr);
  }
  return out;
}

// The headless run's frame: the CPU time it reports, over a long run; and the process's time a
// frame, its start-up left out (the difference of a long and a short run over the frames between).
struct RunFrame {
  double reported_s = 0;
  double reported_p50_s = 0;
  double process_s = 0;
};

// Each the median of `kRepeats` pairs of runs: a run's frame mean sways with the machine's load
// from one run to the next.
RunFrame headless_frame(kivra::el::El (*view)(kivra::app::SceneState&), const char* size, const char* scale, bool gated) {
  constexpr int kShort = 60, kLong = 360;
  std::vector<double> reported, p50, process;
  for (int i = 0; i < kRepeats; ++i) {
    const HeadlessRun a = headless_run(view, size, scale, kShort, gated);
    const HeadlessRun b = headless_run(view, size, scale, kLong, gated);
    reported.push_back(b.frame_ms / 1000);
    p50.push_back(b.frame_p50_ms / 1000);
    process.push_back(std::max(b.process_s - a.process_s, 1e-9) / (kLong - kShort));
  }
  return {median(reported), median(p50), median(process)};
}

// The list's headless frame, ungated: the anchor of the sampling and `check` goals.
const RunFrame& list_run_frame() {
  static const RunFrame s = headless_frame(sliding_list, "300x200", "2", false);
  return s;
}

// "sampling_over_run_frame" is the goal's measure: a frame's sampling over the frame CPU time the
// headless run reports of its own frames (stepped, drawn, submitted). Beside it, the same sampling
// over the process's time a frame of that run (with the software rasteriser's threads), and over
// the runtime's step alone ("sampling_over_frame").
// Each the median over the iterations.
void BM_MotionSampling(benchmark::State& state) {
  std::vector<double> ratios, per_frames;
  for (auto _ : state) {
    const Sampled s = sample_frames(120);
    ratios.push_back(s.sampling_s / s.frames_s);
    per_frames.push_back(s.sampling_s / 120);
    state.SetIterationTime(s.sampling_s);
  }
  const double ratio = median(ratios), per_frame = median(per_frames);
  const RunFrame& run = list_run_frame();
  state.counters["sampling_over_frame"] = ratio;
  state.counters["sampling_over_run_frame"] = per_frame / run.reported_s;
  state.counters["sampling_over_process_frame"] = per_frame / run.process_s;
  state.counters["sampling_ms"] = per_frame * 1000;
  state.counters["run_frame_ms"] = run.reported_s * 1000;
  state.counters["run_frame_p50_ms"] = run.reported_p50_s * 1000;
}
BENCHMARK(BM_MotionSampling)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRepeats);

// Where a frame's sampling goes, each part as the sampler takes it, per frame (medians of the
// iterations): the element listing alone ("listing_ms"), the elements read from it
// ("elements_ms", the listing included), the paint probe's records ("probe_ms"), the frame onto
// the recording ("record_ms": the records made the gate's paints, the recording holding its snaps
// back as the sampler's does, their last hand-over counted) and the raster ("raster_ms"), which
// the sampler builds again only when the display list changed (on this scene, every frame).
void BM_MotionSamplingParts(benchmark::State& state) {
  kivra::runtime::Config config;
  config.width = 300;
  config.height = 200;
  config.pixel_scale = 2;
  config.text = std::make_shared<kivra::text::TextSystem>(
      kivra::text::TextSystem::for_window({}, kivra::text::families::Pair{"Inter", "Inter"}));
  kivra::runtime::Runtime<kivra::app::SceneState> rt(kivra::app::SceneState::of(Slide{}), std::move(config));
  rt.set_view(sliding_list);
  rt.set_tick_hook([](double, kivra::states::States& states, kivra::el::tx::Tx&) {
    ++states.get<Slide>().frame;
    return true;
  });
  namespace gate = kivra::motion_gate;
  std::vector<double> listing, elements, probe, record, raster;
  for (auto _ : state) {
    gate::check::Recording rec(300, 200, 60);
    rec.hold(true);  // as the sampler's
    std::vector<gate::check::Element> els;
    std::vector<std::uint32_t> node_of;
    gate::ListingRoom room;
    kivra::runtime::paint_probe::Records records;
    std::vector<gate::check::paint::Paint> paints;
    std::vector<const gate::check::paint::Paint*> paint_of;
    gate::check::raster::LabCache lab_cache;
    double l = 0, e = 0, p = 0, r = 0, g = 0;
    for (int i = 0; i < 120; ++i) {
      (void)rt.advance(1.0 / 60.0, 0);
      const double t0 = thread_seconds();
      benchmark::DoNotOptimize(rt.elements());
      const double t1 = thread_seconds();
      gate::elements_into(rt, els, node_of, room);
      const double t2 = thread_seconds();
      kivra::runtime::paint_probe::paint_records(rt, records);
      const double t3 = thread_seconds();
      paints.resize(els.size());
      paint_of.assign(els.size(), nullptr);
      for (std::size_t k = 0; k < els.size(); ++k) {
        if (node_of[k] < records.paints.size() && records.shown[node_of[k]] != 0) {
          gate::paint_into(records.paints[node_of[k]], paints[k]);
          paint_of[k] = &paints[k];
        }
      }
      rec.sample_aligned(els, paint_of);
      const double t4 = thread_seconds();
      benchmark::DoNotOptimize(gate::check::raster::rasterize_with(rt.draw_list(), rt.paint().display.icon_keys, 300, 200, 2, &lab_cache));
      const double t5 = thread_seconds();
      l += t1 - t0;
      e += t2 - t1;
      p += t3 - t2;
      r += t4 - t3;
      g += t5 - t4;
    }
    const double settling = thread_seconds();
    rec.settle();
    r += thread_seconds() - settling;
    listing.push_back(l / 120);
    elements.push_back(e / 120);
    probe.push_back(p / 120);
    record.push_back(r / 120);
    raster.push_back(g / 120);
  }
  state.counters["listing_ms"] = median(listing) * 1000;
  state.counters["elements_ms"] = median(elements) * 1000;
  state.counters["probe_ms"] = median(probe) * 1000;
  state.counters["record_ms"] = median(record) * 1000;
  state.counters["raster_ms"] = median(raster) * 1000;
}
BENCHMARK(BM_MotionSamplingParts)->Unit(benchmark::kMillisecond)->Iterations(kRepeats);

void BM_MotionCheck(benchmark::State& state) {
  const Sampled s = sample_frames(600);
  std::vector<double> times;
  std::size_t found = 0;
  for (auto _ : state) {
    const double start = thread_seconds();
    found = kivra::motion_gate::check::check(s.sampler->recording()).size();
    times.push_back(thread_seconds() - start);
    state.SetIterationTime(times.back());
  }
  const double seconds = median(times);
  // The goal's measure, over the 600 frames of the headless run; and over the runtime's steps and
  // the sampling alone.
  state.counters["check_over_run_frames"] = seconds / (600 * list_run_frame().reported_s);
  state.counters["check_over_process_frames"] = seconds / (600 * list_run_frame().process_s);
  state.counters["check_over_frames"] = seconds / (s.frames_s + s.sampling_s);
  state.counters["findings"] = static_cast<double>(found);
}
BENCHMARK(BM_MotionCheck)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRepeats);

// The list of `rows` keyed rows, each with its keyed text, sliding up 2 pt a frame while `slide`.
kivra::el::El rows_list(kivra::app::SceneState& scene, int rows, bool slide) {
  const int frame = slide ? scene.states().get<Slide>().frame : 0;
  auto list = kivra::el::group().key("list").column().gap(4).absolute(16, 16.0F - static_cast<float>((frame * 2) % 400));
  for (int i = 0; i < rows; ++i) {
    list = std::move(list).child(kivra::el::group()
                                     .key("row-" + std::to_string(i))
                                     .size(240, 28)
                                     .bg(i % 2 == 0 ? kivra::el::Color{0.05F, 0.2F, 0.6F, 1} : kivra::el::Color{0.1F, 0.5F, 0.15F, 1})
                                     .child(kivra::el::text_owned("Row " + std::to_string(i)).key("label")));
  }
  return kivra::el::group().child(std::move(list).motion(0.1F, 0.0F));
}

std::unique_ptr<kivra::runtime::Runtime<kivra::app::SceneState>> rows_runtime(int rows, bool slide) {
  kivra::runtime::Config config;
  config.width = 300;
  config.height = 200;
  config.pixel_scale = 2;
  config.text = std::make_shared<kivra::text::TextSystem>(
      kivra::text::TextSystem::for_window({}, kivra::text::families::Pair{"Inter", "Inter"}));
  auto rt = std::make_unique<kivra::runtime::Runtime<kivra::app::SceneState>>(kivra::app::SceneState::of(Slide{}), std::move(config));
  rt->set_view([rows, slide](kivra::app::SceneState& scene) { return rows_list(scene, rows, slide); });
  if (slide) {
    rt->set_tick_hook([](double, kivra::states::States& states, kivra::el::tx::Tx&) {
      ++states.get<Slide>().frame;
      return true;
    });
  }
  return rt;
}

// The processor time of one frame of the sliding list of `rows` rows, averaged over 120 frames.
double sliding_frame_s(int rows) {
  auto rt = rows_runtime(rows, true);
  (void)rt->advance(0.0, 0);
  const double start = thread_seconds();
  for (int i = 0; i < 120; ++i) (void)rt->advance(1.0 / 60.0, 0);
  return (thread_seconds() - start) / 120;
}

// The hooks one frame with an input action passes, as the runtime calls them: the frame's start,
// the action before and after its handler, the six timed phases, the commit, the build and the
// present. With no tracker each is the one test of the pointer.
void frame_hooks(kivra::runtime::action_tracker::ActionTracker* tracker, kivra::runtime::action_tracker::HandledAction& action) {
  namespace timing = kivra::runtime::phase_timing;
  benchmark::DoNotOptimize(tracker);
  if (tracker) (void)tracker->frame_begins(true);
  benchmark::DoNotOptimize(tracker);
  if (tracker) {
    tracker->handling(action);
    action.start = std::chrono::steady_clock::now();
    action.handler_time = std::chrono::steady_clock::now() - action.start;
    tracker->handled(action);
  }
  for (const std::size_t phase : {timing::view_phase, timing::build_phase, timing::layout_phase, timing::text_phase,
                                  timing::paint_phase, timing::commit_phase}) {
    const timing::PhaseTimer timer(phase);
    benchmark::DoNotOptimize(timer);
  }
  benchmark::DoNotOptimize(tracker);
  if (tracker) tracker->committed(2);
  benchmark::DoNotOptimize(tracker);
  if (tracker) tracker->built(0, 82);
  benchmark::DoNotOptimize(tracker);
  if (tracker) {
    (void)tracker->finish(std::chrono::steady_clock::now(), std::nullopt);
    tracker->roll(false);
  }
}

// The hooks of 100,000 frames, off (arg 0) or on (arg 1), per frame over the list scene's frame.
void BM_InteractionHooks(benchmark::State& state) {
  kivra::tooling::install();
  const double frame_s = sliding_frame_s(40);
  std::shared_ptr<kivra::tooling::interaction::Tracker> tracker;
  if (state.range(0) == 1) tracker = std::make_shared<kivra::tooling::interaction::Tracker>();
  const std::string route = "list";
  const std::string control = "list/row-3";
  kivra::runtime::action_tracker::HandledAction action{route, std::nullopt, control, "on_press", 3, std::nullopt, {}, {}};
  constexpr int kHookFrames = 100'000;
  double per_frame_s = 0;
  for (auto _ : state) {
    const double start = thread_seconds();
    for (int i = 0; i < kHookFrames; ++i) frame_hooks(tracker.get(), action);
    per_frame_s = (thread_seconds() - start) / kHookFrames;
    state.SetIterationTime(per_frame_s * kHookFrames);
  }
  state.counters["frame_ms"] = frame_s * 1000;
  state.counters["hooks_us"] = per_frame_s * 1e6;
  state.counters["hooks_over_frame"] = per_frame_s / frame_s;
}
BENCHMARK(BM_InteractionHooks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// One frame trace line of 200 keyed elements at rest (100 rows and their texts), over the frame
// of the same list sliding. Beside it, the parts of the line: the listing it reads, kept between
// lines as the trace keeps it ("listing_us"), made from nothing ("fresh_listing_us"), and the
// runtime's listing the records are made from ("runtime_listing_us"); and the scene's quality.
void BM_TraceLineAtRest(benchmark::State& state) {
  const double frame_s = sliding_frame_s(100);
  auto rt = rows_runtime(100, false);
  (void)rt->advance(0.0, 0);
  for (int i = 0; i < 120 && rt->advance(1.0 / 60.0, 0); ++i) {
  }
  auto trace = kivra::tooling::trace::Trace::open(g_dir / "rest.jsonl", 300, 200, 60, 2);
  const auto reads = kivra::tooling::reads::of(*rt);
  // The first line defines and places every element; the lines measured say only what changed.
  trace.frame(*reads, std::nullopt, 0.0, 0.0);
  constexpr int kLines = 2000;
  double per_line_s = 0;
  for (auto _ : state) {
    per_line_s = 0;
    for (int i = 0; i < kLines; ++i) {
      (void)rt->advance(1.0 / 60.0, 0);
      const double before = thread_seconds();
      trace.frame(*reads, std::nullopt, i * 16.7, 0.1);
      per_line_s += thread_seconds() - before;
    }
    per_line_s /= kLines;
    state.SetIterationTime(per_line_s * kLines);
  }
  // The element listing the line reads, on its own: kept between lines, as the trace keeps it,
  // and made from nothing each time.
  double listing_s = 0;
  double fresh_s = 0;
  kivra::tooling::reads::KeptListing kept;
  for (int i = 0; i < kLines; ++i) {
    (void)rt->advance(1.0 / 60.0, 0);
    const double before = thread_seconds();
    benchmark::DoNotOptimize(reads->listing_into(kept).data());
    const double between = thread_seconds();
    benchmark::DoNotOptimize(reads->listing());
    listing_s += between - before;
    fresh_s += thread_seconds() - between;
  }
  state.counters["listing_us"] = listing_s / kLines * 1e6;
  state.counters["fresh_listing_us"] = fresh_s / kLines * 1e6;
  state.counters["records_taken_over"] = static_cast<double>(kept.reused);
  state.counters["records"] = static_cast<double>(kept.records.size());
  // The runtime's element listing the records are made from, on its own.
  double runtime_s = 0;
  for (int i = 0; i < kLines; ++i) {
    (void)rt->advance(1.0 / 60.0, 0);
    const double before = thread_seconds();
    benchmark::DoNotOptimize(rt->elements().data());
    runtime_s += thread_seconds() - before;
  }
  state.counters["runtime_listing_us"] = runtime_s / kLines * 1e6;
  // The scene's sampling error the line reads, on its own.
  double quality_s = 0;
  for (int i = 0; i < kLines; ++i) {
    (void)rt->advance(1.0 / 60.0, 0);
    const double before = thread_seconds();
    benchmark::DoNotOptimize(reads->take_scene_quality());
    quality_s += thread_seconds() - before;
  }
  state.counters["quality_us"] = quality_s / kLines * 1e6;
  state.counters["frame_ms"] = frame_s * 1000;
  state.counters["line_us"] = per_line_s * 1e6;
  state.counters["line_over_frame"] = per_line_s / frame_s;
}
BENCHMARK(BM_TraceLineAtRest)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
// The check families on a large window: a 1200 × 800 pt view (100 × 67 cells of the raster)
// whose background changes colour every 30 frames, with a column of cards over it. The anchor
// ("_over_run") is the CPU time of the gated headless run that records those 600 frames: 600 of
// its reported frame times, with the gate's sampling the run leaves out of them. Beside it, the
// same against the runtime's steps and the sampling alone ("_over_frames") and against the
// process's time ("_over_process"). Goals: the region checks at most 0.25 of the run; the painted
// pass over 200 tracks of 600 frames at most 0.1 of it.
kivra::el::El flipping_backdrop(kivra::app::SceneState& scene) {
  const int frame = scene.states().get<Slide>().frame;
  const bool light = (frame / 30) % 2 == 1;
  auto column = kivra::el::group().key("cards").column().gap(8).absolute(40, 40);
  for (int i = 0; i < 12; ++i) {
    column = std::move(column).child(kivra::el::group()
                                         .key("card-" + std::to_string(i))
                                         .size(320, 48)
                                         .bg(kivra::el::Color{0.05F, 0.2F, 0.6F, 1})
                                         .child(kivra::el::text_owned("Card " + std::to_string(i))));
  }
  return kivra::el::group()
      .key("backdrop")
      .size(1200, 800)
      .bg(light ? kivra::el::Color{0.9F, 0.9F, 0.9F, 1} : kivra::el::Color{0.02F, 0.02F, 0.02F, 1})
      .motion(1e-4F, 0.0F)
      .child(std::move(column));
}

// The backdrop's frames are timed with their sampling: the region checks' anchor is the recording.
Sampled sample_backdrop(int frames) {
  Sampled out = sample_view(flipping_backdrop, 1200, 800, 1, frames);
  out.frames_s += out.sampling_s;
  return out;
}

const Sampled& backdrop() {
  static const Sampled s = sample_backdrop(600);
  return s;
}

// The gated headless run that records the backdrop's 600 frames: its own frame CPU time (the
// gate's sampling added, which the run's frame times leave out), and the process's.
struct BackdropRun {
  double reported_s = 0;
  double process_s = 0;
};
const BackdropRun& backdrop_run() {
  static const BackdropRun s = [] {
    const RunFrame f = headless_frame(flipping_backdrop, "1200x800", "1", true);
    return BackdropRun{600 * f.reported_s + backdrop().sampling_s, 600 * f.process_s};
  }();
  return s;
}

void BM_MotionRegions(benchmark::State& state) {
  const Sampled& s = backdrop();
  const auto& rec = s.sampler->recording();
  const auto looping = kivra::motion_gate::check::loops::looping(rec);
  std::vector<double> times;
  std::size_t found = 0;
  for (auto _ : state) {
    const double start = thread_seconds();
    found = kivra::motion_gate::check::regions::regions(rec, looping, {}).size();
    times.push_back(thread_seconds() - start);
    state.SetIterationTime(times.back());
  }
  const double seconds = median(times);
  state.counters["regions_over_run"] = seconds / backdrop_run().reported_s;
  state.counters["regions_over_process"] = seconds / backdrop_run().process_s;
  state.counters["regions_over_frames"] = seconds / s.frames_s;
  state.counters["cells"] = static_cast<double>(rec.grids.empty() ? 0 : rec.grids.front()->cells.size());
  state.counters["findings"] = static_cast<double>(found);
}
BENCHMARK(BM_MotionRegions)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRepeats);

// 200 tracks of 600 frames: rows at rest whose fill, border and radius change now and then.
kivra::motion_gate::check::Recording painted_tracks() {
  namespace check = kivra::motion_gate::check;
  check::Recording rec(1200, 800, 60);
  rec.frames = 600;
  for (std::size_t t = 0; t < 200; ++t) {
    check::Track track;
    track.name = "app/list/row-" + std::to_string(t);
    for (std::uint64_t f = 0; f < 600; ++f) {
      check::Snap snap;
      snap.rect = snap.visible = {10.0F + static_cast<float>(t % 4) * 290.0F, static_cast<float>(t / 4) * 16.0F, 280, 14};
      snap.flags = check::kShows;
      track.snaps.emplace_back(f, snap);
      check::paint::Paint p;
      const bool on = ((f + t * 7) / 45) % 2 == 1;
      p.fill = on ? check::paint::Colour{0.2F, 0.4F, 0.9F, 1} : check::paint::Colour{0.3F, 0.3F, 0.3F, 1};
      p.border = {0.1F, 0.1F, 0.1F, 1};
      p.border_width = 1;
      p.text_color = {1, 1, 1, 1};
      p.radius = on ? 6 : 4;
      p.z_order = static_cast<std::uint32_t>(t + 1);
      track.paints.emplace_back(p);
    }
    rec.tracks.push_back(std::move(track));
  }
  return rec;
}

void BM_MotionPainted(benchmark::State& state) {
  const Sampled& s = backdrop();
  const kivra::motion_gate::check::Recording rec = painted_tracks();
  std::vector<double> times;
  std::size_t found = 0;
  for (auto _ : state) {
    const double start = thread_seconds();
    found = kivra::motion_gate::check::painted::painted(rec, {}).size();
    times.push_back(thread_seconds() - start);
    state.SetIterationTime(times.back());
  }
  const double seconds = median(times);
  state.counters["painted_over_run"] = seconds / backdrop_run().reported_s;
  state.counters["painted_over_process"] = seconds / backdrop_run().process_s;
  state.counters["painted_over_frames"] = seconds / s.frames_s;
  state.counters["findings"] = static_cast<double>(found);
}
// The pass takes a few milliseconds: more of them make its median steadier on a busy machine.
BENCHMARK(BM_MotionPainted)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3 * kRepeats);

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/tmp/kivra-tooling-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  g_dir = dir;
  dump_frames();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(g_dir);
  return 0;
}
