// The readers of marvex-helper's replies, apart from the runner so that the fuzz target explores
// them alone.

#include <algorithm>

#include "base/json.hpp"
#include "base/json_record.hpp"
#include "marvex_capture/helper.hpp"

namespace marvex_capture::permissions {

constexpr auto json_words(base::json::For<Status>) {
  return base::json::words<Status>("Status", "not-determined", "denied", "granted");
}

}  // namespace marvex_capture::permissions

namespace marvex_capture::helper {

using permissions::Permission;
using permissions::Status;

namespace {

template <class T>
base::Result<T> parsed(base::json::Result<T> got) {
  if (!got) return std::unexpected(base::Report("Invalid marvex-helper output").caused_by(got.error().text()));
  return std::move(*got);
}

}  // namespace

const base::json::Record<FrameFile>& json_record(base::json::For<FrameFile>) {
  using base::json::field;
  static const auto record = base::json::record<FrameFile>(
      "FrameFile", field("t", &FrameFile::t).required(), field("actual", &FrameFile::actual).required(),
      field("width", &FrameFile::width).required(), field("height", &FrameFile::height).required(),
      field("file", &FrameFile::file).required());
  return record;
}

const base::json::Record<Probe>& json_record(base::json::For<Probe>) {
  using base::json::field;
  static const auto record = base::json::record<Probe>(
      "Probe", field("durationMs", &Probe::duration_ms).required(), field("width", &Probe::width),
      field("height", &Probe::height), field("audioTracks", &Probe::audio_tracks), field("fps", &Probe::fps));
  return record;
}

base::Result<std::map<Permission, Status>> read_permissions(std::string_view reply) {
  static constexpr std::pair<std::string_view, Permission> kKeys[] = {
      {"screen-recording", Permission::ScreenRecording}, {"microphone", Permission::Microphone},
      {"input-monitoring", Permission::InputMonitoring}, {"accessibility", Permission::Accessibility},
      {"camera", Permission::Camera},                    {"speech-recognition", Permission::SpeechRecognition},
  };
  auto states = parsed(base::json::read_text<std::map<std::string, Status>>(reply));
  if (!states) return std::unexpected(states.error());
  std::map<Permission, Status> out;
  for (const auto& [key, status] : *states) {
    const auto* known = std::ranges::find(kKeys, key, &std::pair<std::string_view, Permission>::first);
    if (known == std::end(kKeys)) {
      return std::unexpected(base::Report("Invalid marvex-helper output").caused_by("unknown permission `" + key + "`"));
    }
    out[known->second] = status;
  }
  return out;
}

base::Result<Probe> read_probe(std::string_view reply) { return parsed(base::json::read_text<Probe>(reply)); }

base::Result<std::vector<FrameFile>> read_frame_files(std::string_view reply) {
  return parsed(base::json::read_text<std::vector<FrameFile>>(reply));
}

}  // namespace marvex_capture::helper
