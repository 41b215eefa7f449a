#include "marvex_capture/recover.hpp"

#include <fcntl.h>

#include "base/file.hpp"
#include "base/json.hpp"
#include "base/json_record.hpp"
#include "marvex_capture/log.hpp"

namespace marvex_capture::recover {

namespace fs = std::filesystem;

const model::json::Record<UnfinishedCapture>& json_record(model::json::For<UnfinishedCapture>) {
  using base::json::field;
  static const auto record = base::json::record<UnfinishedCapture>(
      "UnfinishedCapture", field("target", &UnfinishedCapture::target).required(),
      field("durationMs", &UnfinishedCapture::duration_ms).required(),
      field("video", &UnfinishedCapture::video), field("videoOffsetMs", &UnfinishedCapture::video_offset_ms),
      field("strokes", &UnfinishedCapture::strokes).required(),
      field("events", &UnfinishedCapture::events).required(), field("note", &UnfinishedCapture::note),
      field("windows", &UnfinishedCapture::windows).required(),
      field("cursor", &UnfinishedCapture::cursor).required());
  return record;
}

namespace {

base::Result<void> write_record(const fs::path& path, const UnfinishedCapture& record) {
  auto text = base::json::write_text(record, base::json::Style::compact);
  if (!text) return std::unexpected(base::Report(text.error()));
  auto fd = base::file::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0666);
  if (!fd) return std::unexpected(base::Report(fd.error().code()));
  if (auto written = base::file::write_all(fd->get(), *text); !written) {
    return std::unexpected(base::Report(written.error().code()));
  }
  if (const auto closed = fd->close()) return std::unexpected(base::Report(closed));
  return {};
}

bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

void write(const fs::path& folder, const UnfinishedCapture& record) {
  if (auto done = write_record(folder / "unfinished.json", record); !done) {
    log::emit("recover: could not write unfinished.json: " + done.error().alternate());
  }
}

void finished(const fs::path& folder) {
  std::error_code ignored;
  fs::remove(folder / "unfinished.json", ignored);
  fs::remove(folder / ".recovering", ignored);
}

bool owed(const fs::path& folder) {
  if (present(folder / ".recovering")) return false;
  if (!is_file(folder / "unfinished.json")) {
    // A capture that died before its record was written still has both media files.
    const bool bare_media = is_file(folder / "recording.mp4") && is_file(folder / "audio.wav") &&
                            !present(folder / "unfinished.json") && !present(folder / "timeline.json");
    if (!bare_media) return false;
  }
  auto text = base::file::read_file(folder / "marvex.json");
  if (!text) return true;
  auto value = base::json::parse(*text);
  return !(value && value->is_object());
}

}  // namespace marvex_capture::recover
