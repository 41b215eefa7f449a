// The language model's download: one thread at a time, resumed from the partial file, moved into
// place only after its size and digest match.

#include <system_error>

#include "app_paths/app_paths.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "durable/durable.hpp"
#include "transcription/language_id.hpp"

namespace tavrin::transcription::language_id {
namespace {

namespace fs = std::filesystem;
constexpr const char* kDownloadTarget = "tavrin::transcription::language_id";

base::Result<std::uint64_t> size_of(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) return std::unexpected(base::Report("could not read " + path.string()).caused_by(error.message()));
  return size;
}

void download_thread(const ModelSource& source, std::atomic<bool>& started) {
  BASE_INFO(kDownloadTarget, "downloading the language detector");
  // Nothing cancels this download; the flag is only there for the verification's sake.
  const std::atomic<bool> cancel{false};
  auto done = download_model(source, MODEL_LABEL, cancel);
  if (done) {
    BASE_INFO(kDownloadTarget, "downloaded the language detector");
  } else {
    BASE_WARN(kDownloadTarget, "could not download the language detector", {"error", done.error().alternate()});
    started.store(false);
  }
}

}  // namespace

ModelSource::ModelSource()
    : models_dir([] { return app_paths::data_subdir(app_paths::MODELS, "models"); }) {}

std::string ModelSource::url() const {
  return host + std::string(file.repository) + "/resolve/" + std::string(file.revision) + "/" +
         std::string(file.file_name);
}

base::Result<fs::path> ModelSource::target() const { return BASE_TRY(models_dir()) / std::string(file.file_name); }

base::Result<fs::path> ModelSource::partial() const {
  return BASE_TRY(target()).replace_extension("onnx.partial");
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
  if (verify_model_file(target, source.file, label, &cancel)) return target;

  const fs::path partial = BASE_TRY(source.partial());
  if (const auto size = fs::file_size(partial, error); !error && size > source.file.size) {
    if (!fs::remove(partial, error) && error) {
      return std::unexpected(base::Report("could not remove " + partial.string()).caused_by(error.message()));
    }
  }

  const net::download::DownloadRequest request{source.file.size, source.url(), std::string(USER_AGENT), &cancel};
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

ModelStore::ModelStore(ModelSource source) : shared_(std::make_shared<Shared>()) {
  shared_->source = std::move(source);
}

bool ModelStore::in_place() const {
  auto target = shared_->source.target();
  if (!target) return false;
  std::error_code error;
  const auto size = std::filesystem::file_size(*target, error);
  return !error && size == shared_->source.file.size;
}

void ModelStore::start_download() {
  if (shared_->started.exchange(true)) return;
  // The thread holds the shared state, so it may outlive this store.
  auto thread = base::try_spawn("tavrin-language-id-download",
                                [shared = shared_] { download_thread(shared->source, shared->started); });
  // A failure to start is ignored and the flag stays set.
  if (thread) thread->detach();
}

ModelStore& model_store() {
  static ModelStore store{ModelSource()};
  return store;
}

void start_model_download() { model_store().start_download(); }

bool model_path() { return model_store().in_place(); }

void load_detector(ModelStore& store) {
  if (!store.in_place()) store.start_download();
}

void load_detector() { load_detector(model_store()); }

void prepare_if_needed(ModelStore& store, const LanguageSettings& settings) {
  if (!settings.language_detection && settings.transcription_language != "auto") return;
  load_detector(store);
}

void prepare_if_needed() { prepare_if_needed(model_store(), current_settings()); }

}  // namespace tavrin::transcription::language_id
