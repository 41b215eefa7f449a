#include "vision/live.hpp"

#include "app_paths/app_paths.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"

namespace tavrin::vision::live {
namespace {

constexpr const char* kTarget = "tavrin::vision::live";

}  // namespace

LiveVision::LiveVision(std::function<std::vector<FrameObservation>(const std::atomic<bool>&)> worker, SaveVision save)
    : stop_(std::make_shared<std::atomic<bool>>(false)), save_(std::move(save)) {
  std::packaged_task<std::vector<FrameObservation>()> task([stop = stop_, worker = std::move(worker)] { return worker(*stop); });
  result_ = task.get_future();
  worker_ = base::spawn("tavrin-live-vision", [task = std::move(task)]() mutable { task(); });
}

LiveVision::~LiveVision() {
  stop_->store(true);
  if (worker_.joinable()) worker_.join();
}

void LiveVision::seal(const std::filesystem::path& meeting_folder, const std::string& meeting_id) {
  stop_->store(true);
  if (!worker_.joinable()) return;
  worker_.join();
  std::vector<FrameObservation> frames;
  try {
    frames = result_.get();
  } catch (...) {
    // A worker that failed collected nothing usable.
  }
  if (frames.empty()) return;
  auto data = app_paths::app_data_dir();
  if (!data) return;
  auto saved = save_(*data, meeting_folder, meeting_id, frames);
  if (!saved) {
    BASE_WARN(kTarget, "could not seal live call visual observations", {"meeting", meeting_id},
              {"error", saved.error().alternate()});
    return;
  }
  BASE_INFO(kTarget, "sealed live call visual observations", {"meeting", meeting_id}, {"frames", frames.size()});
}

}  // namespace tavrin::vision::live
