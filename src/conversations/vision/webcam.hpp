#pragma once
// The computer's camera during an in-person meeting, read through "marvex-helper webcam": the
// helper streams raw RGB frames on its standard output, each is analysed as it arrives and
// dropped, and the observations go to the meeting's speaker naming. Frames never reach the disk.
//
// The camera's status is process-wide: only a watch sets it, and the meeting views read it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "base/report.hpp"
#include "vision/observations.hpp"

namespace tavrin::vision::webcam {

// Nothing is being watched (also after a watch that ended normally).
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
// A frame is being analysed: the capsule reads "Camera on".
struct Running {
  friend bool operator==(const Running&, const Running&) = default;
};
// Camera access is not granted. Stays after the watch until the next one starts.
struct PermissionDenied {
  friend bool operator==(const PermissionDenied&, const PermissionDenied&) = default;
};
// No frames could be had for another reason, with its text. Stays like PermissionDenied.
struct Failed {
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
using WebcamStatus = std::variant<Idle, Running, PermissionDenied, Failed>;

// A copy of the status, taken under its lock (a thread that died holding it does not poison it).
WebcamStatus status();
// Replaces the status: the watch, and the meeting's vision when it stops (Idle).
void set_status(WebcamStatus value);

// One frame as the helper sent it: width × height × 3 bytes of RGB, rows from the top.
struct CameraFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};
// The camera's frame analyzer (faces, face prints, lip motion; no tiles, no text): t_ms on the
// watch's time base and the frame, which it owns.
using FrameAnalyzer = std::function<base::Result<FrameObservation>(std::uint64_t t_ms, CameraFrame frame)>;

// What a watch needs of the vision models, given by the meeting's live vision.
struct CameraVision {
  // Makes the local model files ready, downloading missing ones; `cancel` ends a download.
  std::function<base::Result<void>(const std::atomic<bool>& cancel)> fetch_models;
  // Loads the analyzer for camera frames from the files `fetch_models` made ready.
  std::function<base::Result<FrameAnalyzer>()> load_analyzer;
};

// The helper's frame header: 8 bytes, width then height, both u32 little-endian, 1 to 4096.
inline constexpr std::uint32_t MAX_EDGE = 4096;

// Watches the camera until `stop` is set, the helper's stream ends or `limit` observations were
// collected; blocks for the whole watch and never fails. Each observation's t_ms counts whole
// milliseconds from `start` to the start of its frame's analysis. Every failure is logged and
// ends the watch with what it collected; one that kept every frame away leaves its status
// (PermissionDenied, Failed) for the views, a watch that got frames or was stopped ends Idle.
std::vector<FrameObservation> read_helper_frames(std::chrono::steady_clock::time_point start,
                                                 const std::atomic<bool>& stop, std::size_t limit,
                                                 const CameraVision& vision);

// Asks the helper to request camera access ("request-camera", every stream on /dev/null) on a
// thread "tavrin-camera-permission" of its own, and returns at once. Its outcome is ignored: the
// next watch reads the permission itself.
void request_camera_permission();

}  // namespace tavrin::vision::webcam
