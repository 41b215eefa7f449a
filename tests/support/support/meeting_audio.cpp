#include "support/meeting_audio.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace support {

std::vector<float> meeting_noise(std::uint32_t seed, std::size_t count) {
  std::vector<float> out(count);
  std::uint32_t state = seed;
  float smooth = 0;
  for (auto& sample : out) {
    state = state * 1664525u + 1013904223u;
    const float white = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
    smooth = 0.6f * smooth + 0.4f * white;
    sample = smooth;
  }
  return out;
}

std::filesystem::path write_raw_floats(const std::filesystem::path& path, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  return path;
}

TrackWav read_track_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  TrackWav wav;
  if (bytes.size() < 44) return wav;
  std::memcpy(&wav.channels, bytes.data() + 22, 2);
  std::memcpy(&wav.rate, bytes.data() + 24, 4);
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
    std::int16_t sample;
    std::memcpy(&sample, bytes.data() + i, 2);
    wav.samples.push_back(static_cast<float>(sample) / 32767.0f);
  }
  return wav;
}

double peak_correlation(const std::vector<float>& track, const std::vector<float>& fixture, std::size_t from) {
  if (from >= fixture.size()) return 0;
  const std::span<const float> part = std::span(fixture).subspan(from);
  const std::size_t window = std::min<std::size_t>(part.size(), 8000);
  double fixture_energy = 0;
  for (std::size_t i = 0; i < window; ++i) fixture_energy += part[i] * part[i];
  // Only lags near where the track's sound begins: the fixture is all there is to hear.
  std::size_t onset = 0;
  while (onset < track.size() && std::abs(track[onset]) < 0.05f) ++onset;
  onset += from;
  const std::size_t first = onset > 1600 ? onset - 1600 : 0;
  double best = 0;
  for (std::size_t lag = first; lag < onset + 1600 && lag + window <= track.size(); lag += 1) {
    double dot = 0, energy = 0;
    for (std::size_t i = 0; i < window; i += 4) {  // every fourth sample is plenty for a peak
      dot += track[lag + i] * part[i];
      energy += track[lag + i] * track[lag + i];
    }
    if (energy <= 0) continue;
    best = std::max(best, dot / std::sqrt(energy * fixture_energy / 4));
  }
  return best;
}

std::vector<float> spoken_words(const std::filesystem::path& dir, const std::string& text) {
  const auto wav = dir / "spoken.wav", raw = dir / "spoken.raw";
  Launch speak;
  speak.program = "/usr/bin/espeak-ng";
  speak.args = {"-w", wav.string(), text};
  // espeak-ng's sound library keeps its files in the home and XDG folders even for a WAV file.
  speak.env = {{"HOME", dir.string()}, {"XDG_CONFIG_HOME", (dir / ".config").string()},
               {"XDG_CACHE_HOME", (dir / ".cache").string()}, {"XDG_RUNTIME_DIR", dir.string()}};
  if (run(speak).status != 0) return {};
  Launch convert;
  convert.program = "/usr/bin/sox";
  convert.args = {wav.string(), "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32", "-t", "raw", raw.string()};
  if (run(convert).status != 0) return {};
  const std::string bytes = read_file(raw);
  std::vector<float> samples(bytes.size() / sizeof(float));
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  const auto onset = std::find_if(samples.begin(), samples.end(), [](float s) { return std::abs(s) >= 0.05f; });
  samples.erase(samples.begin(), onset);
  return samples;
}

Launch paplay_raw(const std::string& sink, const std::filesystem::path& raw) {
  Launch l;
  l.program = "/usr/bin/paplay";
  l.args = {"--raw", "--format=float32le", "--rate=16000", "--channels=1", "--device=" + sink, raw.string()};
  return l;
}

std::jthread play_on_repeat(std::string sink, std::filesystem::path raw) {
  return std::jthread([sink = std::move(sink), raw = std::move(raw)](std::stop_token token) {
    while (!token.stop_requested()) {
      Child play(paplay_raw(sink, raw));
      play.wait();
    }
  });
}

}  // namespace support
