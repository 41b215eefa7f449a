#pragma once
// The live vision worker of a recorded call, seen from the meeting: stopping it at the end of the
// call and sealing what it collected into the meeting's folder for speaker identification.

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/report.hpp"
#include "vision/observations.hpp"

namespace tavrin::vision::live {

// Seals the observations into the meeting's "vision.sealed" (the speaker vault's
// `save_vision`): app data folder, meeting folder, meeting id, observations.
using SaveVision = std::function<base::Result<void>(const std::filesystem::path&, const std::filesystem::path&,
                                                    const std::string&, const std::vector<FrameObservation>&)>;

class LiveVision {
 public:
  // `worker` runs on its own thread, polls the stop flag between frames and returns what it
  // collected.
  LiveVision(std::function<std::vector<FrameObservation>(const std::atomic<bool>& stop)> worker, SaveVision save);
  ~LiveVision();  // stops and joins the worker, dropping what it collected
  LiveVision(const LiveVision&) = delete;
  LiveVision& operator=(const LiveVision&) = delete;

  // Stops the worker, waits for it and seals its observations for the meeting. A second call
  // finds no worker and does nothing.
  void seal(const std::filesystem::path& meeting_folder, const std::string& meeting_id);

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::future<std::vector<FrameObservation>> result_;
  std::jthread worker_;  // joinable until the worker was stopped
  SaveVision save_;
};

}  // namespace tavrin::vision::live
