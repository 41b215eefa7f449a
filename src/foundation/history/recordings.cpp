#include "history/recordings.hpp"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/log.hpp"
#include "base/sat_cast.hpp"
#include "base/unicode_text.hpp"
#include "durable/durable.hpp"

namespace tavrin::history {

namespace fs = std::filesystem;

namespace {

constexpr int kSampleRate = 16'000;
constexpr std::size_t kChunkSamples = 4'096;  // 8,192 bytes of 16-bit samples per write

base::Result<void> write_wav(int fd, const fs::path& temp, std::span<const float> samples) {
  SF_INFO info{};
  info.samplerate = kSampleRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (file == nullptr) {
    return std::unexpected(base::Report("could not write " + temp.string()).caused_by(sf_strerror(nullptr)));
  }
  std::vector<short> chunk;
  chunk.reserve(kChunkSamples);
  std::optional<std::string> failure;
  for (std::size_t at = 0; at < samples.size() && !failure; at += kChunkSamples) {
    const auto piece = samples.subspan(at, std::min(kChunkSamples, samples.size() - at));
    chunk.clear();
    for (float sample : piece) chunk.push_back(pcm16(sample));
    if (sf_write_short(file, chunk.data(), static_cast<sf_count_t>(chunk.size())) !=
        static_cast<sf_count_t>(chunk.size())) {
      failure = sf_strerror(file);
    }
  }
  // Closing writes the final file and data sizes into the header.
  if (sf_close(file) != 0 && !failure) failure = "could not finish the WAV header";
  if (failure) return std::unexpected(base::Report("could not write " + temp.string()).caused_by(*failure));
  return {};
}

// The replacement's failure in this module's words.
base::Report recording_error(const durable::Error& error, const fs::path& temp) {
  using Step = durable::Error::Step;
  const std::string cause = error.code().message();
  switch (error.step()) {
    case Step::create: return base::Report("could not open " + temp.string()).caused_by(cause);
    case Step::permissions: return base::Report("could not make " + temp.string() + " private").caused_by(cause);
    case Step::rename: return base::Report("could not rename " + temp.string()).caused_by(cause);
    default: return error;
  }
}

// The id a recording's file name carries: "12.wav" and "12.wav.tmp" (an optional plus sign
// before the digits, as the number reader of the file's first writer accepted).
std::optional<std::uint64_t> recording_id(std::string_view name) {
  std::string_view stem;
  if (name.ends_with(".wav.tmp")) {
    stem = name.substr(0, name.size() - 8);
  } else if (name.ends_with(".wav")) {
    stem = name.substr(0, name.size() - 4);
  } else {
    return std::nullopt;
  }
  if (stem.starts_with('+')) stem.remove_prefix(1);
  if (stem.empty()) return std::nullopt;
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(stem.data(), stem.data() + stem.size(), id);
  if (error != std::errc() || end != stem.data() + stem.size()) return std::nullopt;
  return id;
}

}  // namespace

std::int16_t pcm16(float sample) {
  if (std::isnan(sample)) return 0;
  const float clamped = std::clamp(sample, -1.0F, 1.0F);
  return base::sat_cast<std::int16_t>(std::round(clamped * 32'767.0F));
}

base::Result<std::uint64_t> keep_recording(const fs::path& audio_dir, std::uint64_t id,
                                           std::span<const float> samples) {
  std::error_code error;
  fs::create_directories(audio_dir, error);
  if (error) return std::unexpected(base::Report("could not create " + audio_dir.string()).caused_by(error.message()));
  if (::chmod(audio_dir.c_str(), 0700) != 0) return std::unexpected(base::errno_report("could not make " + audio_dir.string() + " private"));

  const fs::path final_path = audio_dir / (std::to_string(id) + ".wav");
  const fs::path temp = audio_dir / (std::to_string(id) + ".wav.tmp");
  std::uint64_t size = 0;
  // Through ID.wav.tmp by that name, so that the sweep finds what a crash left behind.
  auto written = durable::write_atomic(
      final_path,
      [&](int fd) -> base::Result<void> {
        BASE_TRY(write_wav(fd, temp, samples));
        struct stat info {};
        if (::fstat(fd, &info) != 0) return std::unexpected(base::errno_report("could not read the size of " + final_path.string()));
        size = static_cast<std::uint64_t>(info.st_size);
        return {};
      },
      {.mode = 0600, .temp_name = temp.filename().string()});
  if (!written) return std::unexpected(recording_error(written.error(), temp));
  return size;
}

namespace recordings {

void sweep(const fs::path& audio_dir, std::uint64_t next_id, const std::vector<HistoryEntry>& entries) {
  std::error_code error;
  fs::directory_iterator it(audio_dir, error);
  if (error) return;
  std::unordered_set<std::uint64_t> claimed;
  for (const HistoryEntry& entry : entries) {
    if (entry.recording_bytes != 0) claimed.insert(entry.id);
  }
  // Listed first and deleted afterwards, so that the walk never sees a folder it is changing.
  std::vector<std::pair<fs::path, std::uint64_t>> unclaimed;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
    if (!base::unicode::is_valid_utf8(name)) continue;
    const auto id = recording_id(name);
    if (!id || *id >= next_id) continue;
    if (name.ends_with(".wav") && claimed.contains(*id)) continue;
    unclaimed.emplace_back(it->path(), *id);
  }
  for (const auto& [path, id] : unclaimed) {
    std::error_code removal;
    if (!fs::remove(path, removal) && removal) {
      BASE_WARN("tavrin::history::recordings", "could not delete a dictation recording", {"error", removal.message()},
                {"id", id});
    }
  }
}

}  // namespace recordings
}  // namespace tavrin::history
