#include "transcription/silero/silero.hpp"

#include <algorithm>
#include <cmath>

#include "infer/model.hpp"
#include "transcription/silero/silero_models.hpp"

namespace tavrin::transcription::silero {
namespace {

using base::Result;

constexpr std::string_view kUnusable = "the speech detector gave an unusable result";

Result<infer::Plan> encoder_plan(std::span<const std::byte> bytes) {
  auto model = BASE_TRY(infer::Model::from_bytes(bytes).context("could not read the speech detector's encoder"));
  infer::Fact input{infer::DType::f32, std::vector<infer::Dim>{infer::Dim::symbol("batch"), infer::Dim(std::int64_t{ROW})}};
  BASE_TRY(model.set_input(0, input).context("could not prepare the speech detector's encoder"));
  BASE_TRY(model.optimise().context("could not prepare the speech detector's encoder"));
  return BASE_TRY(model.plan().context("could not prepare the speech detector's encoder"));
}

Result<infer::Plan> decoder_plan(std::span<const std::byte> bytes) {
  auto model = BASE_TRY(infer::Model::from_bytes(bytes).context("could not read the speech detector's decoder"));
  using infer::Dim;
  using infer::DType;
  BASE_TRY(model.set_input(0, {DType::f32, std::vector<Dim>{1, Dim(std::int64_t{FEATURES}), 1}}).context("could not prepare the speech detector's decoder"));
  BASE_TRY(model.set_input(1, {DType::f32, std::vector<Dim>{2, 1, Dim(std::int64_t{STATE / 2})}}).context("could not prepare the speech detector's decoder"));
  BASE_TRY(model.set_input(2, {DType::i64, std::vector<Dim>{}}).context("could not prepare the speech detector's decoder"));
  BASE_TRY(model.optimise().context("could not prepare the speech detector's decoder"));
  return BASE_TRY(model.plan().context("could not prepare the speech detector's decoder"));
}

// Runs the encoder over `count` rows of 576 values and appends 128 features per row.
Result<void> encode(infer::RunState& encoder, std::span<const float> rows, std::size_t count, std::vector<float>& features) {
  infer::Tensor input = infer::Tensor::from<float>({static_cast<std::int64_t>(count), static_cast<std::int64_t>(ROW)}, rows);
  auto outputs = BASE_TRY(encoder.run(std::span(&input, 1)));
  if (outputs.empty() || outputs[0].dtype() != infer::DType::f32 || outputs[0].size() != count * FEATURES) {
    return std::unexpected(base::Report("unexpected encoder output"));
  }
  auto values = outputs[0].values<float>();
  features.insert(features.end(), values.begin(), values.end());
  return {};
}

// Runs the decoder window by window over `features` (128 per window), carrying `state`, and
// appends one probability per window.
class Decoding {
 public:
  Decoding(infer::RunState& decoder, std::size_t output, std::size_t next_state)
      : decoder_(decoder), output_(output), next_state_(next_state) {
    inputs_[0] = infer::Tensor(infer::DType::f32, {1, static_cast<std::int64_t>(FEATURES), 1});
    inputs_[1] = infer::Tensor(infer::DType::f32, {2, 1, static_cast<std::int64_t>(STATE / 2)});
    inputs_[2] = infer::Tensor::scalar<std::int64_t>(SAMPLE_RATE);
  }

  Result<void> run(std::span<const float> features, std::vector<float>& state, std::vector<float>& probabilities) {
    for (std::size_t at = 0; at + FEATURES <= features.size(); at += FEATURES) {
      std::ranges::copy(features.subspan(at, FEATURES), inputs_[0].values<float>().begin());
      std::ranges::copy(state, inputs_[1].values<float>().begin());
      auto outputs = BASE_TRY(decoder_.run(inputs_));
      if (outputs.size() <= output_ || outputs[output_].size() == 0) return std::unexpected(base::Report("no probability"));
      const infer::Tensor& probability = outputs[output_];
      if (probability.dtype() != infer::DType::f32 || !std::isfinite(probability.values<float>()[0])) {
        return std::unexpected(base::Report(kUnusable));
      }
      if (outputs.size() <= next_state_ || outputs[next_state_].dtype() != infer::DType::f32 ||
          outputs[next_state_].size() != STATE) {
        return std::unexpected(base::Report(kUnusable));
      }
      auto next = outputs[next_state_].values<float>();
      std::ranges::copy(next, state.begin());
      probabilities.push_back(probability.values<float>()[0]);
    }
    return {};
  }

 private:
  infer::RunState& decoder_;
  std::size_t output_;
  std::size_t next_state_;
  std::array<infer::Tensor, 3> inputs_;
};

}  // namespace

Result<Silero> Silero::load() { return load(embedded_encoder(), embedded_decoder()); }

Result<Silero> Silero::load(std::span<const std::byte> encoder, std::span<const std::byte> decoder) {
  auto encoder_ready = BASE_TRY(encoder_plan(encoder));
  auto decoder_ready = BASE_TRY(decoder_plan(decoder));
  auto output = decoder_ready.output_index("output");
  auto next_state = decoder_ready.output_index("stateN");
  if (!output || !next_state) {
    return std::unexpected(base::Report("the speech detector's decoder lacks the outputs \"output\" and \"stateN\""));
  }
  return Silero(std::move(encoder_ready), std::move(decoder_ready), *output, *next_state);
}

Result<std::vector<float>> Silero::speech_probabilities(std::span<const float> samples) const {
  const std::size_t windows = (samples.size() + WINDOW - 1) / WINDOW;
  std::vector<float> probabilities;
  probabilities.reserve(windows);
  if (windows == 0) return probabilities;

  infer::RunState encoder(encoder_);
  infer::RunState decoder(decoder_);
  Decoding decoding(decoder, output_, next_state_);
  // One recurrent state for the whole recording, not one per batch.
  std::vector<float> state(STATE, 0.0f);
  std::vector<float> rows, features;
  for (std::size_t first = 0; first < windows; first += BATCH) {
    const std::size_t count = std::min(BATCH, windows - first);
    rows.assign(count * ROW, 0.0f);
    for (std::size_t k = 0; k < count; ++k) {
      // The row is the 64 samples before the window (zeros before the start), then the window.
      const std::size_t window_start = (first + k) * WINDOW;
      const std::size_t from = window_start >= CONTEXT ? window_start - CONTEXT : 0;
      const std::size_t to = std::min(samples.size(), window_start + WINDOW);
      const std::size_t offset = CONTEXT - (window_start - from);
      std::copy(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.begin() + static_cast<std::ptrdiff_t>(to),
                rows.begin() + static_cast<std::ptrdiff_t>(k * ROW + offset));
    }
    features.clear();
    BASE_TRY(encode(encoder, rows, count, features));
    BASE_TRY(decoding.run(features, state, probabilities));
  }
  return probabilities;
}

Result<std::vector<SpeechSegment>> Silero::speech_segments(std::span<const float> samples, unsigned min_speech_ms,
                                                           double threshold) const {
  auto probabilities = BASE_TRY(speech_probabilities(samples));
  return segments_from_probabilities(probabilities, samples.size(), min_speech_ms, threshold);
}

Result<SileroStream> Silero::stream() const { return SileroStream(*this, infer::RunState(decoder_)); }

SileroStream::SileroStream(const Silero& detector, infer::RunState decoder)
    : decoder_(std::move(decoder)),
      state_(STATE, 0.0f),
      encoder_(detector.encoder_),
      output_(detector.output_),
      next_state_(detector.next_state_) {}

Result<std::vector<float>> SileroStream::push(std::span<const float> samples) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  std::vector<float> probabilities;
  const std::size_t chunks = pending_.size() / WINDOW;
  if (chunks == 0) return probabilities;

  infer::RunState encoder(encoder_);
  Decoding decoding(decoder_, output_, next_state_);
  std::vector<float> rows, features;
  for (std::size_t first = 0; first < chunks; first += BATCH) {
    const std::size_t count = std::min(BATCH, chunks - first);
    rows.resize(count * ROW);
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t chunk_start = (first + k) * WINDOW;
      float* row = rows.data() + k * ROW;
      if (chunk_start == 0) {
        std::ranges::copy(context_, row);
      } else {
        std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(chunk_start - CONTEXT), CONTEXT, row);
      }
      std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(chunk_start), WINDOW, row + CONTEXT);
    }
    features.clear();
    BASE_TRY(encode(encoder, rows, count, features));
    BASE_TRY(decoding.run(features, state_, probabilities));
  }
  const auto consumed = static_cast<std::ptrdiff_t>(chunks * WINDOW);
  std::copy(pending_.begin() + consumed - static_cast<std::ptrdiff_t>(CONTEXT), pending_.begin() + consumed, context_.begin());
  pending_.erase(pending_.begin(), pending_.begin() + consumed);
  return probabilities;
}

std::vector<SpeechSegment> segments_from_probabilities(std::span<const float> probabilities, std::size_t sample_count,
                                                       unsigned min_speech_ms, double threshold) {
  constexpr std::size_t kMinSilence = 1600;  // 100 ms
  constexpr std::size_t kPadding = 480;      // 30 ms
  const double negative = std::max(threshold - 0.15, 0.01);
  const std::size_t min_speech = 16 * static_cast<std::size_t>(min_speech_ms);

  std::vector<SpeechSegment> segments;
  bool triggered = false;
  std::size_t start = 0, silence_start = 0;  // silence_start 0 means none
  for (std::size_t w = 0; w < probabilities.size(); ++w) {
    const double p = probabilities[w];
    const std::size_t at = WINDOW * w;
    if (p >= threshold) {
      if (!triggered) {
        triggered = true;
        start = at;
        continue;
      }
      silence_start = 0;
    } else if (p < negative && triggered) {
      if (silence_start == 0) {
        silence_start = at;
        continue;
      }
      if (at - silence_start < kMinSilence) continue;
      const std::size_t end = silence_start;
      if (end - start > min_speech) segments.push_back({start, end});
      triggered = false;
      silence_start = 0;
    }
  }
  if (triggered && sample_count > start && sample_count - start > min_speech) segments.push_back({start, sample_count});
  for (auto& segment : segments) {
    segment.start = segment.start >= kPadding ? segment.start - kPadding : 0;
    segment.end = std::min(segment.end + kPadding, sample_count);
  }
  return segments;
}

}  // namespace tavrin::transcription::silero
