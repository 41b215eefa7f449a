#include "dictation/diagnostics.hpp"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "app_paths/app_paths.hpp"
#include "base/log.hpp"

namespace tavrin::dictation::diagnostics {

namespace {

constexpr const char* kTarget = "tavrin::dictation::diagnostics";

base::Result<std::filesystem::path> write_file(const std::filesystem::path& folder, std::span<const float> samples,
                                               bool near_silent) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(base::Report(error.message()));
  ::chmod(folder.c_str(), 0700);
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return std::unexpected(base::Report("the clock is before 1970"));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  const auto path = folder / ("dictation-" + std::to_string(ms) + (near_silent ? "-near-silent" : "") + ".wav");
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return std::unexpected(base::Report(sf_strerror(nullptr)));
  const sf_count_t written = sf_write_float(file, samples.data(), sf_count_t(samples.size()));
  sf_close(file);
  if (written != sf_count_t(samples.size())) return std::unexpected(base::Report("could not write every sample"));
  ::chmod(path.c_str(), 0600);
  return path;
}

}  // namespace

std::optional<std::size_t> retention_count(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view text = *value;
  if (text.starts_with('+')) text.remove_prefix(1);
  std::size_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || count == 0) return std::nullopt;
  return count;
}

base::Result<void> keep_newest(const std::filesystem::path& folder, std::size_t count) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->path().extension() == ".wav") files.push_back(it->path());
  if (error) return std::unexpected(base::Report(error.message()));
  std::sort(files.begin(), files.end());
  for (std::size_t i = 0; i + count < files.size(); ++i) {
    std::filesystem::remove(files[i], error);
    if (error && error != std::errc::no_such_file_or_directory) return std::unexpected(base::Report(error.message()));
  }
  return {};
}

void retain(std::span<const float> samples, bool near_silent) {
  const char* value = std::getenv("TAVRIN_RETAIN_DICTATION_AUDIO");
  const auto count = retention_count(value ? std::optional<std::string_view>(value) : std::nullopt);
  if (!count) return;
  auto data = app_paths::app_data_dir();
  if (!data) {
    BASE_WARN(kTarget, "could not locate diagnostic dictation audio directory", {"error", data.error().message()});
    return;
  }
  const auto folder = *data / "diagnostic-dictation-audio";
  auto path = write_file(folder, samples, near_silent);
  if (!path) {
    BASE_WARN(kTarget, "could not retain diagnostic dictation audio", {"error", path.error().message()});
    return;
  }
  if (auto trimmed = keep_newest(folder, *count); !trimmed) {
    BASE_WARN(kTarget, "could not retain diagnostic dictation audio", {"error", trimmed.error().message()});
    return;
  }
  BASE_INFO(kTarget, "retained diagnostic dictation audio", {"path", *path});
}

}  // namespace tavrin::dictation::diagnostics
