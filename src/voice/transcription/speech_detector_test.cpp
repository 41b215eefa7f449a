#include "transcription/speech_detector.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <iostream>
#include <map>
#include <thread>

#include "base/log.hpp"
#include "infer/test_graph.hpp"
#include "infer/model.hpp"
#include "transcription/silero/silero.hpp"
#include "transcription/silero/silero_models.hpp"
#include "transcription/speech_clips_test.hpp"

namespace tavrin::transcription {
namespace {

using silero::segments_from_probabilities;
using silero::SpeechSegment;
using Segments = std::vector<SpeechSegment>;

// Probabilities from runs of (value, windows).
std::vector<float> runs(std::initializer_list<std::pair<float, int>> parts) {
  std::vector<float> p;
  for (auto [value, count] : parts) p.insert(p.end(), static_cast<std::size_t>(count), value);
  return p;
}

TEST(SegmentsFromProbabilities, FollowTheThresholdsMinimumsAndPadding) {
  struct Case {
    const char* name;
    std::vector<float> probabilities;
    std::size_t samples;
    double threshold;
    Segments expected;
  };
  const std::vector<Case> cases{
      {"no windows", {}, 0, 0.4, {}},
      {"five windows of speech are not longer than 160 ms", runs({{0, 2}, {0.9f, 5}, {0, 10}}), 17 * 512, 0.4, {}},
      {"six windows are kept and padded", runs({{0, 2}, {0.9f, 6}, {0, 10}}), 18 * 512, 0.4, {{1024 - 480, 4096 + 480}}},
      {"four quiet windows do not close, the fifth closes where silence began",
       runs({{0.9f, 6}, {0, 4}, {0.9f, 6}, {0, 5}}), 21 * 512, 0.4, {{0, 8192 + 480}}},
      {"shortest silence between two segments leaves 1600 samples between them",
       runs({{0.9f, 7}, {0, 5}, {0.9f, 7}, {0, 5}}), 24 * 512, 0.4,
       {{0, 3584 + 480}, {6144 - 480, 9728 + 480}}},
      {"speech to the end ends at the sample count", runs({{0, 3}, {0.9f, 8}}), 11 * 512 - 100, 0.4,
       {{1536 - 480, 11 * 512 - 100}}},
      {"between the thresholds nothing changes", runs({{0.9f, 6}, {0.3f, 10}, {0, 5}}), 21 * 512, 0.4,
       {{0, 16 * 512 + 480}}},
      {"a threshold of 0.1 releases below 0.01, not below -0.05", runs({{0.5f, 7}, {0.02f, 6}, {0.005f, 5}}), 18 * 512,
       0.1, {{0, 13 * 512 + 480}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(segments_from_probabilities(c.probabilities, c.samples, 160, c.threshold), c.expected) << c.name;
  }
}

// The pair inside the executable speaks the interface any replacement pair must: IR 8, opset 15,
// and these names, types and shapes.
// A dictation that starts while the warm-up loads the model waits for that load and runs on its
// instance: the model is loaded once.
TEST(SharedSpeechDetector, ADictationDuringTheWarmUpTakesItsModel) {
  std::atomic<int> loads{0};
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  speech_detector::SharedDetector detector([&]() -> base::Result<silero::Silero> {
    ++loads;
    entered.set_value();
    go.wait();
    return silero::Silero::load();
  });
  std::thread warm([&] { detector.initialise(); });
  entered.get_future().wait();
  const std::vector<float> quiet(16'000, 0.0F);
  auto dictation = std::async(std::launch::async, [&] { return detector.detect(quiet); });
  EXPECT_EQ(dictation.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "waits for the warm-up";
  release.set_value();
  const auto segments = dictation.get();
  warm.join();
  ASSERT_TRUE(segments.has_value());
  EXPECT_TRUE(segments->empty());
  EXPECT_EQ(loads.load(), 1);
  EXPECT_EQ(detector.status(), "ready");
}

TEST(EmbeddedDetectorModels, DeclareTheirInterface) {
  struct Graph {
    const char* name;
    std::span<const std::byte> bytes;
    std::vector<std::string> inputs, outputs;
  };
  const Graph graphs[] = {
      {"encoder", silero::embedded_encoder(), {"input float32[batch,sequence]"},
       {"/model/encoder/3/activation/Relu_output_0 float32[?,128,?]"}},
      {"decoder", silero::embedded_decoder(),
       {"/model/encoder/3/activation/Relu_output_0 float32[1,128,1]", "state float32[2,1,128]", "sr int64[]"},
       {"output float32[1,1]", "stateN float32[2,1,128]"}},
  };
  for (const auto& graph : graphs) {
    onnx::ModelProto proto;
    ASSERT_TRUE(proto.ParseFromArray(graph.bytes.data(), static_cast<int>(graph.bytes.size()))) << graph.name;
    EXPECT_EQ(proto.ir_version(), 8) << graph.name;
    auto model = infer::Model::from_bytes(graph.bytes);
    ASSERT_TRUE(model) << graph.name << ": " << model.error().alternate();
    EXPECT_EQ(model->opset(), 15) << graph.name;
    auto described = [](std::span<const infer::ValueInfo> values) {
      std::vector<std::string> out;
      for (const auto& v : values) out.push_back(v.name + " " + v.fact.text());
      return out;
    };
    EXPECT_EQ(described(model->inputs()), graph.inputs) << graph.name;
    EXPECT_EQ(described(model->outputs()), graph.outputs) << graph.name;
  }
}

std::vector<float> tone_bursts(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    double t = double(i) / 16000;
    samples[i] = static_cast<float>((i / 8000) % 2 ? 0.3 * std::sin(2 * 3.14159 * 220 * t) : 0.001 * std::sin(t * 977));
  }
  return samples;
}

TEST(Silero, StreamMatchesTheBatchRunAcrossBatchesAndUnevenChunks) {
  auto model = silero::Silero::load();
  ASSERT_TRUE(model) << model.error().alternate();
  // 200 windows: more than one encoder batch, with the recurrent state carried across.
  auto samples = tone_bursts(200 * 512 + 300);
  auto batch = model->speech_probabilities(samples);
  ASSERT_TRUE(batch) << batch.error().alternate();
  ASSERT_EQ(batch->size(), 201u);

  auto stream = model->stream();
  ASSERT_TRUE(stream);
  std::vector<float> streamed;
  std::size_t at = 0, step = 37;
  while (at < samples.size()) {
    std::size_t n = std::min(step, samples.size() - at);
    auto got = stream->push(std::span(samples).subspan(at, n));
    ASSERT_TRUE(got) << got.error().alternate();
    streamed.insert(streamed.end(), got->begin(), got->end());
    at += n;
    step = step * 3 % 70001 + 1;  // from a few samples to many windows at once
  }
  EXPECT_EQ(stream->pending(), 300u);
  ASSERT_EQ(streamed.size(), 200u);
  for (std::size_t w = 0; w < streamed.size(); ++w) EXPECT_NEAR(streamed[w], (*batch)[w], 1e-4f) << "window " << w;
}

TEST(Silero, ShortInputIsOneZeroPaddedWindow) {
  auto model = silero::Silero::load();
  ASSERT_TRUE(model);
  std::vector<float> short_input(511, 0.0f);
  auto p = model->speech_probabilities(short_input);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->size(), 1u);
  EXPECT_LT((*p)[0], 0.4f);
  auto none = model->speech_segments({}, 160, 0.4);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

class SpeechDetectorWithSpeech : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_speech_tools()) GTEST_SKIP() << "espeak-ng or sox is not installed; scripts/setup installs them";
  }
};

TEST_F(SpeechDetectorWithSpeech, FindsSpokenWordsAndNothingInSilence) {
  char dir[] = "/tmp/speech-detector-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  auto spoken = testing::speak(dir, "hello", "en", 160, "Please send the report to the whole team");
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(spoken && !spoken->empty());
  auto labelled = testing::label(*spoken);
  std::optional<std::size_t> first;
  std::size_t last = 0;
  for (std::size_t i = 0; i < labelled.speech.size(); ++i) {
    if (!labelled.speech[i]) continue;
    if (!first) first = i;
    last = i;
  }
  ASSERT_TRUE(first);
  std::vector<float> audio(16000, 0.0f);
  audio.insert(audio.end(), spoken->begin(), spoken->end());
  audio.resize(audio.size() + 16000, 0.0f);

  auto segments = speech_detector::detect(audio);
  ASSERT_TRUE(segments);
  ASSERT_FALSE(segments->empty());
  EXPECT_LE(segments->front().start, 16000 + *first + 512);
  EXPECT_GE(segments->back().end, 16000 + last - 512);
  EXPECT_GE(segments->front().start, 16000 - 2048u);
  EXPECT_EQ(speech_detector::status(), "ready");

  auto silence = speech_detector::detect(std::vector<float>(3 * 16000, 0.0f));
  ASSERT_TRUE(silence) << "zeros are no speech, not an unavailable detector";
  EXPECT_TRUE(silence->empty());
}

// Frame accuracy over a labelled set made once per test run.
TEST_F(SpeechDetectorWithSpeech, FrameAccuracyOnSpeechUnderNoiseIsAtLeastNinetyPercent) {
  char dir[] = "/tmp/speech-detector-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  auto utterances = testing::utterances(dir);
  std::filesystem::remove_all(dir);
  ASSERT_GE(utterances.size(), 20u);
  auto clips = testing::labelled_clips(utterances, 216, 7);
  // Clips are judged in parallel: the shared detector serves concurrent callers.
  std::vector<std::optional<std::vector<SpeechSegment>>> found(clips.size());
  {
    std::vector<std::jthread> lanes;
    const std::size_t count = std::max(2u, std::thread::hardware_concurrency());
    for (std::size_t lane = 0; lane < count; ++lane) {
      lanes.emplace_back([&, lane] {
        for (std::size_t c = lane; c < clips.size(); c += count) found[c] = speech_detector::detect(clips[c].samples);
      });
    }
  }
  std::size_t right = 0, total = 0;
  std::map<std::string, std::pair<std::size_t, std::size_t>> by_noise;
  for (std::size_t c = 0; c < clips.size(); ++c) {
    const auto& clip = clips[c];
    ASSERT_TRUE(found[c]) << clip.name;
    auto& tally = by_noise[clip.name.substr(0, clip.name.find(' '))];
    for (std::size_t w = 0; w * 512 < clip.samples.size(); ++w) {
      std::size_t begin = w * 512, end = std::min(clip.samples.size(), (w + 1) * 512), said = 0, heard = 0;
      for (std::size_t i = begin; i < end; ++i) said += clip.speech[i];
      auto clamp = [&](std::size_t at) { return std::clamp(at, begin, end); };
      for (auto s : *found[c]) heard += clamp(s.end) - clamp(s.start);  // segments never overlap
      bool correct = (said * 2 > 512) == (heard * 2 > 512);
      right += correct, tally.first += correct;
      ++total, ++tally.second;
    }
  }
  double accuracy = double(right) / double(total);
  for (auto& [noise, tally] : by_noise) {
    std::cout << "frame accuracy under " << noise << ": " << double(tally.first) / double(tally.second) << "\n";
  }
  std::cout << "frame accuracy over " << clips.size() << " clips (" << total << " windows): " << accuracy << "\n";
  EXPECT_GE(accuracy, 0.90);
}

using infer::DType;
using infer::Dim;
using infer::Tensor;
using infer::testing::GraphBuilder;
using infer::testing::set_attr;

Tensor ints(std::vector<std::int64_t> v) {
  return Tensor::from<std::int64_t>({static_cast<std::int64_t>(v.size())}, v);
}

// An encoder whose features are the first `channels` values of each row.
std::string slicing_encoder(std::int64_t channels) {
  GraphBuilder g;
  g.input("input", DType::f32, {Dim::symbol("batch"), Dim::symbol("sequence")});
  g.initializer("axis", ints({2})).initializer("starts", ints({0})).initializer("ends", ints({channels})).initializer("one", ints({1}));
  g.node("Unsqueeze", {"input", "axis"}, {"column"});
  g.node("Slice", {"column", "starts", "ends", "one"}, {"/model/encoder/3/activation/Relu_output_0"});
  g.output("/model/encoder/3/activation/Relu_output_0", DType::f32);
  return g.bytes();
}

// A decoder whose probability is the square root of the mean feature (NaN when it is negative)
// and whose next state has `state_size` values.
std::string root_decoder(std::int64_t state_size) {
  GraphBuilder g;
  const std::string features = "/model/encoder/3/activation/Relu_output_0";
  g.input(features, DType::f32, {1, 128, 1}).input("state", DType::f32, {2, 1, 128}).input("sr", DType::i64, {});
  g.initializer("shape", ints({1, 1})).initializer("flat", ints({-1})).initializer("start", ints({0})).initializer("end", ints({state_size}));
  g.initializer("zero", ints({0}));
  g.node("ReduceMean", {features}, {"mean"});
  g.node("Sqrt", {"mean"}, {"root"});
  g.node("Reshape", {"root", "shape"}, {"output"});
  g.node("Reshape", {"state", "flat"}, {"state.flat"});
  g.node("Slice", {"state.flat", "start", "end", "zero"}, {"stateN"});
  g.output("output", DType::f32).output("stateN", DType::f32);
  return g.bytes();
}

speech_detector::SharedDetector detector_of(std::string encoder, std::string decoder) {
  return speech_detector::SharedDetector([encoder = std::move(encoder), decoder = std::move(decoder)] {
    return silero::Silero::load(std::as_bytes(std::span(encoder)), std::as_bytes(std::span(decoder)));
  });
}

constexpr const char* kUnavailable = "the speech detector is unavailable; the level gate takes over";

TEST(SharedDetector, BrokenModelAnswersNoneAndWarnsOnce) {
  base::log::Capture log;
  std::string garbage = "not an onnx model at all";
  auto detector = detector_of(garbage, garbage);
  std::vector<float> audio(16000, 0.1f);
  for (int call = 0; call < 5; ++call) EXPECT_EQ(detector.detect(audio), std::nullopt) << "call " << call;
  EXPECT_EQ(detector.stream(), std::nullopt);
  auto warnings = log.find(kUnavailable);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, base::log::Level::warn);
  EXPECT_EQ(warnings[0].target, "tavrin::transcription::speech_detector");
  EXPECT_TRUE(warnings[0].field("error"));
  EXPECT_TRUE(detector.status().starts_with("unavailable (")) << detector.status();
  EXPECT_EQ(detector.status(), "unavailable (" + *warnings[0].field("error") + ")");
}

TEST(SharedDetector, RunFailuresAreReportedUntilARunSucceeds) {
  struct Case {
    const char* name;
    std::string encoder, decoder;
    std::string error;
  };
  const std::vector<Case> cases{
      {"wrong feature count", slicing_encoder(64), root_decoder(256), "unexpected encoder output"},
      {"probability not finite", slicing_encoder(128), root_decoder(256), "the speech detector gave an unusable result"},
      {"short next state", slicing_encoder(128), root_decoder(200), "the speech detector gave an unusable result"},
  };
  std::vector<float> negative(2000, -0.5f), positive(2000, 0.25f);
  for (const auto& c : cases) {
    base::log::Capture log;
    auto detector = detector_of(c.encoder, c.decoder);
    EXPECT_EQ(detector.status(), "ready") << c.name;
    EXPECT_EQ(detector.detect(negative), std::nullopt) << c.name;
    EXPECT_EQ(detector.detect(negative), std::nullopt) << c.name;
    EXPECT_EQ(detector.status(), "unavailable (" + c.error + ")") << c.name;
    EXPECT_EQ(log.find(kUnavailable).size(), 1u) << c.name;
    if (c.name == std::string("probability not finite")) {
      auto segments = detector.detect(positive);
      ASSERT_TRUE(segments) << c.name;
      EXPECT_EQ(detector.status(), "ready") << "a successful run clears the error";
    }
  }
}

TEST(SharedDetector, LoadsOnceForConcurrentCallers) {
  std::atomic<int> loads{0};
  speech_detector::SharedDetector detector([&] {
    ++loads;
    return silero::Silero::load();
  });
  std::vector<std::jthread> callers;
  for (int i = 0; i < 4; ++i) callers.emplace_back([&] { EXPECT_TRUE(detector.detect(std::vector<float>(4000, 0.0f))); });
  callers.clear();
  EXPECT_EQ(loads.load(), 1);
  EXPECT_EQ(detector.status(), "ready");
}

}  // namespace
}  // namespace tavrin::transcription
