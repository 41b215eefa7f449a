#include "meeting/manifest.hpp"

#include <chrono>

#include "base/json_record.hpp"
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
  // The writer that cannot fail: an error text may carry bytes that are not UTF-8.
  auto written = durable::write_atomic(folder / "manifest.json", base::json::to_text(out) + "\n");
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

const base::json::Record<Chapter>& json_record(base::json::For<Chapter>) {
  using base::json::field;
  static const auto record =
      base::json::record<Chapter>("Chapter", field("title", &Chapter::title), field("start_ms", &Chapter::start_ms));
  return record;
}

const base::json::Record<MeetingManifest>& json_record(base::json::For<MeetingManifest>) {
  using base::json::field;
  using M = MeetingManifest;
  static const auto record = base::json::record<M>(
      "MeetingManifest", field("id", &M::id).required(), field("status", &M::status),
      field("created_at_ms", &M::created_at_ms), field("ended_at_ms", &M::ended_at_ms).skip_if_none(),
      field("duration_ms", &M::duration_ms).skip_if_none(), field("error", &M::error).skip_if_none(),
      field("title", &M::title).skip_if_none(), field("provisional_title", &M::provisional_title).skip_if_none(),
      field("chapters", &M::chapters));
  return record;
}

}  // namespace tavrin::meeting
