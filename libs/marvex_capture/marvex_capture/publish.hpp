#pragma once
// Publishing a bundle's manifest "marvex.json": the last write into a bundle folder.

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/report.hpp"

namespace marvex_capture::model {
struct MarvexBundle;
struct Keyframe;
struct RgbaFrame;
}  // namespace marvex_capture::model

namespace marvex_capture::capture {

// Writes `bundle` as the folder's "marvex.json" (indented, no final line feed, 0600) so that a
// reader, and a power cut, sees either no manifest, the previous one or the whole new one.
// Fails with the writer's error, "could not write <folder>/.marvex.json.tmp" for the steps before
// the rename, or "could not publish marvex.json" when the rename fails; the temporary file is
// removed on failure.
// Writes a bundle's pictures and summary before its manifest: "frames/", every key frame's PNG at
// its file name (one encoding thread per frame while this thread encodes the contact sheet), the
// contact sheet at the record's contactSheet name and "summary.md", all 0600, the folder 0700.
// Fails with "could not create <folder>" over the system error when "frames" cannot be made,
// "PNG encoding worker panicked" for a worker that failed unhandled, or the first write's error;
// every worker has finished when it returns.
base::Result<void> write_bundle_files(const std::filesystem::path& folder, const model::MarvexBundle& bundle,
                                      std::span<const std::pair<model::Keyframe, model::RgbaFrame>> pairs,
                                      const model::RgbaFrame& contact_sheet, std::string_view summary);
// The same with another encoder and writer of one picture, for tests.
using PngSaver = std::function<base::Result<void>(const model::RgbaFrame&, const std::filesystem::path&)>;
base::Result<void> write_bundle_files_with(const std::filesystem::path& folder, const model::MarvexBundle& bundle,
                                           std::span<const std::pair<model::Keyframe, model::RgbaFrame>> pairs,
                                           const model::RgbaFrame& contact_sheet, std::string_view summary,
                                           const PngSaver& save);

// PNG bytes encoded earlier, under their file names in the bundle folder.
struct PreparedPng {
  std::string file;
  std::string png;
};
// The prepared form: the same files from bytes already encoded, written in order (contact sheet,
// key frames, summary) on this thread, stopping at the first error.
base::Result<void> write_prepared_files(const std::filesystem::path& folder, const model::MarvexBundle& bundle,
                                        std::string_view contact_sheet_png, std::span<const PreparedPng> frames,
                                        std::string_view summary);

base::Result<void> publish_manifest(const std::filesystem::path& folder, const model::MarvexBundle& bundle);

}  // namespace marvex_capture::capture
