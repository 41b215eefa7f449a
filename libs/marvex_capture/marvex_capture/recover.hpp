#pragma once
// The recovery record "unfinished.json" that keeps an interrupted capture recognisable while it
// is being finished, and the test whether a bundle folder still owes a recovery.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "marvex_capture/model.hpp"

namespace marvex_capture::recover {

// Written compact, every key always present ("video" and "note" null when absent).
struct UnfinishedCapture {
  model::TargetInfo target;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> video;
  std::uint64_t video_offset_ms = 0;
  std::vector<model::Stroke> strokes;
  std::vector<model::InteractionEvent> events;
  std::optional<std::string> note;
  std::vector<model::WindowSnapshot> windows;
  std::vector<model::CursorSample> cursor;
  friend bool operator==(const UnfinishedCapture&, const UnfinishedCapture&) = default;
};
const model::json::Record<UnfinishedCapture>& json_record(model::json::For<UnfinishedCapture>);

// Replaces the folder's "unfinished.json" (a plain write). A failure goes to the log sink as
// "recover: could not write unfinished.json: ..." and is otherwise swallowed.
void write(const std::filesystem::path& folder, const UnfinishedCapture& record);

// Removes "unfinished.json" and the ".recovering" marker; any failure is ignored.
void finished(const std::filesystem::path& folder);

// True when the folder holds the material of a capture that was never finished and no recovery
// is under way. Never fails: an unreadable entry counts as absent.
bool owed(const std::filesystem::path& folder);

}  // namespace marvex_capture::recover
