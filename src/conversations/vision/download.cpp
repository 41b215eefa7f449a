#include "vision/download.hpp"

#include "base/log.hpp"

namespace tavrin::vision::download {

namespace {

constexpr std::string_view kTarget = "tavrin::vision::download";

// Clears RUNNING however the download ends, an exception included.
struct ClearRunning {
  ~ClearRunning() { RUNNING.store(false); }
};

}  // namespace

base::Result<void> download_models() {
  return std::unexpected(base::Report("local vision models are not available on this build"));
}

void download_thread(const std::function<base::Result<void>()>& download) {
  const ClearRunning clear;
  if (auto done = download(); done) {
    BASE_INFO(kTarget, "downloaded local vision speaker ID models");
  } else {
    BASE_WARN(kTarget, "could not download local vision models", {"error", done.error().alternate()});
  }
}

}  // namespace tavrin::vision::download
