// A minute of recording a 1920 × 1080 Xvfb screen at 60 frames a second with the pointer moving,
// through capture_core's X11 stream and MP4 output, without and with one window left out, next to
// ffmpeg's x11grab with libx264 on the same screen: with veryfast, the preset the recording uses
// and a user of ffmpeg would pick (the anchor), and with the real-time ultrafast preset. The
// screen is a still colour (the argument 0), an xterm that scrolls text over most of it as fast
// as it can (1), or the same xterm scrolling three lines every 20 ms (2): what a file's size
// depends on. How fast the xterm of 1 scrolls depends on the CPU the recorder leaves it, so its
// sizes vary from run to run by more than a tenth; the paced xterm shows both recorders the same
// screen. Counters: the process CPU time of the recording, the frames written and missed of the
// 3600 asked for, the file's bytes, the recorder's peak resident memory, and the listings the
// fast xterm scrolled past while it recorded. Set
// SCREEN_RECORDING_SECONDS for a shorter run, and SCREEN_RECORDING_KEEP to a folder to keep the
// side-by-side files there (side-by-side-<screen>-{recording,anchor}.mp4), to compare their
// pictures afterwards. `BM_AppSideBySide` records through the whole `tavrin app` instead, with its
// capture panel on the screen, and splits the app's CPU into drawing and the rest.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "app_data.hpp"
#include "capture_core/native.hpp"
#include "capture_core/platform.hpp"
#include "proc_cpu.hpp"
#include "run_blocking.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;

int seconds() {
  const char* text = std::getenv("SCREEN_RECORDING_SECONDS");
  return text ? std::max(1, std::atoi(text)) : 60;
}

// xdotool moving the pointer back and forth across the screen every 16 ms, for the whole run.
std::unique_ptr<support::Child> move_pointer() {
  support::Launch launch;
  launch.program = x11test::find_program("xdotool");
  for (int i = 0; i < seconds() * 62; ++i) {
    launch.args.insert(launch.args.end(), {"mousemove", std::to_string(100 + (i * 7) % 1700),
                                           std::to_string(100 + (i * 3) % 880), "sleep", "0.016"});
  }
  launch.timeout = std::chrono::seconds(seconds() + 60);
  return std::make_unique<support::Child>(launch);
}

int video_frames(const std::filesystem::path& video) {
  std::string out;
  x11test::run({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                "stream=nb_read_packets", "-of", "csv=p=0", video.string()},
               &out, {}, 120s);
  return out.empty() ? 0 : std::atoi(out.c_str());
}

void report(benchmark::State& state, double cpu_ms, const std::filesystem::path& video) {
  const int frames = video_frames(video);
  const int wanted = seconds() * 60;
  std::error_code error;
  const auto bytes = std::filesystem::file_size(video, error);
  state.counters["cpu_ms"] = cpu_ms;
  state.counters["frames"] = frames;
  state.counters["missed"] = wanted - frames;
  state.counters["bytes"] = error ? 0.0 : double(bytes);
}

// The process's peak resident memory from here on (the kernel's high-water mark, reset).
void reset_peak_rss() {
  if (std::FILE* file = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", file);
    std::fclose(file);
  }
}

double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::atof(line.c_str() + 6) / 1024;
  return 0;
}

// What the screen shows for the whole run: none for a still colour (0), else an xterm that
// scrolls a listing over most of the screen, as fast as it can (1) or paced (2). The fast one
// adds a byte to `listings` after each listing it has shown: how fast it scrolled beside each
// recorder. Every picture of it is new text, so a file's size follows how many pictures show
// new text, which the xterm's speed decides, rather than how many listings passed.
struct ScreenContent {
  support::TempDir folder;
  std::unique_ptr<support::Child> xterm;
  std::filesystem::path counter() const { return folder / "listings"; }
  double listings() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(counter(), error);
    return error ? 0.0 : double(size);
  }
};

std::unique_ptr<ScreenContent> screen_content(const x11test::Xvfb& server, std::int64_t scrolling) {
  auto content = std::make_unique<ScreenContent>();
  if (scrolling == 0) return content;
  support::Launch launch;
  launch.program = x11test::find_program("xterm");
  launch.args = {"-display", server.display(), "-geometry", "230x70+0+0", "-e", "sh", "-c",
                 scrolling == 1 ? "while :; do ls -la /usr/bin /usr/lib; printf x >> '" + content->counter().string() + "'; done"
                                : "while :; do ls -la /usr/bin /usr/lib | while read -r a; read -r b; read -r c; do "
                                  "printf '%s\\n%s\\n%s\\n' \"$a\" \"$b\" \"$c\"; sleep 0.02; done; done"};
  launch.timeout = std::chrono::seconds(seconds() + 120);
  content->xterm = std::make_unique<support::Child>(launch);
  std::this_thread::sleep_for(2s);
  return content;
}

// The listings the fast xterm showed while a recording ran.
void report_listings(benchmark::State& state, double listings) {
  if (state.range(0) == 1) state.counters["listings"] = listings;
}

// A window the recording leaves out, as a capture leaves its own panel out, listed by openbox:
// xev's, 640 × 400 (still), or an xterm of that size printing the time 25 times a second, as the
// panel redraws its clock (`drawing`).
struct LeftOutWindow {
  std::unique_ptr<support::Child> window_manager, window;
  capture_core::manifest::Exclusions exclusions;
};

std::unique_ptr<LeftOutWindow> leave_out(capture_core::platform::Platform& platform, bool drawing) {
  auto left = std::make_unique<LeftOutWindow>();
  support::Launch openbox;
  openbox.program = x11test::find_program("openbox");
  left->window_manager = std::make_unique<support::Child>(openbox);
  support::Launch window;
  if (drawing) {
    window.program = x11test::find_program("xterm");
    window.args = {"-geometry", "106x30+200+200", "-e", "sh", "-c", "while :; do date +%T.%N; sleep 0.04; done"};
  } else {
    window.program = x11test::find_program("xev");
    window.args = {"-geometry", "640x400+200+200"};
  }
  window.timeout = std::chrono::seconds(seconds() + 120);
  left->window = std::make_unique<support::Child>(window);
  x11test::eventually([&] {
    auto content = platform.shareable_content();
    if (!content) return false;
    for (const auto& listed : content->windows)
      if (listed.pid == left->window->pid()) left->exclusions.windows = {listed.id};
    return !left->exclusions.windows.empty();
  }, 30s);
  return left;
}

// `exclude` opens one window (xev's, 640 × 400) and leaves it out of the recording.
void record_with_capture_core(benchmark::State& state, bool exclude) {
  x11test::Xvfb server({"-screen", "0", "1920x1080x24"});
  if (!server.ok()) return state.SkipWithError(server.why().c_str());
  x11test::run({"xsetroot", "-solid", "red"});
  const auto screen = screen_content(server, state.range(0));
  auto platform = capture_core::platform::linux_platform();
  std::unique_ptr<LeftOutWindow> left_out;
  capture_core::manifest::Exclusions exclusions;
  if (exclude) {
    left_out = leave_out(*platform, false);
    exclusions = left_out->exclusions;
    if (exclusions.windows.empty()) return state.SkipWithError("the window to leave out did not show");
  }
  for (auto _ : state) {
    support::TempDir folder;
    capture_core::manifest::CapturePlan plan;
    plan.sources = {{std::nullopt, capture_core::Display{1}}};
    plan.folder = folder.path();
    plan.files.videos = {"recording.mp4"};
    plan.frame_rate = 60;
    plan.exclusions = exclusions;
    auto mover = move_pointer();
    reset_peak_rss();
    const double before = bench::stat_cpu_ms("/proc/self/stat").value_or(0);
    const double listings_before = screen->listings();
    auto recording = capture_core::native::Recorder(platform).start(std::move(plan));
    if (!recording) return state.SkipWithError(recording.error().text().c_str());
    std::this_thread::sleep_for(std::chrono::seconds(seconds()));
    const double listings = screen->listings() - listings_before;
    auto finished = recording->stop().wait();
    const double cpu = bench::stat_cpu_ms("/proc/self/stat").value_or(0) - before;
    if (!finished) return state.SkipWithError(finished.error().text().c_str());
    report(state, cpu, folder / "recording.mp4");
    report_listings(state, listings);
    state.counters["peak_rss_mib"] = peak_rss_mib();
  }
}

void BM_CaptureCoreRecording(benchmark::State& state) { record_with_capture_core(state, false); }
BENCHMARK(BM_CaptureCoreRecording)->ArgName("scrolling")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_CaptureCoreRecordingLeavingAWindowOut(benchmark::State& state) { record_with_capture_core(state, true); }
BENCHMARK(BM_CaptureCoreRecordingLeavingAWindowOut)->ArgName("scrolling")->Arg(0)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void ffmpeg_x11grab(benchmark::State& state, std::int64_t scrolling, const char* preset) {
  x11test::Xvfb server({"-screen", "0", "1920x1080x24"});
  if (!server.ok()) return state.SkipWithError(server.why().c_str());
  x11test::run({"xsetroot", "-solid", "red"});
  const auto screen = screen_content(server, scrolling);
  for (auto _ : state) {
    support::TempDir folder;
    const auto video = folder / "anchor.mp4";
    auto mover = move_pointer();
    const double listings_before = screen->listings();
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    std::vector<std::string> command{"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate",
                                     "60", "-video_size", "1920x1080", "-draw_mouse", "1", "-i", server.display(), "-t",
                                     std::to_string(seconds()), "-c:v", "libx264", "-preset", preset};
    // The real-time preset with its tune; veryfast as ffmpeg's users run it, as the recording does.
    if (std::string_view(preset) == "ultrafast") command.insert(command.end(), {"-tune", "zerolatency"});
    command.insert(command.end(), {"-pix_fmt", "yuv420p", video.string()});
    const int status = bench::run_blocking(command);
    const double listings = screen->listings() - listings_before;
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    if (status != 0) return state.SkipWithError("ffmpeg failed");
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000 + double(t.tv_usec) / 1000; };
    const double cpu = ms(after.ru_utime) - ms(before.ru_utime) + ms(after.ru_stime) - ms(before.ru_stime);
    report(state, cpu, video);
    report_listings(state, listings);
  }
}

// Pictures of a file that hardly differ from the one before (a mean luma difference under half a
// level): a recorder that fell behind and repeated its last picture, or a screen that stood.
int repeated_pictures(const std::filesystem::path& video) {
  const auto stats = video.parent_path() / (video.stem().string() + ".diff");
  x11test::run({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", video.string(), "-vf",
                "tblend=all_mode=difference,signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=" + stats.string(),
                "-f", "null", "-"},
               nullptr, {}, 300s);
  std::ifstream lines(stats);
  int repeated = 0;
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("lavfi.signalstats.YAVG=") && std::atof(line.c_str() + 23) < 0.5) ++repeated;
  return repeated;
}

// Both recorders at once on one screen, so that they record the same pictures of the fast
// xterm, whose speed otherwise follows the CPU each recorder leaves it: capture_core's CPU and
// file, ffmpeg's veryfast (`ffmpeg_` counters), the ratios of capture_core's to ffmpeg's, and
// each file's repeated pictures (ffmpeg repeats its last when it falls behind the frame rate),
// with the ratio of the files' bytes for each picture that is not a repeat. With `left_out`
// capture_core leaves out a window that keeps drawing, as a capture leaves out its own panel
// with its clock (ffmpeg records it).
void BM_SideBySide(benchmark::State& state) {
  x11test::Xvfb server({"-screen", "0", "1920x1080x24"});
  if (!server.ok()) return state.SkipWithError(server.why().c_str());
  x11test::run({"xsetroot", "-solid", "red"});
  const auto screen = screen_content(server, state.range(0));
  auto platform = capture_core::platform::linux_platform();
  std::unique_ptr<LeftOutWindow> left_out;
  if (state.range(1)) {
    left_out = leave_out(*platform, true);
    if (left_out->exclusions.windows.empty()) return state.SkipWithError("the window to leave out did not show");
  }
  for (auto _ : state) {
    support::TempDir folder;
    capture_core::manifest::CapturePlan plan;
    plan.sources = {{std::nullopt, capture_core::Display{1}}};
    plan.folder = folder.path();
    plan.files.videos = {"recording.mp4"};
    plan.frame_rate = 60;
    if (left_out) plan.exclusions = left_out->exclusions;
    const auto anchor = folder / "anchor.mp4";
    auto mover = move_pointer();
    rusage children_before{};
    getrusage(RUSAGE_CHILDREN, &children_before);
    int status = -1;
    std::thread ffmpeg([&] {
      status = bench::run_blocking({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate",
                                    "60", "-video_size", "1920x1080", "-draw_mouse", "1", "-i", server.display(), "-t",
                                    std::to_string(seconds()), "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                                    "yuv420p", anchor.string()});
    });
    const double before = bench::stat_cpu_ms("/proc/self/stat").value_or(0);
    auto recording = capture_core::native::Recorder(platform).start(std::move(plan));
    if (!recording) {
      ffmpeg.join();
      return state.SkipWithError(recording.error().text().c_str());
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds()));
    auto finished = recording->stop().wait();
    const double cpu = bench::stat_cpu_ms("/proc/self/stat").value_or(0) - before;
    ffmpeg.join();
    rusage children_after{};
    getrusage(RUSAGE_CHILDREN, &children_after);
    if (!finished) return state.SkipWithError(finished.error().text().c_str());
    if (status != 0) return state.SkipWithError("ffmpeg failed");
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000 + double(t.tv_usec) / 1000; };
    const double ffmpeg_cpu = ms(children_after.ru_utime) - ms(children_before.ru_utime) + ms(children_after.ru_stime) -
                              ms(children_before.ru_stime);
    report(state, cpu, folder / "recording.mp4");
    const double bytes = state.counters["bytes"];
    std::error_code error;
    const double ffmpeg_bytes = double(std::filesystem::file_size(anchor, error));
    state.counters["ffmpeg_cpu_ms"] = ffmpeg_cpu;
    state.counters["ffmpeg_bytes"] = error ? 0.0 : ffmpeg_bytes;
    state.counters["ffmpeg_frames"] = video_frames(anchor);
    const int repeated = repeated_pictures(folder / "recording.mp4");
    const int ffmpeg_repeated = repeated_pictures(anchor);
    state.counters["repeated"] = repeated;
    state.counters["ffmpeg_repeated"] = ffmpeg_repeated;
    state.counters["cpu_ratio"] = ffmpeg_cpu > 0 ? cpu / ffmpeg_cpu : 0.0;
    state.counters["size_ratio"] = ffmpeg_bytes > 0 ? bytes / ffmpeg_bytes : 0.0;
    // The same for a picture that shows something new: ffmpeg, behind on a busy screen, repeats
    // its last picture (nearly free to encode) where capture_core records a new one.
    const double fresh = state.counters["frames"] - repeated, ffmpeg_fresh = state.counters["ffmpeg_frames"] - ffmpeg_repeated;
    if (fresh > 0 && ffmpeg_fresh > 0 && ffmpeg_bytes > 0)
      state.counters["new_picture_size_ratio"] = (bytes / fresh) / (ffmpeg_bytes / ffmpeg_fresh);
    if (const char* keep = std::getenv("SCREEN_RECORDING_KEEP")) {
      const std::filesystem::path into = keep;
      const std::string name = "side-by-side-" + std::to_string(state.range(0));
      std::filesystem::create_directories(into, error);
      std::filesystem::copy_file(folder / "recording.mp4", into / (name + "-recording.mp4"),
                                 std::filesystem::copy_options::overwrite_existing, error);
      std::filesystem::copy_file(anchor, into / (name + "-anchor.mp4"), std::filesystem::copy_options::overwrite_existing,
                                 error);
    }
  }
}
BENCHMARK(BM_SideBySide)->ArgNames({"scrolling", "left_out"})->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The CPU of each thread of a process by its name, in milliseconds.
std::map<std::string, double> thread_cpu_ms(pid_t pid) {
  std::map<std::string, double> out;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name)) continue;
    if (task.path().filename() == std::to_string(pid)) name = "main";
    if (name.starts_with("llvmpipe")) name = "llvmpipe";
    out[name] += bench::stat_cpu_ms((task.path() / "stat").string()).value_or(0);
  }
  return out;
}

// The whole `tavrin app` recording the screen through its capture (`tavrin annotate start`), with
// its capture panel and everything else the app does meanwhile, beside ffmpeg x11grab with
// libx264 veryfast at `ffmpeg_fps` (30, its default, is the anchor) on the same screen at the same
// time, for as long as ffmpeg records. `pointer` moves the pointer throughout, which changes
// every picture that shows it. Counters: the app's CPU and ffmpeg's, their ratio, each file's
// pictures and bytes (the app's file is the whole capture, from its start to its stop, a second
// or two longer than ffmpeg's), and the app's CPU by thread: `draw_cpu_ms` the software
// rasteriser's threads (lavapipe), `main_cpu_ms` the main thread (the panel's frames among its
// work), the rest the recorder's.
void BM_AppSideBySide(benchmark::State& state) {
  x11test::Xvfb server({"-screen", "0", "1920x1080x24"});
  if (!server.ok()) return state.SkipWithError(server.why().c_str());
  x11test::run({"xsetroot", "-solid", "red"});
  support::Launch openbox;
  openbox.program = x11test::find_program("openbox");
  support::Child window_manager(openbox);
  const auto screen = screen_content(server, state.range(0));
  support::TempDir data;
  bench::make_run_folder(data.path());
  support::write_file(data / "onboarding-complete", "");
  support::write_file(data / "settings.json", R"({"language_detection": false, "ui_language": "en"})");
  bench::write_signed_in_account(data.path());
  bench::write_silent_wav(data / "silence.wav");
  const auto tavrin = [&](std::vector<std::string> args) {
    auto launch = bench::app_launch(data.path(), std::move(args));
    launch.env["DISPLAY"] = server.display();
    return support::run(launch);
  };
  auto launch = bench::app_launch(data.path(), {"app", "--hidden"});
  launch.env["DISPLAY"] = server.display();
  launch.env["TAVRIN_AUDIO_FIXTURE"] = (data / "silence.wav").string();
  if (const char* level = std::getenv("KIVRA_FRAME_LOG")) launch.env["KIVRA_FRAME_LOG"] = level;
  support::Child app(launch);
  const bool up = x11test::eventually([&] {
    return std::filesystem::exists(data / "local-api.json") &&
           support::read_file(data / "logs" / "process.log").find("desktop event loop running") != std::string::npos;
  }, 90s);
  if (!up) return state.SkipWithError("the app did not start");
  const auto captures = data / "captures";
  if (tavrin({"settings", "set", "capture.folder", captures.string()}).status != 0 ||
      tavrin({"settings", "set", "capture.enabled", "true"}).status != 0)
    return state.SkipWithError("the capture settings were refused");
  // Without a tray the app opens its window; hidden, it leaves the screen to the capture.
  (void)x11test::eventually([&] { return tavrin({"window", "hide"}).status == 0; }, 30s);
  std::this_thread::sleep_for(3s);
  for (auto _ : state) {
    std::error_code error;
    std::filesystem::remove_all(captures, error);
    support::TempDir folder;
    const auto anchor = folder / "anchor.mp4";
    std::unique_ptr<support::Child> mover = state.range(1) ? move_pointer() : nullptr;
    if (!x11test::eventually([&] { return tavrin({"annotate", "start", "--json"}).status == 0; }, 30s))
      return state.SkipWithError("the capture did not start");
    std::this_thread::sleep_for(1s);  // the capture's engine is under way
    const auto before = thread_cpu_ms(app.pid());
    const double app_before = bench::stat_cpu_ms("/proc/" + std::to_string(app.pid()) + "/stat").value_or(0);
    rusage children_before{};
    getrusage(RUSAGE_CHILDREN, &children_before);
    const int status = bench::run_blocking({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab",
                                            "-framerate", std::to_string(state.range(2)), "-video_size", "1920x1080",
                                            "-draw_mouse", "1", "-i", server.display(), "-t", std::to_string(seconds()),
                                            "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", anchor.string()});
    rusage children_after{};
    getrusage(RUSAGE_CHILDREN, &children_after);
    const double cpu = bench::stat_cpu_ms("/proc/" + std::to_string(app.pid()) + "/stat").value_or(0) - app_before;
    const auto after = thread_cpu_ms(app.pid());
    if (tavrin({"annotate", "stop", "--json"}).status != 0) return state.SkipWithError("the capture did not stop");
    std::filesystem::path movie;
    (void)x11test::eventually([&] {
      for (const auto& bundle : std::filesystem::directory_iterator(captures, error)) {
        if (std::filesystem::exists(bundle.path() / "marvex.json") && std::filesystem::exists(bundle.path() / "recording.mp4"))
          movie = bundle.path() / "recording.mp4";
      }
      return !movie.empty();
    }, 120s);
    mover.reset();
    if (status != 0) return state.SkipWithError("ffmpeg failed");
    if (movie.empty()) return state.SkipWithError("the capture wrote no movie");
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000 + double(t.tv_usec) / 1000; };
    const double ffmpeg_cpu = ms(children_after.ru_utime) - ms(children_before.ru_utime) + ms(children_after.ru_stime) -
                              ms(children_before.ru_stime);
    report(state, cpu, movie);
    state.counters.erase("missed");
    const double ffmpeg_bytes = double(std::filesystem::file_size(anchor, error));
    state.counters["ffmpeg_cpu_ms"] = ffmpeg_cpu;
    state.counters["ffmpeg_frames"] = video_frames(anchor);
    state.counters["ffmpeg_bytes"] = error ? 0.0 : ffmpeg_bytes;
    state.counters["cpu_ratio"] = ffmpeg_cpu > 0 ? cpu / ffmpeg_cpu : 0.0;
    state.counters["size_ratio"] = ffmpeg_bytes > 0 ? state.counters["bytes"] / ffmpeg_bytes : 0.0;
    const auto spent = [&](const std::string& name) {
      const auto was = before.find(name);
      const auto now = after.find(name);
      return (now == after.end() ? 0.0 : now->second) - (was == before.end() ? 0.0 : was->second);
    };
    state.counters["draw_cpu_ms"] = spent("llvmpipe");
    state.counters["main_cpu_ms"] = spent("main");
  }
  app.signal(SIGTERM);
  (void)app.wait(30s);
}
BENCHMARK(BM_AppSideBySide)
    ->ArgNames({"scrolling", "pointer", "ffmpeg_fps"})
    ->Args({0, 0, 30})
    ->Args({0, 1, 30})
    ->Args({2, 1, 30})
    ->Args({1, 1, 30})
    ->Args({0, 1, 60})
    ->Args({2, 1, 60})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_FfmpegX11grab(benchmark::State& state) { ffmpeg_x11grab(state, state.range(0), "ultrafast"); }
BENCHMARK(BM_FfmpegX11grab)->ArgName("scrolling")->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_FfmpegX11grabVeryfast(benchmark::State& state) { ffmpeg_x11grab(state, state.range(0), "veryfast"); }
BENCHMARK(BM_FfmpegX11grabVeryfast)->ArgName("scrolling")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
