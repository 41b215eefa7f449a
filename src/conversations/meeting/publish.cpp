#include "meeting/publish.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstdio>
#include <cstring>

#include "app_settings/apply.hpp"
#include "base/durable.hpp"
#include "base/file.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "desktop/process_exit.hpp"
#include "durable/durable.hpp"
#include "meeting/edit.hpp"
#include "meeting/files.hpp"
#include "meeting/finished_events.hpp"
#include "meeting/lock.hpp"
#include "meeting/meeting.hpp"
#include "meeting/roster/identify.hpp"
#include "meeting/speakers.hpp"
#include "tavrin/account/account.hpp"
#include "tavrin/usage.hpp"
#include "transcription/models.hpp"

namespace tavrin::meeting {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPublishTarget = "tavrin::meeting";
constexpr std::uint32_t kMostNames = 100;

std::string two_digits(long long v) {
  char out[24];
  std::snprintf(out, sizeof out, "%02lld", v);
  return out;
}

std::tm publish_local_time(std::uint64_t ms) {
  const auto seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::localtime_r(&seconds, &tm);
  return tm;
}

constexpr std::string_view kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::string_view kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};

// The display title as a file name may hold it.
std::string safe_title(const std::string& title) {
  const std::string safe = file_name_safe(title);
  std::string joined;
  for (std::string_view piece : base::unicode::split_white_space(safe)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  std::string kept(base::unicode::first_chars(trim_dashes_and_dots(joined), 80));
  std::string trimmed(base::unicode::trim(kept));
  return trimmed.empty() ? std::string("Meeting") : trimmed;
}

WholeOutcome outcome_of(const whole::WholeReport& report) {
  auto origin = [](std::uint8_t status) {
    return status == whole::TRACK_WHOLE ? TrackOrigin::whole
           : status == whole::TRACK_LIVE ? TrackOrigin::live
                                         : TrackOrigin::none;
  };
  return {origin(report.status[0]), origin(report.status[1]), report.messages};
}

// Writes, syncs and renames the export without replacing any file: a name taken meanwhile moves on
// to the next number.
base::Result<fs::path> write_export(const fs::path& folder, const std::string& base_name, const std::string& content,
                                    const PublishServices& services) {
  const fs::path temp = folder / ("." + base_name + ".md.tmp");
  {
    auto fd = BASE_TRY(base::file::create_new(temp, 0600));
    BASE_TRY(base::file::write_all(fd.get(), content));
    if (::fsync(fd.get()) != 0) {
      return std::unexpected(base::Report("could not sync " + temp.string()).caused_by(std::strerror(errno)));
    }
  }
  for (std::uint32_t n = 1; n <= kMostNames; ++n) {
    auto candidate = export_path_candidate(folder, base_name, n);
    if (!candidate) continue;
    if (services.before_rename) services.before_rename(*candidate);
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, candidate->c_str(), RENAME_NOREPLACE) == 0) {
      (void)base::durable::sync_path(folder);
      return *candidate;
    }
    if (errno == EEXIST) continue;
    const int error = errno;
    (void)::unlink(temp.c_str());
    return std::unexpected(base::Report("could not rename " + temp.string() + " to " + candidate->string())
                               .caused_by(std::strerror(error)));
  }
  (void)::unlink(temp.c_str());
  return std::unexpected(base::Report("too many meeting files named " + base_name));
}

base::Result<void> check_signed_in() {
  if (tavrin::account::is_signed_in()) return {};
  return std::unexpected(tavrin::account::not_signed_in().report);
}

}  // namespace

std::string error_text(const base::Report& error) { return error.alternate(); }

std::string_view trim_dashes_and_dots(std::string_view text) {
  const std::size_t first = text.find_first_not_of("-.");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of("-.");
  return text.substr(first, last - first + 1);
}

std::string export_base_name(const MeetingManifest& manifest) {
  const std::tm tm = publish_local_time(manifest.created_at_ms);
  char date[48];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min);
  return std::string(date) + " " + safe_title(manifest.display_title());
}

std::string export_markdown(const MeetingManifest& manifest, std::span<const TranscriptEntry> entries) {
  const std::string title(base::unicode::trim(manifest.display_title()));
  const std::tm tm = publish_local_time(manifest.created_at_ms);
  const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  // A title can come from anywhere (a calendar, an agent's notes): its control characters are
  // escaped so that the file, shown in a terminal, never drives it.
  std::string out = "# " + base::unicode::escape_controls(title) + "\n\n";
  out += "- **Date:** " + std::string(kWeekdays[tm.tm_wday]) + ", " + std::string(kMonths[tm.tm_mon]) + " " +
         std::to_string(tm.tm_mday) + ", " + std::to_string(tm.tm_year + 1900) + ", " + std::to_string(hour12) + ":" +
         two_digits(tm.tm_min) + (tm.tm_hour < 12 ? " AM" : " PM") + "\n";
  if (manifest.duration_ms) {
    const auto seconds = static_cast<long long>(*manifest.duration_ms / 1000);
    out += "- **Duration:** " + two_digits(seconds / 60) + ":" + two_digits(seconds % 60) + "\n";
  }
  if (manifest.app) out += "- **App:** " + *manifest.app + "\n";
  if (manifest.calendar) {
    const std::string_view calendar = base::unicode::trim(manifest.calendar->title);
    if (!calendar.empty() && calendar != title) {
      out += "- **Calendar:** " + std::string(calendar) + "\n";
    }
    const auto names = non_blank_names(manifest.calendar->attendees);
    if (!names.empty()) {
      out += "- **Attendees:** ";
      for (std::size_t i = 0; i < names.size(); ++i) out += std::string(i ? ", " : "") + std::string(names[i]);
      out += "\n";
    }
  }
  out += "\n## Transcript\n\n";
  out += transcript_markdown_body(entries);
  return out;
}

void export_meeting(MeetingManifest& manifest, std::span<const TranscriptEntry> entries,
                    const PublishServices& services) {
  auto written = [&]() -> base::Result<fs::path> {
    const fs::path folder = services.output_folder ? services.output_folder() : default_meetings_dir();
    // A path that is not UTF-8 could not be stored in the manifest, whose writer would then fail.
    if (!base::unicode::is_valid_utf8(folder.native())) {
      return std::unexpected(base::Report("path contains invalid UTF-8 characters")
                                 .caused_by(base::unicode::utf8_lossy(folder.native())));
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(base::Report("could not create " + folder.string()).caused_by(ec.message()));
    const std::string base_name = export_base_name(manifest);
    return write_export(folder, base_name, export_markdown(manifest, entries), services);
  }();
  if (!written) {
    BASE_WARN(kPublishTarget, "could not publish meeting Markdown", {"error", written.error().alternate()});
    manifest.export_error = error_text(written.error());
    return;
  }
  BASE_INFO(kPublishTarget, "published meeting transcript", {"path", written->string()});
  auto digest = durable::sha256_file(*written);
  manifest.export_sha256 = digest ? std::optional(*digest) : std::nullopt;
  manifest.export_path = written->string();
}

PublishServices app_publish_services() {
  PublishServices s;
  s.output_folder = [] {
    fs::path folder = app_settings::published_values().meetings_output_folder;
    return folder.empty() ? default_meetings_dir() : folder;
  };
  s.language = []() -> base::Result<std::string> {
    std::string language = app_settings::transcription_language().language;
    BASE_TRY(transcription::models::model_for_language(language));
    return language;
  };
  s.signed_in = &check_signed_in;
  s.quitting = [] { return desktop::process_exit::QUITTING.load(std::memory_order_acquire); };
  s.your_name = [] { return app_settings::published_values().your_name; };
  return s;
}

base::Result<void> publish_transcript_markdown(const fs::path& folder, MeetingManifest& manifest,
                                               const std::string& language, const PreviewResult& preview) {
  return publish_meeting_transcript(folder, manifest, language, preview, app_publish_services());
}

base::Result<void> publish_meeting_transcript(const fs::path& folder, MeetingManifest& manifest,
                                              const std::string& language, const std::optional<PreviewResult>& preview,
                                              const PublishServices& services) {
  auto [kept_system, kept_microphone] = whole::kept_tracks(folder, manifest);
  // The cloud requests of the final transcript add to a tally of their own, on this thread.
  auto [assembled, cloud] = ::tavrin::tavrin::usage::measure([&] {
    return transcript::transcribe_meeting(folder, manifest, language, std::move(kept_system),
                                          std::move(kept_microphone), services.assembly);
  });
  if (!assembled) {
    // The assembly's failure still says which tracks kept their live text.
    return std::unexpected(std::move(assembled.error()));
  }
  const whole::WholeReport& report = assembled->report;
  const std::uint64_t live_requests = preview ? preview->live_requests : 0;
  if (live_requests > 0 || cloud.requests > 0) {
    BASE_INFO(kPublishTarget, "meeting sent to Tavrin", {"meeting", manifest.id}, {"live_requests", live_requests},
              {"live_audio_ms", preview ? preview->live_audio_ms : 0}, {"final_requests", cloud.requests},
              {"final_audio_ms", cloud.audio_ms}, {"failed", cloud.failures}, {"bytes", cloud.bytes_sent});
  }
  manifest.echo_suppressed_utterances = assembled->suppressed;
  set_incomplete(outcome_of(report), manifest);
  keep_user_title(folder, manifest);
  std::array<whole::Retained, 2> retained = assembled->report.retained;
  speakers::separate_microphone_speakers(assembled->entries, retained);
  // A track reused from an earlier publication keeps its labels and is not identified again; one
  // sent this time is, with the prints its reply carried.
  const auto track_prints = [&](std::size_t i) {
    if (report.status[i] != whole::TRACK_WHOLE || report.retained[i].state == whole::RetainedState::cleared) {
      return roster::TrackVoiceprints::not_identified();
    }
    if (retained[i].state == whole::RetainedState::present) {
      if (auto prints = roster::parse_voiceprints(retained[i].data)) return roster::TrackVoiceprints::with(std::move(*prints));
    }
    return roster::TrackVoiceprints::without_prints();
  };
  const std::optional<std::string> your_name = services.your_name ? services.your_name() : std::nullopt;
  roster::identify_speakers(folder, manifest.id, manifest.kind, assembled->entries, track_prints(0), track_prints(1),
                            your_name);
  BASE_TRY(publish::publish_transcript(folder, manifest, assembled->entries));
  edit::forget_edits(manifest.id, folder);
  export_meeting(manifest, assembled->entries, services);
  std::error_code ec;
  fs::remove(folder / "final.pending", ec);
  return {};
}

base::Result<std::optional<MeetingManifest>> finish_pending_meeting(std::string_view id) {
  const fs::path meetings = BASE_TRY(meetings_dir());
  return finish_pending_meeting_in(meetings, id, app_publish_services());
}

base::Result<std::optional<MeetingManifest>> finish_pending_meeting_in(const fs::path& meetings, std::string_view id,
                                                                      const PublishServices& services) {
  const fs::path folder = BASE_TRY(meeting_folder_in(meetings, id));
  auto lock = try_lock_meeting(folder);
  if (!lock) return std::unexpected(base::Report("could not lock " + folder.string()).caused_by(lock.error().message()));
  if (!*lock) return std::optional<MeetingManifest>{};
  std::error_code ec;
  if (!fs::exists(folder / "final.pending", ec)) return std::optional<MeetingManifest>{};
  const std::string language = services.language ? BASE_TRY(services.language()) : std::string("auto");
  if (services.signed_in) BASE_TRY(services.signed_in());
  MeetingManifest manifest = BASE_TRY(read_manifest(folder));
  BASE_INFO(kPublishTarget, "finishing the transcript of a meeting Tavrin quit while recording",
            {"meeting", manifest.id});
  auto published = publish_meeting_transcript(folder, manifest, language, std::nullopt, services);
  if (published) {
    manifest.status = MeetingStatus::complete;
    manifest.error.reset();
    BASE_TRY(write_manifest(folder, manifest));
    finished_events::publish(manifest.id);
    return std::optional(std::move(manifest));
  }
  if (services.quitting && services.quitting()) return std::unexpected(std::move(published.error()));
  manifest.status = MeetingStatus::interrupted;
  manifest.error = error_text(published.error());
  BASE_TRY(write_manifest(folder, manifest));
  fs::remove(folder / "final.pending", ec);
  return std::unexpected(std::move(published.error()));
}

}  // namespace tavrin::meeting
