#include "audio/fixture.hpp"

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "audio/instant.hpp"
#include "audio/watch.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "base/wav.hpp"

namespace tavrin::audio::fixture {

namespace {

constexpr auto kPeriod = std::chrono::milliseconds(10);

struct Decoded {
  std::filesystem::path path;
  std::shared_ptr<const std::vector<float>> samples;
  std::uint32_t rate = 0;
};

std::mutex cache_mutex;
std::optional<Decoded> cache;

// The feed stands where a device stream would; dropping it stops the thread.
class Feed final : public device::Stream {
 public:
  explicit Feed(std::jthread thread) : thread_(std::move(thread)) {}
  base::Result<void> play() override { return {}; }

 private:
  std::jthread thread_;
};

base::Result<Decoded> decode(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr)
    return std::unexpected(base::Report("could not open the audio fixture " + path.string()).caused_by(sf_strerror(nullptr)));
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  const bool is_float = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
  const auto channels = static_cast<std::uint32_t>(info.channels < 1 ? 1 : info.channels);
  std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * channels);
  sf_count_t read = 0;
  if (is_float) {
    read = sf_read_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size()));
  } else {
    // libsndfile left-justifies every integer width into 32 bits, so one scale of 2^31 gives
    // each sample divided by 2^(bits − 1).
    std::vector<int> ints(interleaved.size());
    read = sf_read_int(file, ints.data(), static_cast<sf_count_t>(ints.size()));
    for (std::size_t i = 0; i < ints.size(); ++i) interleaved[i] = static_cast<float>(double(ints[i]) / 2147483648.0);
  }
  const std::string error = sf_strerror(file);
  const bool failed = sf_error(file) != SF_ERR_NO_ERROR;
  sf_close(file);
  if (failed || read < 0) return std::unexpected(base::Report(error));
  interleaved.resize(static_cast<std::size_t>(read));
  auto mono = downmix_to_mono(interleaved, channels);
  const auto rate = static_cast<std::uint32_t>(info.samplerate < 0 ? 0 : info.samplerate);
  // Below 100 Hz a chunk would hold no samples and the feed would spin.
  if (rate < 100 || mono.size() < rate / 100)
    return std::unexpected(base::Report("the audio fixture " + path.string() + " holds no audio"));
  return Decoded{path, std::make_shared<const std::vector<float>>(std::move(mono)), rate};
}

}  // namespace

const std::optional<std::filesystem::path>& configured_fixture() {
  static const std::optional<std::filesystem::path> path = []() -> std::optional<std::filesystem::path> {
    const char* value = std::getenv("TAVRIN_AUDIO_FIXTURE");
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
  }();
  return path;
}

std::vector<float> downmix_to_mono(std::span<const float> interleaved, std::uint32_t channels) {
  const std::size_t c = channels < 1 ? 1 : channels;
  std::vector<float> mono((interleaved.size() + c - 1) / c);
  for (std::size_t frame = 0; frame < mono.size(); ++frame) {
    float sum = 0;
    for (std::size_t i = frame * c; i < std::min(interleaved.size(), frame * c + c); ++i) sum += interleaved[i];
    mono[frame] = sum / static_cast<float>(c);
  }
  return mono;
}

base::Result<MonoWav> load_wav_mono(const std::filesystem::path& path) {
  auto opened = base::wav::Reader::open(path);
  if (!opened) {
    // The reader's own text: the platform's or libsndfile's, beneath its restatement of the path.
    const base::Report& error = opened.error();
    std::string why;
    for (const std::string& cause : error.causes()) why += (why.empty() ? "" : ": ") + cause;
    if (why.empty()) why = error.message();
    return std::unexpected(base::Report("Failed to read " + path.string() + ": " + why));
  }
  base::wav::Reader& reader = *opened;
  const std::uint16_t tag = reader.stored_tag();
  const std::uint16_t bits = reader.stored_bits();
  const bool is_int = tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const bool is_float = tag == 3 && bits == 32;
  if (!is_int && !is_float) {
    const char* kind = tag == 3 ? "Float" : "Int";
    return std::unexpected(base::Report("Unsupported WAV format (" + std::string(kind) + ", " + std::to_string(bits) +
                                        " bits) in " + path.string()));
  }
  const std::size_t channels = std::max<std::size_t>(reader.channels(), 1);
  MonoWav out;
  out.sample_rate = reader.sample_rate();
  // Blocks of whole frames, so that a frame never straddles two reads.
  const std::size_t block = channels * 4096;
  std::vector<float> floats(is_float ? block : 0);
  std::vector<std::int32_t> ints(is_int ? block : 0);
  for (;;) {
    std::size_t read = 0;
    if (is_float) {
      auto got = reader.read(std::span<float>(floats));
      if (!got) return std::unexpected(base::Report(got.error().alternate()));
      read = *got;
    } else {
      auto got = reader.read(std::span<std::int32_t>(ints));
      if (!got) return std::unexpected(base::Report(got.error().alternate()));
      read = *got;
      floats.resize(read);
      for (std::size_t i = 0; i < read; ++i) floats[i] = static_cast<float>(static_cast<double>(ints[i]) / 2147483648.0);
    }
    if (read == 0) break;
    for (std::size_t at = 0; at + channels <= read; at += channels) {
      double sum = 0;
      for (std::size_t c = 0; c < channels; ++c) sum += floats[at + c];
      out.samples.push_back(static_cast<float>(sum / static_cast<double>(channels)));
    }
    // libsndfile hands out whole frames; a short read is the end of the data.
    if (read < block) break;
  }
  return out;
}

void run_fixture_feed(std::stop_token stop, base::Sender<MicrophoneChunk> chunks,
                      std::shared_ptr<const std::vector<float>> samples, std::size_t chunk_length,
                      const std::shared_ptr<ChunkPace>& pace) {
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t host_start = instant::host_now_ns();
  const auto& source = *samples;
  std::size_t position = 0;
  for (std::uint64_t k = 1; !stop.stop_requested(); ++k) {
    std::this_thread::sleep_until(start + k * kPeriod);
    MicrophoneChunk chunk;
    chunk.samples.reserve(chunk_length);
    for (std::size_t i = 0; i < chunk_length; ++i) {
      chunk.samples.push_back(source[position]);
      position = position + 1 == source.size() ? 0 : position + 1;
    }
    chunk.end_ns = host_start + k * std::uint64_t(std::chrono::nanoseconds(kPeriod).count());
    const float peak = ChunkPace::peak_of(chunk.samples);
    const std::uint64_t end = chunk.end_ns;
    if (!chunks.send(std::move(chunk))) return;
    if (pace) pace->sent(chunk_length, peak, end);
  }
}

base::Result<MicrophoneStreamPtr> open_fixture(const std::filesystem::path& path) {
  Decoded decoded;
  {
    std::lock_guard lock(cache_mutex);
    if (cache && cache->path.compare(path) == 0) {
      decoded = *cache;
    } else {
      cache.reset();
      decoded = BASE_TRY(decode(path));
      cache = decoded;
    }
  }
  auto [chunk_tx, chunk_rx] = base::unbounded_channel<MicrophoneChunk>();
  auto [failure_tx, failure_rx] = base::channel<std::string>(1);
  const std::size_t chunk_length = decoded.rate / 100;
  // Paced as a sound server's stream is, so that a kept-open fixture microphone holds its audio too.
  auto pace = std::make_shared<ChunkPace>();
  auto thread = base::try_spawn("audio-fixture", [tx = std::move(chunk_tx), samples = decoded.samples, pace,
                                                  chunk_length](std::stop_token stop) mutable {
    run_fixture_feed(stop, std::move(tx), std::move(samples), chunk_length, pace);
  });
  if (!thread) return std::unexpected(base::Report("could not start the audio fixture"));
  BASE_WARN("tavrin::audio::fixture", "TAVRIN_AUDIO_FIXTURE replaces the microphone", {"path", path},
            {"sample_rate", decoded.rate});
  (void)failure_tx;  // nothing ever fails a fixture
  return std::make_unique<MicrophoneStream>(std::move(chunk_rx), std::move(failure_rx), kDeviceName,
                                            std::make_unique<Feed>(std::move(*thread)),
                                            SERVICE_RESTARTS.load(std::memory_order_acquire), decoded.rate, false, 0, pace);
}

}  // namespace tavrin::audio::fixture
