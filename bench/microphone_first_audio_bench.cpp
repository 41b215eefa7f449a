// How soon a press finds its first audio on the microphone a signed-in app keeps open between
// dictations: a private PulseAudio with a null source that delivers all the time, the dictation
// microphone open on it as the listener opens it, and, for each of 60 presses at moments spread
// over the fragment, the time from the press until a chunk that ends after it is in the owner's
// hands. Arg 0 takes each chunk as it comes (the owner while it records); arg 1 holds the audio
// back as an idle owner does and lets it go at the press, as the owner does when a press comes.
// The anchor is the fragment the stream asks for (counter `fragment_ms`).
//   microphone_first_audio_bench --benchmark_filter=BM_FirstAudioAfterPress

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "audio/choice.hpp"
#include "audio/input_format.hpp"
#include "audio/instant.hpp"
#include "audio/watch.hpp"
#include "support/pulse_server.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tavrin;

void BM_FirstAudioAfterPress(benchmark::State& state) {
  if (!support::PulseServer::available()) return state.SkipWithError("pulseaudio is not installed");
  support::PulseServer server;
  (void)server.pactl({"load-module", "module-null-source", "source_name=desk_null", "rate=48000"});
  server.set_default_source("desk_null");
  audio::watch_devices();
  std::this_thread::sleep_for(500ms);
  auto outcome = audio::open_microphone(audio::MicrophoneRequest{{}, {}, {}, {}, false, true});
  auto* opened = std::get_if<audio::Opened>(&outcome);
  if (opened == nullptr) return state.SkipWithError("the microphone did not open");
  auto& stream = *opened->stream;
  auto bell = std::make_shared<base::Doorbell>();
  stream.hang(bell);
  const bool held = state.range(0) == 1;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> offset_us(0, 40'000);
  std::vector<double> waits_ms;
  for (auto _ : state) {
    waits_ms.clear();
    for (int press = 0; press < 60; ++press) {
      if (held) stream.hold_audio(true, std::make_shared<std::atomic<std::uint64_t>>(0));
      // What came before the press is the pre-roll; the press waits for what follows it.
      std::this_thread::sleep_for(200ms + std::chrono::microseconds(offset_us(random)));
      const std::uint64_t pressed = audio::instant::host_now_ns();
      if (held) stream.hold_audio(false);
      for (;;) {
        auto got = stream.recv(1s);
        if (std::holds_alternative<audio::RecvFailed>(got)) return state.SkipWithError("the stream failed");
        auto* chunk = std::get_if<audio::MicrophoneChunk>(&got);
        if (chunk != nullptr && chunk->end_ns >= pressed) break;
      }
      waits_ms.push_back(double(audio::instant::host_now_ns() - pressed) / 1e6);
    }
  }
  std::sort(waits_ms.begin(), waits_ms.end());
  state.counters["median_ms"] = waits_ms[waits_ms.size() / 2];
  state.counters["p90_ms"] = waits_ms[waits_ms.size() * 9 / 10];
  state.counters["worst_ms"] = waits_ms.back();
  state.counters["fragment_ms"] = double(audio::input_format::kDictationFragment.count());
}
BENCHMARK(BM_FirstAudioAfterPress)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
