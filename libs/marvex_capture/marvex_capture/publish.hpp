#pragma once
// Publishing a bundle's manifest "marvex.json": the last write into a bundle folder.

#include <filesystem>

#include "base/report.hpp"

namespace marvex_capture::model {
struct MarvexBundle;
}

namespace marvex_capture::capture {

// Writes `bundle` as the folder's "marvex.json" (indented, no final line feed, 0600) so that a
// reader, and a power cut, sees either no manifest, the previous one or the whole new one.
// Fails with the writer's error, "could not write <folder>/.marvex.json.tmp" for the steps before
// the rename, or "could not publish marvex.json" when the rename fails; the temporary file is
// removed on failure.
base::Result<void> publish_manifest(const std::filesystem::path& folder, const model::MarvexBundle& bundle);

}  // namespace marvex_capture::capture
