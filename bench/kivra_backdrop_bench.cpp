// The capture capsule's picture of the desktop under it: one grab of its 640 × 424 window's area
// on a 1440 × 900 Xvfb screen with the window left out (composed from the other windows'
// pixmaps) and the digest that tells a changed picture, as the capsule takes it every half
// second while it shows. Goal: under 5 ms a grab, so the shown capsule spends under 1 % of a core.

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <chrono>

#include "kivra/overlay_host/backdrop.hpp"
#include "support/xvfb.hpp"

namespace {

void BM_CapsuleBackdropGrab(benchmark::State& state) {
  x11test::Xvfb server({"-screen", "0", "1440x900x24"});
  if (!server.ok()) return state.SkipWithError(server.why().c_str());
  x11test::run({"xsetroot", "-solid", "#204060"});
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return state.SkipWithError("no display");
  // The capsule's window, mapped where it opens, which the grab leaves out.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = WhitePixel(d, DefaultScreen(d));
  const Window capsule = XCreateWindow(d, DefaultRootWindow(d), 400, 14, 640, 424, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapWindow(d, capsule);
  XSync(d, False);
  kivra::overlay::Backdrop backdrop(kivra::overlay::x11_backdrop_source());
  const kivra::overlay::BackdropArea area{400, 14, 640, 424};
  for (auto _ : state) {
    const auto found = backdrop.refresh(std::chrono::steady_clock::now(), area, std::uint32_t(capsule), true);
    if (!backdrop.available()) return state.SkipWithError("the screen could not be grabbed");
    benchmark::DoNotOptimize(found);
  }
  XCloseDisplay(d);
}
BENCHMARK(BM_CapsuleBackdropGrab)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
