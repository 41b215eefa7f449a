// The client's own cost of one speech-to-text call (one second of audio, word times) against the
// loopback stand-in of the service: the call's wall time minus the time the stand-in spent in its
// handler for that request, which the stand-in records.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "support/cloud_standin.hpp"
#include "support/temp_dir.hpp"
#include "tavrin/account/account.hpp"
#include "tavrin/speech/speech.hpp"

namespace {

namespace speech = tavrin::tavrin::speech;
namespace account = tavrin::tavrin::account;

std::vector<float> one_second() {
  std::vector<float> samples(16'000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.25f * std::sin(0.05f * static_cast<float>(i));
  return samples;
}

void BM_SpeechToTextOverhead(benchmark::State& state) {
  support::TempDir dir;
  support::CloudStandIn standin;
  ::setenv("TAVRIN_APPLICATION_SUPPORT_DIR", (dir / "data").c_str(), 1);
  ::setenv("TAVRIN_URL", standin.url().c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);  // the private file; no keyring prompt
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("http_proxy");
  account::reload_for_tests();
  if (!account::save({"client-0", "access-0", "refresh-0", 0, std::nullopt, std::nullopt, false})) {
    return state.SkipWithError("could not save the test account");
  }
  account::reload_for_tests();

  const auto samples = one_second();
  speech::SpeechOptions options;
  options.word_times = true;
  double standin_ms = 0, call_ms = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto got = speech::speech_to_text(samples, options);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    if (!got) return state.SkipWithError(got.error().text().c_str());
    // Outside the measured time: the stand-in's own share of this request.
    const auto records = standin.requests();
    standin.reset();
    if (records.size() != 1) return state.SkipWithError("expected one request per call");
    const double handled = records[0].value("handled_ms", 0.0) / 1000.0;
    standin_ms += handled * 1000.0;
    call_ms += took.count() * 1000.0;
    state.SetIterationTime(std::max(took.count() - handled, 0.0));
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["call_ms"] = call_ms / n;
  state.counters["standin_ms"] = standin_ms / n;
}
BENCHMARK(BM_SpeechToTextOverhead)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
