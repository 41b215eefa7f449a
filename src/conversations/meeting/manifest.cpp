#include "meeting/manifest.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "app_paths/app_paths.hpp"
#include "base/json_record.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "base/wall_clock.hpp"
#include "desktop/i18n.hpp"
#include "durable/durable.hpp"
#include "labs/labs.hpp"

namespace tavrin::meeting {

namespace fs = std::filesystem;

MeetingManifest::MeetingManifest() = default;
MeetingManifest::MeetingManifest(const MeetingManifest&) = default;
MeetingManifest::MeetingManifest(MeetingManifest&&) noexcept = default;
MeetingManifest& MeetingManifest::operator=(const MeetingManifest&) = default;
MeetingManifest& MeetingManifest::operator=(MeetingManifest&&) noexcept = default;
MeetingManifest::~MeetingManifest() = default;

std::string_view debug_name(MeetingSource source) {
  return source == MeetingSource::system ? "System" : "Microphone";
}

base::Result<std::string> manifest_text(const MeetingManifest& manifest) {
  if (manifest.export_path && !base::unicode::is_valid_utf8(*manifest.export_path)) {
    return std::unexpected(base::Report("path contains invalid UTF-8 characters"));
  }
  auto value = base::json::write_value(manifest);
  if (!value) return std::unexpected(base::Report("could not write the meeting manifest").caused_by(value.error().message()));
  // The writer that cannot fail: an error text may carry bytes that are not UTF-8.
  return base::json::to_text(*value) + "\n";
}

base::Result<MeetingManifest> parse_manifest(std::string_view text) {
  auto manifest = base::json::read_text<MeetingManifest>(text);
  if (!manifest) return std::unexpected(base::Report("could not decode meeting manifest").caused_by(manifest.error().message()));
  return std::move(*manifest);
}

base::Result<MeetingManifest> read_manifest(const fs::path& folder) {
  const auto path = folder / "manifest.json";
  auto text = durable::read_file(path);
  if (!text) {
    return std::unexpected(base::Report("could not read " + path.string()).caused_by(text.error().code().message()));
  }
  return parse_manifest(*text);
}

base::Result<void> write_manifest(const fs::path& folder, const MeetingManifest& manifest) {
  auto text = BASE_TRY(manifest_text(manifest));
  // A name of its own per write: the recorder and a retitle in another process never share one.
  auto written = durable::write_atomic(folder / "manifest.json", text, {.mode = 0600});
  if (!written) return std::unexpected(base::Report(written.error()));
  return {};
}

base::Result<fs::path> meetings_dir() {
  auto data = BASE_TRY(app_paths::app_data_dir());
  return data / "meetings";
}

bool is_valid_meeting_id(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

base::Report no_meeting(std::string_view id) {
  // The id may be anything a client sent; what is shown of it is valid UTF-8.
  return base::Report(desktop::i18n::translate_with("No meeting with id {}", base::unicode::utf8_lossy(id)));
}

base::Result<fs::path> meeting_folder_in(const fs::path& meetings, std::string_view id) {
  if (!is_valid_meeting_id(id)) return std::unexpected(no_meeting(id));
  return meetings / fs::path(std::string(id));
}

base::Result<fs::path> meeting_folder(std::string_view id) {
  if (!is_valid_meeting_id(id)) return std::unexpected(no_meeting(id));
  auto meetings = BASE_TRY(meetings_dir());
  return meeting_folder_in(meetings, id);
}

base::Result<void> restrict_permissions(const fs::path& path, bool folder) {
  if (::chmod(path.c_str(), folder ? 0700 : 0600) != 0) return std::unexpected(base::errno_report("could not restrict " + path.string()));
  return {};
}

void keep_user_title(const fs::path& folder, MeetingManifest& manifest) {
  if (!labs::live_chapters_enabled()) return;
  const auto stored = read_manifest(folder);
  if (!stored || stored->title_source() != TitleSource::user) return;
  if (stored->title != manifest.title || manifest.title_source() != TitleSource::user) {
    manifest.title = stored->title;
    manifest.stored_title_source = TitleSource::user;
  }
}

void persist_failure(const fs::path& folder, const base::Report& error) {
  auto log = [&](const base::Report& persist_error) {
    BASE_ERROR("tavrin::meeting", "could not persist meeting failure", {"persist_error", persist_error.alternate()},
               {"error", error.message()}, {"meeting", folder.string()});
  };
  auto manifest = read_manifest(folder);
  if (!manifest) return log(manifest.error());
  if (manifest->status == MeetingStatus::complete) return;
  manifest->status = MeetingStatus::failed;
  const std::uint64_t now = base::unix_time_ms();
  if (!manifest->ended_at_ms) manifest->ended_at_ms = now;
  // Measured to now even when the end was recorded earlier.
  if (!manifest->duration_ms) manifest->duration_ms = now > manifest->created_at_ms ? now - manifest->created_at_ms : 0;
  manifest->error = error.message();
  if (auto written = write_manifest(folder, *manifest); !written) log(written.error());
}

namespace {

template <class T>
bool is_call(const T& kind) {
  return kind == MeetingKind::call;
}

}  // namespace

const base::json::Record<TrackGap>& json_record(base::json::For<TrackGap>) {
  using base::json::field;
  static const auto record = base::json::record<TrackGap>("TrackGap", field("start_ms", &TrackGap::start_ms).required(),
                                                          field("duration_ms", &TrackGap::duration_ms).required());
  return record;
}

const base::json::Record<TrackManifest>& json_record(base::json::For<TrackManifest>) {
  using base::json::field;
  using T = TrackManifest;
  static const auto record = base::json::record<T>(
      "TrackManifest", field("file", &T::file).required(), field("sample_rate", &T::sample_rate),
      field("first_pts_us", &T::first_pts_us), field("last_pts_us", &T::last_pts_us),
      field("first_arrival_us", &T::first_arrival_us), field("samples", &T::samples).required(),
      field("dropped_packets", &T::dropped_packets).required(), field("gaps", &T::gaps).skip_if_empty(),
      field("text", &T::text).skip_if_none(), field("missing", &T::missing).skip_if_none());
  return record;
}

const base::json::Record<MeetingCalendar>& json_record(base::json::For<MeetingCalendar>) {
  using base::json::field;
  static const auto record =
      base::json::record<MeetingCalendar>("MeetingCalendar", field("title", &MeetingCalendar::title).required(),
                                          field("attendees", &MeetingCalendar::attendees));
  return record;
}

const base::json::Record<Chapter>& json_record(base::json::For<Chapter>) {
  using base::json::field;
  static const auto record =
      base::json::record<Chapter>("Chapter", field("title", &Chapter::title).required(),
                                  field("summary", &Chapter::summary), field("start_ms", &Chapter::start_ms).required());
  return record;
}

const base::json::Record<MeetingManifest>& json_record(base::json::For<MeetingManifest>) {
  using base::json::field;
  using M = MeetingManifest;
  static const auto record = base::json::record<M>(
      "MeetingManifest", field("schema_version", &M::schema_version).required(), field("id", &M::id).required(),
      field("title", &M::title).required(), field("status", &M::status).required(),
      field("created_at_ms", &M::created_at_ms).required(), field("ended_at_ms", &M::ended_at_ms),
      field("duration_ms", &M::duration_ms), field("system", &M::system).required(),
      field("microphone", &M::microphone).required(), field("kind", &M::kind).skip_if(&is_call<MeetingKind>),
      field("live_transcription_error", &M::live_transcription_error), field("error", &M::error),
      field("app", &M::app), field("export_path", &M::export_path), field("export_error", &M::export_error),
      field("echo_suppressed_utterances", &M::echo_suppressed_utterances),
      field("provisional_title", &M::provisional_title), field("notes", &M::notes),
      field("notes_error", &M::notes_error), field("calendar", &M::calendar).skip_if_none(),
      field("title_source", &M::stored_title_source).skip_if_none(), field("chapters", &M::chapters).skip_if_empty(),
      field("chapters_refined", &M::chapters_refined).skip_if_false(),
      field("retention_applies", &M::retention_applies).skip_if_false(),
      field("export_sha256", &M::export_sha256).skip_if_none(),
      field("retried_at_ms", &M::retried_at_ms).skip_if_none(),
      field("stopped_for_space", &M::stopped_for_space).skip_if_none(),
      field("incomplete", &M::incomplete).skip_if_none(),
      field("live_transcript_off", &M::live_transcript_off).skip_if_false(),
      field("vision_unused", &M::vision_unused).skip_if_none());
  return record;
}

}  // namespace tavrin::meeting
