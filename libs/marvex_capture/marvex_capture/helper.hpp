#pragma once
// The helper executable "marvex-helper" that does the camera, screen and movie work out of
// process: where it is, and the runner that starts it for one command, waits with a time limit
// and reads the one JSON document it prints.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/report.hpp"
#include "marvex_capture/model.hpp"

namespace marvex_capture::permissions {

// In the order of the map `helper::permissions` returns.
enum class Permission : std::uint8_t { ScreenRecording, Microphone, InputMonitoring, Accessibility, Camera, SpeechRecognition };
enum class Status : std::uint8_t { NotDetermined, Denied, Granted };

}  // namespace marvex_capture::permissions

namespace marvex_capture::helper {

// MARVEX_HELPER when set and not empty (unchecked), else "marvex-helper" in the running
// executable's folder or its parent.
base::Result<std::filesystem::path> path();
// The same for "marvex-ui-helper", also tried beside MARVEX_HELPER; MARVEX_UI_HELPER overrides.
base::Result<std::filesystem::path> ui_path();
// The search of `path` from the executable's folder `folder`, without the override (tests).
base::Result<std::filesystem::path> find_from(const std::filesystem::path& folder);
// The helper executables found the first time this is asked; a window of a process running one
// of them is the app's own.
const std::vector<std::filesystem::path>& own_executables();

// One frame the helper grabbed from a movie, an element of its "frames" reply (a JSON array).
struct FrameFile {
  std::uint64_t t = 0;       // the movie time asked for, ms
  std::uint64_t actual = 0;  // the time of the frame decoded, ms
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string file;  // raw RGBA pixels, row by row
  friend bool operator==(const FrameFile&, const FrameFile&) = default;
};
const base::json::Record<FrameFile>& json_record(base::json::For<FrameFile>);

// The "probe" reply; only the duration is required.
struct Probe {
  std::uint64_t duration_ms = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t audio_tracks = 0;
  double fps = 0.0;
  friend bool operator==(const Probe&, const Probe&) = default;
};
const base::json::Record<Probe>& json_record(base::json::For<Probe>);

// Which movie times "frames" decodes: every `step_ms` from 0 (the pictures keep the decoded
// time), or the listed times (the pictures keep the time asked for).
struct Every {
  std::uint64_t step_ms = 0;
};
struct At {
  std::vector<std::uint64_t> times_ms;
};
using FrameSampling = std::variant<Every, At>;

// The three reply readers, apart from the run, for the fuzz target and the tests.
base::Result<std::map<permissions::Permission, permissions::Status>> read_permissions(std::string_view reply);
base::Result<Probe> read_probe(std::string_view reply);
base::Result<std::vector<FrameFile>> read_frame_files(std::string_view reply);

base::Result<std::map<permissions::Permission, permissions::Status>> permissions();
base::Result<Probe> probe(const std::filesystem::path& movie);
// `max_edge` 0 keeps the movie's size.
base::Result<std::vector<model::RgbaFrame>> frames(const std::filesystem::path& movie, const FrameSampling& sampling,
                                                   std::uint32_t max_edge);

// How `frames` splits `n` files among its reading threads: the size of each chunk, or 0 when
// the calling thread reads them all.
std::size_t frame_chunk_size(std::size_t n);

}  // namespace marvex_capture::helper
