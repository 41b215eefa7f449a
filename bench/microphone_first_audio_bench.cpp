// How soon a press finds its first audio on the microphone a signed-in app keeps open between
// dictations: a private PulseAudio with a null source that delivers all the time, the dictation
// microphone open on it as the listener opens it, and, for each of 60 presses at moments spread
// over the fragment, the time from the press until a chunk that ends after it is in the owner's
// hands. Arg 0 takes each chunk as it comes (the owner while it records); arg 1 holds the audio
// back as an idle owner does and lets it go at the press, as the owner does when a press comes.
// The anchor is the fragment the stream asks for (counter `fragment_ms`).
// BM_StallNoticedWhileIdle stops the sound server (SIGSTOP, as a hung server would) under the
// same open microphone and times how long its owner waits until the stream fails as stalled,
// taking each chunk as it comes (arg 0) or holding the audio back as an idle owner does (arg 1);
// the anchor is the stall check's own silence (`stall_after_ms`).
//   microphone_first_audio_bench --benchmark_filter=BM_FirstAudioAfterPress

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "audio/choice.hpp"
#include "audio/input_format.hpp"
#include "audio/microphone.hpp"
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

void BM_StallNoticedWhileIdle(benchmark::State& state) {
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
  if (held) stream.hold_audio(true, std::make_shared<std::atomic<std::uint64_t>>(0));
  using Clock = std::chrono::steady_clock;
  // One turn of the owner's wait, up to the stall check's deadline or a second: held, it waits on
  // the bell, which rings once a batch, and then takes all that waits; else it takes each chunk.
  // Answers whether the stream failed as stalled.
  const auto owner_turn = [&] {
    const auto deadline = stream.stall_deadline();
    const auto until = std::min(deadline.value_or(Clock::now() + 1s), Clock::now() + 1s);
    if (held) (void)bell->wait_until(until);
    for (;;) {
      const auto wait = held ? 0ns : std::max<std::chrono::nanoseconds>(until - Clock::now(), 1ms);
      auto got = stream.recv(wait);
      if (const auto* failed = std::get_if<audio::RecvFailed>(&got)) return failed->stalled;
      if (!held || !std::holds_alternative<audio::MicrophoneChunk>(got)) return false;
    }
  };
  // The stream settles into its pace before the server stops.
  const auto settle_until = Clock::now() + 3s;
  while (Clock::now() < settle_until) (void)owner_turn();
  double noticed_ms = -1.0;
  for (auto _ : state) {
    const auto stopped = Clock::now();
    std::jthread stop([&server] { server.stall(15s); });
    while (Clock::now() - stopped < 14s) {
      if (owner_turn()) {
        noticed_ms = std::chrono::duration<double, std::milli>(Clock::now() - stopped).count();
        break;
      }
    }
  }
  if (noticed_ms < 0.0) return state.SkipWithError("the stall was not noticed within 14 s");
  state.counters["noticed_ms"] = noticed_ms;
  state.counters["stall_after_ms"] = double(std::chrono::duration<double, std::milli>(audio::MicrophoneStream::kStallAfter).count());
}
BENCHMARK(BM_StallNoticedWhileIdle)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
