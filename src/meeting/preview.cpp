#include "meeting/preview.hpp"

#include "base/log.hpp"

namespace tavrin::meeting::preview {

void record_chapters(const std::filesystem::path& folder, MeetingManifest& manifest, std::vector<Chapter> chapters,
                     Listener* listener) {
  manifest.chapters = std::move(chapters);
  if (auto written = write_manifest(folder, manifest); !written) {
    BASE_WARN("tavrin::meeting::preview", "could not record live chapters", {"error", written.error().alternate()},
              {"meeting", manifest.id});
    return;
  }
  if (listener) (void)listener->try_send(Chapters{manifest.chapters});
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
      if (std::exchange(handles.chapters->changed, false)) chapters = handles.chapters->chapters;
    }
    if (chapters) record_chapters(folder, manifest, std::move(*chapters), listener);
  }
}

}  // namespace tavrin::meeting::preview
