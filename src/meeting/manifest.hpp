#pragma once
// A meeting's "manifest.json", as far as the status hooks read and set it. Members this record
// does not name are kept as they were read and written back unchanged, so the storage's other
// fields survive every write made here.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/report.hpp"

namespace tavrin::meeting {

enum class MeetingStatus : std::uint8_t { starting, recording, transcribing, complete, interrupted, failed };
constexpr auto json_words(base::json::For<MeetingStatus>) {
  return base::json::words<MeetingStatus>("MeetingStatus", "starting", "recording", "transcribing", "complete",
                                          "interrupted", "failed");
}

struct Chapter {
  std::string title;
  std::uint64_t start_ms = 0;
  friend bool operator==(const Chapter&, const Chapter&) = default;
};
const base::json::Record<Chapter>& json_record(base::json::For<Chapter>);

struct MeetingManifest {
  std::string id;
  MeetingStatus status = MeetingStatus::starting;
  std::uint64_t created_at_ms = 0;
  std::optional<std::uint64_t> ended_at_ms;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> error;
  std::optional<std::string> title;  // the user's own title
  std::optional<std::string> provisional_title;
  std::vector<Chapter> chapters;
  base::json::Value stored = base::json::Value::object();  // every member as read

  // The user's title, else the provisional one, else "Meeting".
  std::string display_title() const;
};
const base::json::Record<MeetingManifest>& json_record(base::json::For<MeetingManifest>);

base::Result<MeetingManifest> read_manifest(const std::filesystem::path& folder);
// Writes the manifest atomically, with the members it does not name as they were read.
base::Result<void> write_manifest(const std::filesystem::path& folder, const MeetingManifest& manifest);
// Takes into `manifest` a title the user set in the stored manifest since it was read.
void keep_user_title(const std::filesystem::path& folder, MeetingManifest& manifest);

// Marks the meeting in `folder` as failed with `error`'s message, unless it is complete already;
// fills in the end and the duration when they are missing. Failures are logged.
void persist_failure(const std::filesystem::path& folder, const base::Report& error);

}  // namespace tavrin::meeting
