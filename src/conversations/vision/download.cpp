#include "vision/download.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "app_paths/app_paths.hpp"
#include "base/file.hpp"
#include "base/json_record.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "desktop/i18n.hpp"
#include "transcription/model_download.hpp"

namespace tavrin::vision::download {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "tavrin::vision::download";

// Clears RUNNING however the download ends, an exception included.
struct ClearRunning {
  ~ClearRunning() { RUNNING.store(false); }
};

// The last background download's error, for the window; empty when it succeeded or none ran.
std::mutex LAST_ERROR_MUTEX;
std::string LAST_ERROR;

void set_last_error(std::string error) {
  std::lock_guard lock(LAST_ERROR_MUTEX);
  LAST_ERROR = std::move(error);
}

std::string last_error() {
  std::lock_guard lock(LAST_ERROR_MUTEX);
  return LAST_ERROR;
}

transcription::model_download::ModelFile model_file(const VisionModel& model) {
  return {model.name, model.revision, model.repository, model.sha256, model.size, model.upstream_file};
}

// A developer build's replacement of the host and the rows' sizes and digests.
struct TestRow {
  std::uint64_t size = 0;
  std::string sha256;
};
struct TestModels {
  std::string host;
  std::optional<std::string> certificate;
  std::map<std::string, TestRow> models;
};

const base::json::Record<TestRow>& json_record(base::json::For<TestRow>) {
  using base::json::field;
  static const auto record = base::json::record<TestRow>("TestRow", field("size", &TestRow::size).required(),
                                                         field("sha256", &TestRow::sha256).required());
  return record;
}

const base::json::Record<TestModels>& json_record(base::json::For<TestModels>) {
  using base::json::field;
  static const auto record = base::json::record<TestModels>(
      "TestModels", field("host", &TestModels::host).required(), field("certificate", &TestModels::certificate),
      field("models", &TestModels::models));
  return record;
}

}  // namespace

Source real_source() {
  Source source;
  source.host = std::string(transcription::model_download::MODEL_HOST);
  source.folder = model_folder;
  return source;
}

base::Result<Source> test_source(const fs::path& file) {
  const std::string text = BASE_TRY(base::file::read_file(file));
  TestModels read = BASE_TRY(base::json::read_text<TestModels>(text));
  // The digests outlive every source made from them: the process keeps its one source.
  static std::mutex kept_mutex;
  static std::vector<std::unique_ptr<std::string>> kept;
  Source source = real_source();
  source.host = read.host;
  for (VisionModel& model : source.models) {
    const auto found = read.models.find(std::string(model.name));
    if (found == read.models.end()) continue;
    std::lock_guard lock(kept_mutex);
    kept.push_back(std::make_unique<std::string>(found->second.sha256));
    model.sha256 = *kept.back();
    model.size = found->second.size;
  }
  if (read.certificate) {
    source.attempts.make_client = [certificate = *read.certificate](std::string_view url) {
      return net::download::download_client_trusting(url, certificate);
    };
  }
  return source;
}

base::Result<fs::path> model_folder() {
  return BASE_TRY(app_paths::data_subdir(app_paths::MODELS, "models")) / "vision";
}

void ensure_models() { ensure_models(process_source()); }

void ensure_models(const Source& source) {
  ensure_models(source, [source] {
    const std::atomic<bool> never{false};
    auto fetched = fetch_models(source, never);
    if (!fetched) return base::Result<void>(std::unexpected(std::move(fetched.error())));
    return base::Result<void>();
  });
}

void ensure_models(const Source& source, std::function<base::Result<void>()> fetch) {
  if (auto folder = source.folder()) {
    bool all_present = true;
    for (const VisionModel& model : source.models) {
      std::error_code error;
      const auto size = fs::file_size(*folder / std::string(model.name), error);
      if (error || size != model.size) {
        all_present = false;
        break;
      }
    }
    if (all_present) return;
  }
  bool expected = false;
  if (!RUNNING.compare_exchange_strong(expected, true)) return;
  auto thread = base::try_spawn("tavrin-vision-download", [fetch = std::move(fetch)] { run_download(fetch); });
  if (!thread) {
    RUNNING.store(false);
    return;
  }
  thread->detach();
}

void run_download(const std::function<base::Result<void>()>& fetch) {
  const ClearRunning clear;
  set_last_error({});
  base::Result<void> done;
  {
    const desktop::i18n::EnglishOnThisThread english;
    done = fetch();
  }
  if (done) {
    BASE_INFO(kTarget, "downloaded local vision speaker ID models");
  } else {
    BASE_WARN(kTarget, "could not download local vision models", {"error", done.error().alternate()});
    set_last_error(done.error().alternate());
  }
}

ModelStatus model_status(const Source& source) {
  ModelStatus status;
  for (const VisionModel& model : source.models) status.total += model.size;
  bool all_present = false;
  if (auto folder = source.folder()) {
    all_present = true;
    for (const VisionModel& model : source.models) {
      std::error_code error;
      const auto size = fs::file_size(*folder / std::string(model.name), error);
      if (!error && size == model.size) {
        status.done += model.size;
        continue;
      }
      all_present = false;
      transcription::model_download::ModelSource from(model_file(model));
      from.models_dir = [folder = *folder]() -> base::Result<fs::path> { return folder; };
      if (auto partial = from.partial()) {
        const auto part = fs::file_size(*partial, error);
        if (!error) status.done += std::min<std::uint64_t>(part, model.size);
      }
    }
  }
  if (all_present) {
    status.phase = ModelStatus::Phase::ready;
  } else if (RUNNING.load()) {
    status.phase = ModelStatus::Phase::downloading;
  } else if (auto error = last_error(); !error.empty()) {
    status.phase = ModelStatus::Phase::failed;
    status.error = std::move(error);
  }
  return status;
}

base::Result<VisionModelPaths> fetch_models(const std::atomic<bool>& cancel) {
  return fetch_models(process_source(), cancel);
}

base::Result<VisionModelPaths> fetch_models(const Source& source, const std::atomic<bool>& cancel) {
  const fs::path folder = BASE_TRY(source.folder());
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(base::Report("could not create " + folder.string()).caused_by(error.message()));
  for (const VisionModel& model : source.models) {
    transcription::model_download::ModelSource from(model_file(model));
    from.host = source.host;
    from.models_dir = [folder]() -> base::Result<fs::path> { return folder; };
    from.attempts = source.attempts;
    BASE_TRY(transcription::model_download::download_model(from, model.name, cancel));
  }
  return model_paths(folder);
}

base::Result<void> verify_model(const fs::path& path, const VisionModel& model, const std::atomic<bool>* cancel) {
  return transcription::model_download::verify_model_file(path, model_file(model), model.name, cancel);
}

VisionModelPaths model_paths(const fs::path& folder) {
  const auto at = [&](std::size_t i) { return folder / std::string(MODELS[i].name); };
  return {at(0), at(1), at(2), at(3), at(4), at(5), at(6)};
}

}  // namespace tavrin::vision::download
