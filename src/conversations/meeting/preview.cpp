#include "meeting/preview.hpp"

#include "base/log.hpp"

namespace tavrin::meeting::preview {

void record_chapters(const std::filesystem::path& folder, MeetingManifest& manifest, std::vector<Chapter> chapters,
                     Listener* listener) {
  keep_user_title(folder, manifest);
  const std::string shown = manifest.display_title();
  manifest.chapters = std::move(chapters);
  if (auto written = write_manifest(folder, manifest); !written) {
    BASE_WARN("tavrin::meeting::preview", "could not record meeting chapters", {"error", written.error().alternate()},
              {"meeting", manifest.id});
    return;
  }
  if (!listener) return;
  (void)listener->try_send(Chapters{manifest.chapters});
  if (auto now_shown = manifest.display_title(); now_shown != shown) (void)listener->try_send(DisplayTitle{std::move(now_shown)});
}

std::vector<TurnRange> turn_ranges(const std::vector<TranscriptEntry>& entries) {
  constexpr std::uint64_t kJoinGapMs = 3000;
  std::vector<TurnRange> ranges;
  std::uint64_t turn_end = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TranscriptEntry& entry = entries[i];
    if (!ranges.empty()) {
      const TranscriptEntry& head = entries[ranges.back().first];
      const bool joins = entry.source == head.source && entry.speaker == head.speaker && entry.name == head.name &&
                         (entry.start_ms <= turn_end || entry.start_ms - turn_end <= kJoinGapMs);
      if (joins) {
        ranges.back().end = i + 1;
        turn_end = std::max(turn_end, entry.end_ms);
        continue;
      }
    }
    ranges.push_back({i, i + 1});
    turn_end = entry.end_ms;
  }
  return ranges;
}

void apply_worker_results(const WorkerHandles& handles, const std::filesystem::path& folder,
                          MeetingManifest& manifest, Listener* listener) {
  if (handles.title) {
    if (auto title = handles.title->take()) {
      keep_user_title(folder, manifest);
      manifest.provisional_title = std::move(*title);
      if (auto written = write_manifest(folder, manifest); !written) {
        BASE_WARN("tavrin::meeting::preview", "could not record provisional meeting title",
                  {"error", written.error().alternate()}, {"meeting", manifest.id});
      } else if (listener) {
        (void)listener->try_send(DisplayTitle{manifest.display_title()});
      }
    }
  }
  if (handles.chapters) {
    std::optional<std::vector<Chapter>> chapters;
    {
      std::lock_guard lock(handles.chapters->mutex);
      if (std::exchange(handles.chapters->state.changed, false)) chapters = handles.chapters->state.chapters;
    }
    if (chapters) record_chapters(folder, manifest, std::move(*chapters), listener);
  }
}

}  // namespace tavrin::meeting::preview
