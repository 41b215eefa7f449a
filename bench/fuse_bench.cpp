// The fusion of a meeting's visual observations at its end, over one hour of a six-person call:
// 5,538 frames 650 ms apart, each with 6 named tiles (the talking person's active) and 6 faces of
// 128-value embeddings (the talking person's lips moving); 400 turns on 2 tracks; 100 saved face
// sets of 5 prints.
//  - BM_FuseOneHourCall: `fuse` over them.
//  - BM_ParseOneHourFrames: reading the same frames from their JSON with `parse_frames`, which the
//    meeting end pays anyway.
// Goal: BM_FuseOneHourCall at most 1× BM_ParseOneHourFrames. Both report the process's peak
// resident memory (peak_rss_MiB).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "meeting/roster/vision/vision.hpp"
#include "vision/fusion.hpp"

namespace {

namespace fusion = tavrin::vision::fusion;
namespace vision = tavrin::vision;

constexpr std::size_t kFrames = 5538;
constexpr std::uint64_t kStepMs = 650;
constexpr std::size_t kPeople = 6;
constexpr std::size_t kDims = 128;
constexpr std::size_t kTurns = 400;

std::vector<float> unit(std::mt19937& random) {
  std::normal_distribution<float> normal;
  std::vector<float> v(kDims);
  double sum = 0;
  for (float& x : v) {
    x = normal(random);
    sum += double(x) * double(x);
  }
  for (float& x : v) x = static_cast<float>(x / std::sqrt(sum));
  return v;
}

struct Call {
  std::vector<fusion::SpeakerTurn> turns;
  std::vector<vision::FrameObservation> frames;
  std::vector<fusion::SavedFaceSet> sets;
  std::string json;
};

const Call& one_hour_call() {
  static const Call call = [] {
    Call c;
    std::mt19937 random(163);
    std::vector<std::vector<float>> faces;
    for (std::size_t p = 0; p < kPeople; ++p) faces.push_back(unit(random));
    // Five people on the system track, the user on the microphone, taking turns.
    const std::uint64_t length = kFrames * kStepMs;
    const std::uint64_t turn_ms = length / kTurns;
    for (std::size_t t = 0; t < kTurns; ++t) {
      const std::size_t person = (t * 7) % kPeople;
      const bool mic = person == kPeople - 1;
      c.turns.push_back({mic ? "SPEAKER_00" : "SPEAKER_0" + std::to_string(person), t * turn_ms, (t + 1) * turn_ms - 1,
                         mic ? fusion::Source::microphone : fusion::Source::system});
    }
    std::normal_distribution<float> noise(0, 0.02F);
    for (std::size_t f = 0; f < kFrames; ++f) {
      vision::FrameObservation frame;
      frame.t_ms = f * kStepMs;
      const std::size_t talking = ((frame.t_ms / turn_ms) * 7) % kPeople;
      for (std::size_t p = 0; p < kPeople; ++p) {
        const auto id = static_cast<std::uint32_t>(p + 1);
        frame.tiles.push_back({id, {float(p) * 320, 0, 320, 180}, vision::OcrName{"Person " + std::string(1, char('A' + p)), 0.9F},
                               p == talking ? 0.8F : 0.02F, true});
        std::vector<float> embedding = faces[p];
        for (float& x : embedding) x += noise(random);
        frame.faces.push_back({{float(p) * 320 + 100, 40, 80, 80}, id, std::move(embedding), p == talking ? 0.4F : 0.05F});
      }
      c.frames.push_back(std::move(frame));
    }
    for (std::size_t s = 0; s < 100; ++s) {
      // The six callers are saved under the names their tiles show; 94 others are not in the call.
      const std::string name = s < kPeople ? "Person " + std::string(1, char('A' + s)) : "Saved " + std::to_string(s);
      fusion::SavedFaceSet set{"sface-2021dec", {}, "profile" + std::to_string(s), name};
      for (int k = 0; k < 5; ++k) set.embeddings.push_back(s < kPeople ? faces[s] : unit(random));
      c.sets.push_back(std::move(set));
    }
    c.json = tavrin::meeting::roster::vision::write_frames(c.frames).value();
    return c;
  }();
  return call;
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024;
}

void BM_FuseOneHourCall(benchmark::State& state) {
  const Call& call = one_hour_call();
  const std::map<fusion::SpeakerKey, fusion::VoiceEvidence> voice;
  std::size_t named = 0;
  for (auto _ : state) {
    fusion::FusionOutcome outcome = fusion::fuse(call.turns, voice, call.frames, call.sets);
    named = 0;
    for (const auto& [key, speaker] : outcome.speakers) named += speaker.name ? 1 : 0;
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["named"] = double(named);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_FuseOneHourCall)->Unit(benchmark::kMillisecond);

void BM_ParseOneHourFrames(benchmark::State& state) {
  const Call& call = one_hour_call();
  for (auto _ : state) {
    auto frames = tavrin::meeting::roster::vision::parse_frames(call.json);
    benchmark::DoNotOptimize(frames);
  }
  state.counters["json_MiB"] = double(call.json.size()) / (1024 * 1024);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_ParseOneHourFrames)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
