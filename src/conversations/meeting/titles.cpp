#include "meeting/titles.hpp"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "base/wall_clock.hpp"
#include "desktop/i18n.hpp"
#include "durable/durable.hpp"
#include "labs/labs.hpp"
#include "meeting/notes/chapter_text.hpp"
#include "meeting/notes/markdown.hpp"

namespace tavrin::meeting {

namespace fs = std::filesystem;
namespace i18n = desktop::i18n;

namespace {

std::tm local_time(std::uint64_t unix_ms) {
  const auto seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) local = std::tm{};
  return local;
}

std::string title_with_clock(const std::optional<std::string>& app, std::string_view clock, bool translated) {
  if (!app) {
    return translated ? i18n::translate_with("Meeting — {}", clock) : "Meeting — " + std::string(clock);
  }
  if (!translated) return *app + " call — " + std::string(clock);
  return i18n::translate_named("{app} call — {clock}", {{"app", i18n::translate(*app)}, {"clock", clock}});
}

std::string trimmed(std::string_view text) { return std::string(base::unicode::trim(text)); }

}  // namespace

std::string clock_label_12h(std::uint64_t unix_ms) {
  const std::tm local = local_time(unix_ms);
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  char out[32];
  std::snprintf(out, sizeof out, "%d:%02d %s", hour, local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
  return out;
}

std::string clock_label(std::uint64_t unix_ms) {
  if (i18n::UI_LANGUAGE.load() == i18n::UiLanguage::english) return clock_label_12h(unix_ms);
  const std::tm local = local_time(unix_ms);
  char out[32];
  std::snprintf(out, sizeof out, "%02d:%02d", local.tm_hour, local.tm_min);
  return out;
}

std::string default_title(const std::optional<std::string>& app, std::uint64_t created_at_ms) {
  return title_with_clock(app, clock_label(created_at_ms), true);
}

std::string normalize_words(std::string_view text) {
  std::string out;
  for (const auto word : base::unicode::split_white_space(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

TitleSource MeetingManifest::title_source() const {
  if (stored_title_source) return *stored_title_source;
  return title == title_with_clock(app, clock_label_12h(created_at_ms), false) ? TitleSource::default_title
                                                                                : TitleSource::user;
}

std::string MeetingManifest::display_title() const {
  const TitleSource source = title_source();
  std::string shown = title;
  if (source == TitleSource::default_title) {
    if (notes && !base::unicode::trim(notes->title).empty()) {
      shown = trimmed(notes->title);
    } else if (provisional_title && !base::unicode::trim(*provisional_title).empty()) {
      shown = trimmed(*provisional_title);
    }
  }
  if (chapters.empty() || source == TitleSource::user) return shown;
  std::optional<std::uint64_t> elapsed = duration_ms;
  if (!elapsed && (status == MeetingStatus::starting || status == MeetingStatus::recording)) {
    const std::uint64_t now = base::unix_time_ms();
    elapsed = now > created_at_ms ? now - created_at_ms : 0;
  }
  return notes::topic_title(shown, chapters, elapsed);
}

base::Result<MeetingManifest> retitle_meeting_in(const fs::path& meetings, std::string_view id,
                                                 std::string_view title) {
  const fs::path folder = BASE_TRY(meeting_folder_in(meetings, id));
  const std::string normalized = normalize_words(title);
  if (normalized.empty()) return std::unexpected(base::Report(std::string(i18n::translate("The title is empty"))));
  MeetingManifest manifest = BASE_TRY(read_manifest(folder));
  const std::string old_shown = manifest.display_title();
  const bool had_source = manifest.stored_title_source.has_value();
  manifest.title = normalized;
  if (had_source || !manifest.chapters.empty() || labs::live_chapters_enabled()) {
    manifest.stored_title_source = TitleSource::user;
  }
  const std::string new_shown = manifest.display_title();
  std::optional<base::Report> heading_error;
  if (new_shown != old_shown && manifest.export_path) {
    std::error_code ec;
    if (fs::exists(*manifest.export_path, ec)) {
      if (auto done = notes::retitle_markdown(*manifest.export_path, manifest.export_sha256, old_shown, new_shown);
          !done) {
        BASE_WARN("tavrin::meeting", "could not retitle meeting Markdown", {"error", done.error().alternate()},
                  {"meeting", folder.filename().string()});
        heading_error = done.error();
      }
    }
  }
  BASE_TRY(write_manifest(folder, manifest));
  if (heading_error) {
    return std::unexpected(base::Report(std::string(i18n::translate("Renamed, but the Markdown heading was not updated")))
                               .caused_by(heading_error->alternate()));
  }
  return manifest;
}

base::Result<MeetingManifest> retitle_meeting(std::string_view id, std::string_view title) {
  if (!is_valid_meeting_id(id)) return std::unexpected(no_meeting(id));
  const fs::path meetings = BASE_TRY(meetings_dir());
  return retitle_meeting_in(meetings, id, title);
}

}  // namespace tavrin::meeting
