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
  static ModelStore store{ModelSource(LANGUAGE_MODEL)};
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
