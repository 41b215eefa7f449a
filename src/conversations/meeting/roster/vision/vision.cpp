#include "meeting/roster/vision/vision.hpp"

#include <sys/stat.h>

#include <system_error>

#include "base/json_record.hpp"
#include "base/log.hpp"
#include "speaker_id/vault.hpp"

namespace tavrin::meeting::roster::vision {

namespace {

constexpr std::string_view kTarget = "tavrin::meeting::roster::vision";

bool file_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

base::Result<void> remove_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::remove(path, ec) && ec) {
    return std::unexpected(base::Report("could not remove " + path.string()).caused_by(ec.message()));
  }
  return {};
}

template <class T>
base::Result<T> parse_as(std::string_view json) {
  auto got = base::json::read_text<T>(json);
  if (!got) return std::unexpected(base::Report(got.error().message()));
  return std::move(*got);
}

template <class T>
base::Result<std::string> write_as(const T& value) {
  auto got = base::json::write_value(value);
  if (!got) return std::unexpected(base::Report(got.error().message()));
  return base::json::to_text(*got, base::json::Style::compact);
}

template <class T>
base::Result<void> seal_json(const std::filesystem::path& path, const std::filesystem::path& data_folder,
                             const std::string& label, const T& record) {
  auto key = BASE_TRY(speaker_id::vault::key_or_create(data_folder));
  auto value = base::json::write_value(record);
  if (!value) return std::unexpected(base::Report(value.error().message()));
  const speaker_id::vault::SecretText text = speaker_id::vault::compact_text(*value);
  return speaker_id::vault::seal(path, *key, label, text.view());
}

}  // namespace

const base::json::Record<KeptFaceCluster>& json_record(base::json::For<KeptFaceCluster>) {
  using base::json::field;
  using K = KeptFaceCluster;
  static const auto record = base::json::record<K>(
      "KeptFaceCluster", field("model_version", &K::model_version).required(),
      field("embedding", &K::embedding).required(), field("observations", &K::observations).required());
  return record;
}

const base::json::Record<KeptFaces>& json_record(base::json::For<KeptFaces>) {
  static const auto record =
      base::json::record<KeptFaces>("KeptFaces", base::json::field("speakers", &KeptFaces::speakers).required());
  return record;
}

std::string kept_face_key(std::string_view track, std::string_view speaker) {
  return std::string(track) + ":" + std::string(speaker);
}

std::string vision_label(std::string_view meeting_id) { return "meeting-vision:" + std::string(meeting_id); }
std::string faces_label(std::string_view meeting_id) { return "meeting-faces:" + std::string(meeting_id); }

base::Result<std::vector<FrameObservation>> parse_frames(std::string_view json) {
  return parse_as<std::vector<FrameObservation>>(json);
}
base::Result<std::string> write_frames(const std::vector<FrameObservation>& frames) { return write_as(frames); }
base::Result<KeptFaces> parse_kept_faces(std::string_view json) { return parse_as<KeptFaces>(json); }
base::Result<std::string> write_kept_faces(const KeptFaces& faces) { return write_as(faces); }

base::Result<void> save_vision(const std::filesystem::path& meeting_folder, std::string_view meeting_id,
                               const std::filesystem::path& data_folder, const std::vector<FrameObservation>& frames) {
  const std::filesystem::path path = meeting_folder / VISION_FILE;
  if (frames.empty()) return remove_file(path);
  return seal_json(path, data_folder, vision_label(meeting_id), frames);
}

::tavrin::vision::live::SaveVision live_save() {
  return [](const std::filesystem::path& meeting_folder, std::string_view meeting_id,
            const std::filesystem::path& data_folder, const std::vector<FrameObservation>& frames) {
    return save_vision(meeting_folder, meeting_id, data_folder, frames);
  };
}

std::optional<std::vector<FrameObservation>> take_vision(const std::filesystem::path& meeting_folder,
                                                         std::string_view meeting_id,
                                                         const std::filesystem::path& data_folder) {
  const std::filesystem::path path = meeting_folder / VISION_FILE;
  if (!file_exists(path)) return std::nullopt;
  auto warn = [&](const base::Report& error) {
    BASE_WARN(kTarget, "could not read a meeting's visual observations", {"meeting", std::string(meeting_id)},
              {"error", error.alternate()});
  };
  auto key = speaker_id::vault::existing_key(data_folder);
  if (!key) {
    warn(key.error());
    return std::nullopt;
  }
  if (!*key) {
    warn(base::Report(speaker_id::vault::missing_key_message()));
    return std::nullopt;
  }
  auto opened = speaker_id::vault::open(path, ***key, vision_label(meeting_id));
  if (!opened) {
    warn(opened.error());
    return std::nullopt;
  }
  if (!*opened) return std::nullopt;  // gone since
  auto frames = parse_frames((*opened)->view());
  (*opened)->wipe();
  if (!frames) {
    warn(frames.error());
    return std::nullopt;  // the file stays
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);  // read once; a file that stays is read again, no harm
  if (frames->empty()) return std::nullopt;
  return std::move(*frames);
}

base::Result<KeptFaces> load_kept_faces(const std::filesystem::path& meeting_folder, std::string_view meeting_id,
                                        const std::filesystem::path& data_folder) {
  const std::filesystem::path path = meeting_folder / FACES_FILE;
  if (!file_exists(path)) return KeptFaces{};
  auto key = BASE_TRY(speaker_id::vault::existing_key(data_folder));
  if (!key) return std::unexpected(base::Report(speaker_id::vault::missing_key_message()));
  auto opened = BASE_TRY(speaker_id::vault::open(path, *key.value(), faces_label(meeting_id)));
  if (!opened) return KeptFaces{};
  auto faces = parse_kept_faces(opened->view());
  opened->wipe();
  return faces;
}

base::Result<void> save_kept_faces(const std::filesystem::path& meeting_folder, std::string_view meeting_id,
                                   const std::filesystem::path& data_folder, const KeptFaces& faces) {
  const std::filesystem::path path = meeting_folder / FACES_FILE;
  if (faces.speakers.empty()) return remove_file(path);
  return seal_json(path, data_folder, faces_label(meeting_id), faces);
}

speaker_id::library::FaceCandidate face_candidate(const KeptFaceCluster& cluster,
                                                  std::optional<speaker_id::library::Origin> source,
                                                  std::uint64_t created_at_ms) {
  return speaker_id::library::FaceCandidate{cluster.model_version, cluster.embedding, cluster.observations,
                                            created_at_ms, std::move(source)};
}

}  // namespace tavrin::meeting::roster::vision
