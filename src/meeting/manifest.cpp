#include "meeting/manifest.hpp"

#include <chrono>

#include "base/log.hpp"
#include "base/wall_clock.hpp"
#include "durable/durable.hpp"

namespace tavrin::meeting {

namespace fs = std::filesystem;

std::string MeetingManifest::display_title() const {
  if (title && !title->empty()) return *title;
  if (provisional_title && !provisional_title->empty()) return *provisional_title;
  return "Meeting";
}

base::Result<MeetingManifest> read_manifest(const fs::path& folder) {
  const auto path = folder / "manifest.json";
  auto text = durable::read_file(path);
  if (!text) return std::unexpected(base::Report(text.error()));
  auto manifest = base::json::read_text<MeetingManifest>(*text);
  if (!manifest) {
    return std::unexpected(base::Report("could not read " + path.string()).caused_by(manifest.error().message()));
  }
  if (auto value = base::json::parse(*text); value && value->is_object()) manifest->stored = std::move(*value);
  return std::move(*manifest);
}

base::Result<void> write_manifest(const fs::path& folder, const MeetingManifest& manifest) {
  auto known = base::json::write_value(manifest);
  if (!known) return std::unexpected(base::Report("could not write the meeting manifest").caused_by(known.error().message()));
  base::json::Value out = manifest.stored.is_object() ? manifest.stored : base::json::Value::object();
  // Optional members this record left out are gone from the record too.
  for (const char* key : {"ended_at_ms", "duration_ms", "error", "title", "provisional_title"}) out.erase(key);
  for (auto& [key, value] : known->items()) out[key] = value;
  auto written = durable::write_atomic(folder / "manifest.json", out.dump(2) + "\n");
  if (!written) return std::unexpected(base::Report(written.error()));
  return {};
}

void keep_user_title(const fs::path& folder, MeetingManifest& manifest) {
  if (const auto stored = read_manifest(folder); stored && stored->title) manifest.title = stored->title;
}

void persist_failure(const fs::path& folder, const base::Report& error) {
  auto log = [&](const base::Report& persist_error) {
    BASE_ERROR("tavrin::meeting", "could not persist meeting failure", {"persist_error", persist_error.alternate()},
               {"error", error.message()});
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

}  // namespace tavrin::meeting
