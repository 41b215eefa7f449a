#pragma once
// Model files fetched on first need from the model host: resumed from a partial file across
// attempts, moved into place only after their exact size and SHA-256 match, one fetch of a file
// at a time in the process. The language detector and the vision models share it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/report.hpp"
#include "net/download.hpp"

namespace tavrin::transcription::model_download {

// One downloadable file.
struct ModelFile {
  std::string_view file_name;  // its name in the models folder
  std::string_view revision;
  std::string_view repository;
  std::string_view sha256;  // lower-case hexadecimal
  std::uint64_t size;
  // Its path inside the repository, when that is not its name.
  std::string_view upstream_file = {};
};

// The model host's HTTPS base; files are at "{repository}/resolve/{revision}/{upstream file}".
inline constexpr std::string_view MODEL_HOST = "https://huggingface.co/";
inline constexpr std::string_view USER_AGENT = "tavrin/1.0.4";

// Where a model file comes from and where it is kept. The defaults are the real ones; tests
// serve small files of their own from a loopback host into a temporary folder.
struct ModelSource {
  ModelFile file{};
  std::string host = std::string(MODEL_HOST);
  // The folder the file is kept in: the "models" folder under the app data folder by default.
  std::function<base::Result<std::filesystem::path>()> models_dir;
  net::download::Attempts attempts;
  // Told the bytes received so far while the file downloads; none: nobody.
  std::function<void(std::uint64_t received)> progress;

  ModelSource();
  explicit ModelSource(ModelFile file);
  // The host, one "/", then "{repository}/resolve/{revision}/{upstream file}".
  std::string url() const;
  base::Result<std::filesystem::path> target() const;
  // The target's name followed by ".partial".
  base::Result<std::filesystem::path> partial() const;
};

// Fetches the file into place unless a verified copy is there already; returns its path. The
// messages name the file by `label`. While one call fetches a file, another call for the same
// file waits and then finds it verified: the check, the download and the rename of one file
// never run twice at once in the process.
base::Result<std::filesystem::path> download_model(const ModelSource& source, std::string_view label,
                                                   const std::atomic<bool>& cancel);
// Fails with the file system's error (a missing file), "downloaded {} bytes for {}, expected {}",
// "canceled" or "checksum mismatch for {}".
base::Result<void> verify_model_file(const std::filesystem::path& path, const ModelFile& file,
                                     std::string_view label, const std::atomic<bool>* cancel);

}  // namespace tavrin::transcription::model_download
