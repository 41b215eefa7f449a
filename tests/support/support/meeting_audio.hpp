#pragma once
// What the meeting recording tests play and how they read back what was recorded: noise that
// correlates only with itself, words spoken by espeak-ng, raw float files for paplay, the 16-bit
// WAVs of a meeting's tracks and the correlation peak of a fixture inside a track.

#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/process.hpp"

namespace support {

// Low-passed noise at 16 kHz: it survives two resamplings and correlates only with itself.
std::vector<float> meeting_noise(std::uint32_t seed, std::size_t count);

// Writes float32le samples; returns `path`.
std::filesystem::path write_raw_floats(const std::filesystem::path& path, const std::vector<float>& samples);

struct TrackWav {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::vector<float> samples;
};
// A 16-bit PCM WAV with the plain 44-byte header the track writer writes.
TrackWav read_track_wav(const std::filesystem::path& path);

// The best normalised correlation of `fixture` inside `track`, over lags near where the track's
// sound begins. With `from`, of the fixture's half second from that sample on, over lags near
// where the track's onset puts it: a stretch of silence or a loss before it moves it off them.
double peak_correlation(const std::vector<float>& track, const std::vector<float>& fixture, std::size_t from = 0);

// `text` spoken by espeak-ng as 16 kHz mono samples, from its first sound on (the leading
// silence espeak-ng adds would keep a correlation from finding it); empty when espeak-ng or sox
// failed. `dir` holds the files and stands as their home.
std::vector<float> spoken_words(const std::filesystem::path& dir, const std::string& text);
// paplay of a raw 16 kHz mono float file into `sink`.
Launch paplay_raw(const std::string& sink, const std::filesystem::path& raw);
// That paplay over and over, until the thread is asked to stop (the last round plays out).
std::jthread play_on_repeat(std::string sink, std::filesystem::path raw);

}  // namespace support
