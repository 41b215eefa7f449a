// The language model's download: one thread at a time, resumed from the partial file, moved into
// place only after its size and digest match.

#include <algorithm>
#include <system_error>

#include "app_paths/app_paths.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "desktop/i18n.hpp"
#include "durable/durable.hpp"
#include "transcription/language_id.hpp"

namespace tavrin::transcription::language_id {
namespace {

namespace fs = std::filesystem;
constexpr const char* kDownloadTarget = "tavrin::transcription::language_id";

}  // namespace

void ModelStore::Shared::tell() const {
  std::function<void()> told;
  {
    std::lock_guard lock(mutex);
    told = listener;
  }
  if (told) told();
}

ModelStore::ModelStore(ModelSource source) : shared_(std::make_shared<Shared>()) {
  shared_->source = std::move(source);
  // The page follows the download by the whole percent; the source only lives in the shared
  // state, so the pointer back to it is weak.
  std::weak_ptr<Shared> weak = shared_;
  shared_->source.progress = [weak](std::uint64_t received) {
    const auto shared = weak.lock();
    if (!shared) return;
    const std::uint64_t total = std::max<std::uint64_t>(shared->source.file.size, 1);
    bool moved = false;
    {
      std::lock_guard lock(shared->mutex);
      moved = received * 100 / total != shared->received * 100 / total;
      shared->received = received;
    }
    if (moved) shared->tell();
  };
}

ModelState ModelStore::state() const {
  ModelState state;
  state.total = shared_->source.file.size;
  if (in_place()) {
    state.phase = ModelState::Phase::ready;
    state.received = state.total;
    return state;
  }
  std::lock_guard lock(shared_->mutex);
  if (shared_->started.load()) {
    state.phase = ModelState::Phase::downloading;
    state.received = shared_->received;
  } else if (shared_->failure) {
    state.phase = ModelState::Phase::failed;
    state.failure = *shared_->failure;
  }
  return state;
}

void ModelStore::set_listener(std::function<void()> listener) {
  std::lock_guard lock(shared_->mutex);
  shared_->listener = std::move(listener);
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
  {
    std::lock_guard lock(shared_->mutex);
    shared_->failure.reset();
  }
  // The thread holds the shared state, so it may outlive this store.
  auto thread = base::try_spawn("tavrin-language-id-download", [shared = shared_] {
    BASE_INFO(kDownloadTarget, "downloading the language detector");
    // Nothing cancels this download; the flag is only there for the verification's sake.
    const std::atomic<bool> cancel{false};
    // The failure goes to the log in English and is kept so; the page translates it as it shows it.
    base::Result<std::filesystem::path> done;
    {
      const desktop::i18n::EnglishOnThisThread english;
      done = download_model(shared->source, MODEL_LABEL, cancel);
    }
    if (done) {
      BASE_INFO(kDownloadTarget, "downloaded the language detector");
    } else {
      BASE_WARN(kDownloadTarget, "could not download the language detector", {"error", done.error().alternate()});
      std::lock_guard lock(shared->mutex);
      shared->failure = done.error().alternate();
    }
    // Cleared after the failure is kept, so that the page never sees neither.
    if (!done) shared->started.store(false);
    shared->tell();
  });
  // A failure to start is ignored and the flag stays set.
  if (thread) {
    thread->detach();
    shared_->tell();
  }
}

ModelStore& model_store() {
  static ModelStore store{process_model_source()};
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
