#pragma once
// Labelled 16 kHz clips for the speech detector's tests: espeak-ng speech at several voices and
// rates between stretches of silence, with white or pink noise at 0 to 20 dB SNR (or none), and
// the known speech spans of each clip.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/file.hpp"
#include "base/process.hpp"

namespace tavrin::transcription::testing {

inline constexpr const char* kEspeak = "/usr/bin/espeak-ng";

inline bool have_speech_tools() { return ::access(kEspeak, X_OK) == 0 && ::access("/usr/bin/sox", X_OK) == 0; }

// Runs a program with its arguments (no shell), its output discarded; true on exit status 0.
// With `home`, the program's home and XDG folders are there: espeak-ng's sound library keeps its
// files in them even when it only writes a WAV file.
inline bool run_program(const std::vector<std::string>& args, const std::filesystem::path& home = {}) {
  base::process::StartOptions options;
  if (!home.empty()) {
    options.environment = base::process::environment_with(
        {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
         "XDG_CACHE_HOME=" + (home / ".cache").string(), "XDG_RUNTIME_DIR=" + home.string()});
  }
  const auto status = base::process::run(args, options);
  return status && *status == 0;
}

// `text` spoken by espeak-ng, as 16 kHz samples.
inline std::optional<std::vector<float>> speak(const std::filesystem::path& dir, const std::string& name,
                                               const std::string& voice, int rate, const std::string& text) {
  auto wav = dir / (name + ".wav"), raw = dir / (name + ".raw");
  if (!run_program({kEspeak, "-v", voice, "-s", std::to_string(rate), "-w", wav.string(), text}, dir)) {
    return std::nullopt;
  }
  if (!run_program({"/usr/bin/sox", wav.string(), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t",
                    "raw", raw.string()})) {
    return std::nullopt;
  }
  const std::string bytes = base::file::read_file(raw).value_or(std::string());
  std::vector<float> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::int16_t v = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                               (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    samples[i] = static_cast<float>(v) / 32768.0f;
  }
  return samples;
}

struct Utterance {
  std::vector<float> samples;
  std::vector<std::uint8_t> speech;  // per sample, 1 for speech
};

// Speech is every 10 ms frame within 40 dB of the loudest one, with gaps shorter than 200 ms
// between words filled; the leading and trailing silence espeak-ng adds is not speech.
inline Utterance label(std::vector<float> samples) {
  constexpr std::size_t frame = 160;
  std::size_t frames = samples.size() / frame;
  std::vector<double> energy(frames);
  double loudest = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t i = 0; i < frame; ++i) energy[f] += double(samples[f * frame + i]) * samples[f * frame + i];
    loudest = std::max(loudest, energy[f]);
  }
  std::vector<bool> voiced(frames);
  for (std::size_t f = 0; f < frames; ++f) voiced[f] = loudest > 0 && energy[f] > loudest * 1e-4;
  std::optional<std::size_t> last;
  for (std::size_t f = 0; f < frames; ++f) {
    if (!voiced[f]) continue;
    if (last && f - *last < 20) std::fill(voiced.begin() + std::ptrdiff_t(*last), voiced.begin() + std::ptrdiff_t(f), true);
    last = f;
  }
  Utterance u;
  u.speech.assign(samples.size(), 0);
  for (std::size_t f = 0; f < frames; ++f) {
    if (voiced[f]) std::fill_n(u.speech.begin() + std::ptrdiff_t(f * frame), frame, std::uint8_t{1});
  }
  u.samples = std::move(samples);
  return u;
}

struct Clip {
  std::string name;
  std::vector<float> samples;
  std::vector<std::uint8_t> speech;  // per sample, 1 for speech
};

enum class Noise { none, white, pink };

// White or pink (Paul Kellet's filter) noise of unit power.
inline std::vector<float> noise(Noise kind, std::size_t count, std::mt19937& rng) {
  std::normal_distribution<float> normal(0, 1);
  std::vector<float> out(count);
  double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
  for (auto& v : out) {
    double w = normal(rng);
    if (kind == Noise::pink) {
      b0 = 0.99886 * b0 + w * 0.0555179;
      b1 = 0.99332 * b1 + w * 0.0750759;
      b2 = 0.96900 * b2 + w * 0.1538520;
      b3 = 0.86650 * b3 + w * 0.3104856;
      b4 = 0.55000 * b4 + w * 0.5329522;
      b5 = -0.7616 * b5 - w * 0.0168980;
      v = static_cast<float>(b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362);
      b6 = w * 0.115926;
    } else {
      v = static_cast<float>(w);
    }
  }
  double power = 0;
  for (float v : out) power += double(v) * v;
  power = count ? power / double(count) : 1;
  for (auto& v : out) v = static_cast<float>(v / std::sqrt(power));
  return out;
}

inline const std::vector<std::string>& sentences() {
  static const std::vector<std::string> list{
      "The quick brown fox jumps over the lazy dog",
      "Please send the report to the whole team before lunch",
      "We will meet again next Tuesday at half past nine",
      "Remind me to call the dentist tomorrow morning",
      "Open the window, it is getting warm in here",
      "Seven hundred and twenty three",
      "How are you doing today",
      "Thank you very much for coming",
  };
  return list;
}

// Utterances of every sentence by several voices at several rates, made in parallel.
inline std::vector<Utterance> utterances(const std::filesystem::path& dir) {
  const std::vector<std::string> voices{"en", "en-us", "en+f3", "en+m3", "de", "sv"};
  const std::vector<int> rates{120, 160, 210};
  struct Job {
    std::string voice;
    int rate;
    std::string text;
  };
  std::vector<Job> jobs;
  for (std::size_t i = 0; i < sentences().size() * 3; ++i) {
    jobs.push_back({voices[i % voices.size()], rates[(i / 2) % rates.size()], sentences()[i % sentences().size()]});
  }
  std::vector<std::optional<Utterance>> made(jobs.size());
  std::vector<std::jthread> workers;
  const std::size_t lanes = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    workers.emplace_back([&, lane] {
      for (std::size_t i = lane; i < jobs.size(); i += lanes) {
        auto samples = speak(dir, "u" + std::to_string(i), jobs[i].voice, jobs[i].rate, jobs[i].text);
        if (samples) made[i] = label(std::move(*samples));
      }
    });
  }
  workers.clear();
  std::vector<Utterance> out;
  for (auto& u : made) {
    if (u) out.push_back(std::move(*u));
  }
  return out;
}

// `count` clips: silence, an utterance (none in one clip of eight), silence, all under noise of
// a random kind and SNR; speech at -35 to -18 dBFS.
inline std::vector<Clip> labelled_clips(const std::vector<Utterance>& speech, std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<Clip> clips;
  for (std::size_t c = 0; c < count && !speech.empty(); ++c) {
    const Utterance& u = speech[c % speech.size()];
    const bool has_speech = c % 8 != 7;
    const auto lead = static_cast<std::size_t>(16000 * (0.25 + 0.5 * unit(rng)));
    const auto tail = static_cast<std::size_t>(16000 * (0.25 + 0.5 * unit(rng)));
    const std::size_t body = has_speech ? u.samples.size() : static_cast<std::size_t>(16000 * (1 + unit(rng)));
    Clip clip;
    clip.samples.assign(lead + body + tail, 0.0f);
    clip.speech.assign(clip.samples.size(), 0);
    double speech_power = 0;
    std::size_t speech_count = 0;
    for (std::size_t i = 0; i < u.samples.size(); ++i) {
      if (u.speech[i]) {
        speech_power += double(u.samples[i]) * u.samples[i];
        ++speech_count;
      }
    }
    speech_power = speech_count ? speech_power / double(speech_count) : 1e-6;
    const double level_db = -35 + 17 * unit(rng);
    const double gain = std::pow(10, level_db / 20) / std::sqrt(speech_power);
    if (has_speech) {
      for (std::size_t i = 0; i < u.samples.size(); ++i) {
        clip.samples[lead + i] = static_cast<float>(u.samples[i] * gain);
        clip.speech[lead + i] = u.speech[i];
      }
    }
    const auto kind = static_cast<Noise>(c % 3);
    const double snr = 20 * unit(rng);
    clip.name = std::string(kind == Noise::none ? "silence" : kind == Noise::white ? "white" : "pink");
    if (kind != Noise::none) {
      const double noise_rms = std::pow(10, level_db / 20) / std::pow(10, snr / 20);
      auto n = noise(kind, clip.samples.size(), rng);
      for (std::size_t i = 0; i < n.size(); ++i) clip.samples[i] += static_cast<float>(n[i] * noise_rms);
      clip.name += " at " + std::to_string(static_cast<int>(snr)) + " dB";
    }
    clips.push_back(std::move(clip));
  }
  return clips;
}

}  // namespace tavrin::transcription::testing
