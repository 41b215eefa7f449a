#include "transcription/model_download.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "app_paths/app_paths.hpp"
#include "durable/durable.hpp"

namespace tavrin::transcription::model_download {
namespace {

namespace fs = std::filesystem;

base::Result<std::uint64_t> size_of(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) return std::unexpected(base::Report("could not read " + path.string()).caused_by(error.message()));
  return size;
}

// The lock of one model file, by its path. Every fetch of the process goes through here, so two
// writers never append to one partial file, nor rename it under a reader.
std::shared_ptr<std::mutex> file_lock(const fs::path& target) {
  static std::mutex locks_mutex;
  static std::map<fs::path, std::shared_ptr<std::mutex>> locks;
  std::lock_guard guard(locks_mutex);
  auto& lock = locks[target.lexically_normal()];
  if (!lock) lock = std::make_shared<std::mutex>();
  return lock;
}

base::Result<fs::path> fetch_locked(const ModelSource& source, const fs::path& folder, const fs::path& target,
                                    std::string_view label, const std::atomic<bool>& cancel) {
  if (verify_model_file(target, source.file, label, &cancel)) return target;

  std::error_code error;
  const fs::path partial = BASE_TRY(source.partial());
  if (const auto size = fs::file_size(partial, error); !error && size > source.file.size) {
    if (!fs::remove(partial, error) && error) {
      return std::unexpected(base::Report("could not remove " + partial.string()).caused_by(error.message()));
    }
  }

  const net::download::DownloadRequest request{source.file.size, source.url(), std::string(USER_AGENT), &cancel,
                                               source.progress};
  BASE_TRY(net::download::download_resumable(request, partial, source.attempts));

  if (auto verified = verify_model_file(partial, source.file, label, &cancel); !verified) {
    // A wrong file is of no use to resume from; a cancel keeps what arrived.
    if (!cancel.load()) fs::remove(partial, error);
    return std::unexpected(std::move(verified.error()));
  }
  if (auto synced = durable::sync_path(partial); !synced) return std::unexpected(base::Report(synced.error()));
  fs::rename(partial, target, error);
  if (error) {
    return std::unexpected(base::Report("could not move " + partial.string() + " into place").caused_by(error.message()));
  }
  if (auto synced = durable::sync_path(folder); !synced) return std::unexpected(base::Report(synced.error()));
  return target;
}

}  // namespace

ModelSource::ModelSource() : ModelSource(ModelFile{}) {}

ModelSource::ModelSource(ModelFile file)
    : file(file), models_dir([] { return app_paths::data_subdir(app_paths::MODELS, "models"); }) {}

std::string ModelSource::url() const {
  std::string base = host;
  while (base.ends_with('/')) base.pop_back();
  const std::string_view upstream = file.upstream_file.empty() ? file.file_name : file.upstream_file;
  return base + "/" + std::string(file.repository) + "/resolve/" + std::string(file.revision) + "/" +
         std::string(upstream);
}

base::Result<fs::path> ModelSource::target() const { return BASE_TRY(models_dir()) / std::string(file.file_name); }

base::Result<fs::path> ModelSource::partial() const {
  fs::path target = BASE_TRY(this->target());
  target += ".partial";
  return target;
}

base::Result<void> verify_model_file(const fs::path& path, const ModelFile& file, std::string_view label,
                                     const std::atomic<bool>* cancel) {
  const auto size = BASE_TRY(size_of(path));
  if (size != file.size) {
    return std::unexpected(base::Report("downloaded " + std::to_string(size) + " bytes for " + std::string(label) +
                                        ", expected " + std::to_string(file.size)));
  }
  auto digest = durable::sha256_file(path, cancel);
  if (!digest) return std::unexpected(base::Report(digest.error().message()));
  if (*digest != file.sha256) return std::unexpected(base::Report("checksum mismatch for " + std::string(label)));
  return {};
}

base::Result<fs::path> download_model(const ModelSource& source, std::string_view label,
                                      const std::atomic<bool>& cancel) {
  const fs::path folder = BASE_TRY(source.models_dir());
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(base::Report("could not create " + folder.string()).caused_by(error.message()));
  const fs::path target = BASE_TRY(source.target());
  const auto lock = file_lock(target);
  // Waiting for another fetch of the file ends with a cancel as the download itself would.
  std::unique_lock held(*lock, std::defer_lock);
  while (!held.try_lock()) {
    if (cancel.load()) return std::unexpected(base::Report("download canceled"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return fetch_locked(source, folder, target, label, cancel);
}

}  // namespace tavrin::transcription::model_download
