#include "meeting/transcribe_again.hpp"

#include <chrono>

#include "base/log.hpp"
#include "meeting/files.hpp"
#include "meeting/finished_events.hpp"
#include "meeting/lock.hpp"
#include "meeting/store.hpp"

namespace tavrin::meeting::transcribe_again {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAgainTarget = "tavrin::meeting::transcribe_again";

std::uint64_t system_wall_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Saves the failure into the manifest; the outcome is the failure, or the save's error.
base::Result<std::optional<MeetingManifest>> fail_with(const fs::path& folder, MeetingManifest& manifest,
                                                       MeetingStatus status, base::Report error) {
  manifest.status = status;
  manifest.error = error_text(error);
  BASE_TRY(write_manifest(folder, manifest));
  return std::unexpected(std::move(error));
}

}  // namespace

std::optional<MeetingStatus> fallback_status(const MeetingManifest& m, bool published) {
  const bool audio = m.system.samples > 0 || m.microphone.samples > 0;
  if (!published) {
    if (!audio) return std::nullopt;
    return m.status == MeetingStatus::failed ? MeetingStatus::failed : MeetingStatus::interrupted;
  }
  if (m.status == MeetingStatus::starting || m.status == MeetingStatus::recording) {
    if (!audio) return std::nullopt;
    return MeetingStatus::interrupted;
  }
  const bool live = (m.system.samples > 0 && m.system.text == TrackText::live) ||
                    (m.microphone.samples > 0 && m.microphone.text == TrackText::live);
  if (!live) return std::nullopt;
  return MeetingStatus::complete;
}

base::Result<std::optional<MeetingManifest>> transcribe_again(std::string_view id) {
  const fs::path meetings = BASE_TRY(meetings_dir());
  return transcribe_again_in(meetings, id, app_publish_services(), &system_wall_ms);
}

base::Result<std::optional<MeetingManifest>> transcribe_again_in(const fs::path& meetings, std::string_view id,
                                                                const PublishServices& services,
                                                                const std::function<std::uint64_t()>& wall_ms) {
  const fs::path folder = BASE_TRY(meeting_folder_in(meetings, id));
  auto lock = try_lock_meeting(folder);
  if (!lock) return std::unexpected(base::Report("could not lock " + folder.string()).caused_by(lock.error().message()));
  if (!*lock) return std::optional<MeetingManifest>{};
  MeetingManifest manifest = BASE_TRY(read_manifest(folder));
  const auto fallback = fallback_status(manifest, has_published_transcript(folder));
  if (!fallback) return std::optional<MeetingManifest>{};
  manifest.retried_at_ms = wall_ms();
  std::string language = "auto";
  if (services.language) {
    auto checked = services.language();
    if (!checked) return fail_with(folder, manifest, *fallback, std::move(checked.error()));
    language = std::move(*checked);
  }
  if (services.signed_in) {
    if (auto signed_in = services.signed_in(); !signed_in) {
      return fail_with(folder, manifest, *fallback, std::move(signed_in.error()));
    }
  }
  BASE_INFO(kAgainTarget, "transcribing a meeting again", {"meeting", manifest.id});
  manifest.status = MeetingStatus::transcribing;
  manifest.error.reset();
  manifest.export_error.reset();
  BASE_TRY(write_manifest(folder, manifest));
  auto published = publish_meeting_transcript(folder, manifest, language, std::nullopt, services);
  keep_user_title(folder, manifest);
  if (published) {
    manifest.status = MeetingStatus::complete;
    manifest.error.reset();
    BASE_TRY(write_manifest(folder, manifest));
    finished_events::publish(manifest.id);
    return std::optional(std::move(manifest));
  }
  if (services.quitting && services.quitting()) {
    BASE_TRY(mark_final_pending(folder));
    manifest.status = MeetingStatus::interrupted;
    BASE_TRY(write_manifest(folder, manifest));
    return std::unexpected(std::move(published.error()));
  }
  return fail_with(folder, manifest, *fallback, std::move(published.error()));
}

}  // namespace tavrin::meeting::transcribe_again
