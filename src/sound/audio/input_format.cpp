#include "audio/input_format.hpp"

#include <algorithm>
#include <cstring>

#include "base/log.hpp"

namespace tavrin::audio::input_format {

namespace {

constexpr const char* kTarget = "tavrin::audio::input_format";
constexpr std::size_t kMaxAlternatives = 12;
// The highest rate a sound server delivers; the take's resampler to 16 kHz is built up to it.
constexpr std::uint32_t kMaxRate = 384'000;

using device::InputConfig;
using device::SampleFormat;

bool opened_format(SampleFormat format) {
  return format == SampleFormat::i16 || format == SampleFormat::i32 || format == SampleFormat::u16 ||
         format == SampleFormat::f32;
}

std::string buffer_text(std::optional<std::uint32_t> buffer) {
  return buffer ? std::to_string(*buffer) : std::string("default");
}

template <class T>
float sample_at(const std::byte* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  if constexpr (std::is_same_v<T, float>) {
    return value;
  } else if constexpr (std::is_same_v<T, std::int16_t>) {
    return static_cast<float>(value) / 32767.0F;
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return static_cast<float>(static_cast<double>(value) * (1.0 / 2147483648.0));
  } else {
    return static_cast<float>(value) * (1.0F / 32768.0F) - 1.0F;
  }
}

template <class T>
std::vector<float> downmix_as(std::span<const std::byte> data, std::uint16_t channels) {
  const std::size_t samples = data.size() / sizeof(T);
  const std::size_t frames = (samples + channels - 1) / channels;
  std::vector<float> out(frames);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    float sum = 0;
    const std::size_t first = frame * channels;
    const std::size_t last = std::min<std::size_t>(first + channels, samples);
    for (std::size_t i = first; i < last; ++i) sum += sample_at<T>(data.data() + i * sizeof(T));
    out[frame] = sum / static_cast<float>(channels);
  }
  return out;
}

bool same_shape(const InputConfig& a, const InputConfig& b) {
  return a.channels == b.channels && a.sample_rate == b.sample_rate && a.format == b.format;
}

}  // namespace

std::vector<float> downmix(std::span<const std::byte> data, SampleFormat format, std::uint16_t channels) {
  if (channels == 0) return {};
  switch (format) {
    case SampleFormat::f32: return downmix_as<float>(data, channels);
    case SampleFormat::i16: return downmix_as<std::int16_t>(data, channels);
    case SampleFormat::i32: return downmix_as<std::int32_t>(data, channels);
    case SampleFormat::u16: return downmix_as<std::uint16_t>(data, channels);
    default: return {};
  }
}

std::uint64_t chunk_end_ns(std::uint64_t start_ns, std::uint32_t frames, std::uint32_t rate) {
  if (rate == 0) return start_ns;
  const std::uint64_t duration = std::uint64_t(frames) * 1'000'000'000ULL / rate;
  const std::uint64_t end = start_ns + duration;
  return end < start_ns ? start_ns : end;
}

std::string describe_config(const InputConfig& config) {
  return std::to_string(config.channels) + " channels, " + std::to_string(config.sample_rate) + " Hz, " +
         std::string(device::format_name(config.format));
}

std::vector<std::uint32_t> buffer_size_candidates(std::uint32_t rate, std::optional<device::BufferRange> range) {
  const std::uint32_t b = std::max<std::uint32_t>(rate / 50, 1);
  std::uint32_t c = b;
  if (range && range->min <= range->max) c = std::clamp(b, range->min, range->max);
  std::vector<std::uint32_t> out{c};
  if (b != c) out.push_back(b);
  const std::uint32_t f = std::max<std::uint32_t>(rate / 10, 1);
  if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  return out;
}

base::Result<OpenedInput> try_config(const device::Device& device, const InputConfig& config,
                                     std::optional<std::uint32_t> buffer) {
  auto attempt = [&]() -> base::Result<OpenedInput> {
    auto [chunk_tx, chunk_rx] = base::unbounded_channel<MicrophoneChunk>();
    auto [failure_tx, failure_rx] = base::channel<std::string>(1);
    if (!opened_format(config.format))
      return std::unexpected(base::Report("unsupported microphone sample format: " + std::string(device::format_name(config.format))));
    // A device that reports no channels has no frames to divide into.
    if (config.channels == 0) return std::unexpected(base::Report("unsupported microphone configuration: 0 channels"));
    // A rate that cannot become 16 kHz would stop the recording later; refusing it here makes
    // the dictation microphone report it and try again.
    if (config.sample_rate == 0 || config.sample_rate > kMaxRate)
      return std::unexpected(base::Report("unsupported microphone sample rate: " + std::to_string(config.sample_rate) + " Hz"));
    const auto format = config.format;
    const auto channels = config.channels;
    const auto rate = config.sample_rate;
    auto pace = std::make_shared<ChunkPace>();
    auto data = [tx = std::move(chunk_tx), format, channels, rate, pace](const device::InputBuffer& buffer) mutable {
      auto samples = downmix(buffer.data, format, channels);
      const auto frames = static_cast<std::uint32_t>(samples.size());
      const float peak = ChunkPace::peak_of(samples);
      const std::uint64_t end = chunk_end_ns(buffer.capture_ns, frames, rate);
      MicrophoneChunk chunk{std::move(samples), end,
                            buffer.arrival_ns != 0 ? chunk_end_ns(buffer.arrival_ns, frames, rate) : 0};
      (void)tx.send(std::move(chunk));  // unbounded: never waits; a gone owner is ignored
      pace->sent(frames, peak, end);
    };
    auto error = [tx = std::move(failure_tx)](const device::StreamError& error) mutable { on_stream_error(error, tx); };
    auto stream = BASE_TRY(with_context(device.build_input_stream(config, buffer, std::move(data), std::move(error)),
                                        "could not open " + std::string(device::format_name(format)) + " microphone stream"));
    BASE_TRY(with_context(stream->play(), "could not start microphone capture"));
    return OpenedInput{std::move(chunk_rx), std::move(failure_rx), std::move(stream), rate, std::move(pace)};
  };
  auto opened = attempt();
  if (opened) return opened;
  return std::unexpected(base::Report("could not open the microphone (" + describe_config(config) + "): " +
                                      opened.error().alternate()));
}

std::uint32_t fragment_frames(std::uint32_t rate, std::chrono::milliseconds fragment,
                              std::optional<device::BufferRange> range) {
  const auto frames = static_cast<std::uint32_t>(
      std::max<std::uint64_t>(std::uint64_t(rate) * std::uint64_t(std::max<std::int64_t>(fragment.count(), 0)) / 1000, 1));
  if (range && range->min <= range->max) return std::clamp(frames, range->min, range->max);
  return frames;
}

base::Result<OpenedInput> open_input_stream(const device::Device& device, const std::string& device_name,
                                            std::optional<std::chrono::milliseconds> fragment) {
  auto defaults = device.default_input_config();
  if (!defaults) return std::unexpected(std::move(defaults.error()).context("could not read the input device configuration"));
  const InputConfig base_config = *defaults;
  std::optional<std::uint32_t> asked;
  if (fragment) asked = fragment_frames(base_config.sample_rate, *fragment, base_config.buffer_range);
  auto first = try_config(device, base_config, asked);
  if (first) return first;
  // A device that will not deliver in the pieces asked for may still in its own.
  if (asked) {
    if (auto own = try_config(device, base_config, std::nullopt)) return own;
  }
  const base::Report refusal = first.error();
  BASE_WARN(kTarget, "the microphone refused its default format; trying the others it lists", {"error", refusal.alternate()},
            {"device", device_name});

  std::vector<std::pair<InputConfig, std::optional<std::uint32_t>>> candidates;
  for (auto size : buffer_size_candidates(base_config.sample_rate, base_config.buffer_range))
    candidates.emplace_back(base_config, size);
  auto supported = device.supported_input_configs();
  if (!supported) {
    BASE_WARN(kTarget, "could not list the microphone's formats", {"error", supported.error().alternate()});
  } else {
    std::vector<InputConfig> taken;
    for (const auto& range : *supported) {
      if (taken.size() >= kMaxAlternatives) break;
      if (!opened_format(range.format) || range.max_rate < range.min_rate) continue;
      InputConfig config{range.channels, std::clamp(base_config.sample_rate, range.min_rate, range.max_rate), range.format,
                         range.buffer_range};
      if (same_shape(config, base_config)) continue;
      if (std::any_of(taken.begin(), taken.end(), [&](const InputConfig& other) { return same_shape(other, config); }))
        continue;
      taken.push_back(config);
    }
    for (const auto& config : taken) {
      candidates.emplace_back(config, std::nullopt);
      for (auto size : buffer_size_candidates(config.sample_rate, config.buffer_range)) candidates.emplace_back(config, size);
    }
  }
  for (const auto& [config, buffer] : candidates) {
    auto opened = try_config(device, config, buffer);
    if (opened) {
      BASE_INFO(kTarget, "opened the microphone in another format", {"device", device_name},
                {"format", describe_config(config)}, {"buffer", buffer_text(buffer)});
      return opened;
    }
    BASE_WARN(kTarget, "the microphone refused another format", {"error", opened.error().alternate()},
              {"device", device_name}, {"buffer", buffer_text(buffer)});
  }
  return std::unexpected(refusal);
}

}  // namespace tavrin::audio::input_format
