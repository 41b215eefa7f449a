#include "capture_host/listing.hpp"

#include <algorithm>

#include "base/unicode_text.hpp"
#include "capture_host/recovery.hpp"
#include "marvex_capture/bundle.hpp"

namespace tavrin::capture_host {
namespace {

std::string mode_name(marvex_capture::model::CaptureMode mode) {
  using marvex_capture::model::CaptureMode;
  switch (mode) {
    case CaptureMode::window: return "window";
    case CaptureMode::region: return "area";
    case CaptureMode::device: return "iphone";
    case CaptureMode::display: break;
  }
  return "screen";
}

std::optional<std::string> interrupted_reason(const marvex_capture::model::MarvexBundle& manifest) {
  const auto found = manifest.context.find(kInterruptedKey);
  if (found == manifest.context.end()) return std::nullopt;
  return found->second;
}

CaptureSummary summary_of(const std::filesystem::path& bundle, const marvex_capture::model::MarvexBundle& manifest) {
  return CaptureSummary{.id = base::unicode::utf8_lossy(bundle.filename().native()),
                        .bundle = bundle,
                        .created_at_ms = manifest.created_at_ms,
                        .duration_ms = manifest.duration_ms,
                        .mode = mode_name(manifest.target.mode),
                        .app = manifest.target.app,
                        .words = manifest.transcript.words.size(),
                        .interrupted = interrupted_reason(manifest)};
}

std::optional<std::filesystem::path> named_file(const std::filesystem::path& bundle, const std::optional<std::string>& name) {
  if (!name || name->empty()) return std::nullopt;
  return marvex_capture::bundle::file_in(bundle, *name);
}

}  // namespace

std::expected<std::vector<CaptureSummary>, CodedError> list_captures(const std::filesystem::path& folder,
                                                                     std::optional<std::uint64_t> limit) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error == std::errc::no_such_file_or_directory) return std::vector<CaptureSummary>{};
  if (error) return std::unexpected(CodedError{"internal", "couldn't read " + folder.string() + ": " + error.message()});
  std::vector<CaptureSummary> out;
  for (std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const auto& path = it->path();
    std::error_code ignored;
    if (path.extension() != ".marvex" || !std::filesystem::is_directory(path, ignored)) continue;
    auto loaded = marvex_capture::bundle::load_bundle_in(folder, path);
    if (!loaded) continue;  // still being written, or not a capture
    out.push_back(summary_of(path, loaded->second));
  }
  std::ranges::stable_sort(out, std::ranges::greater{}, &CaptureSummary::created_at_ms);
  out.resize(std::min<std::size_t>(out.size(), limit.value_or(kDefaultListLimit)));
  return out;
}

std::expected<CaptureDetail, CodedError> capture_detail(const std::filesystem::path& folder, const std::string& id) {
  auto bundle = marvex_capture::bundle::resolve_bundle_dir_in(folder, id);
  if (!bundle) return std::unexpected(CodedError{"not-found", bundle.error().message()});
  auto loaded = marvex_capture::bundle::load_bundle_in(folder, *bundle);
  if (!loaded) return std::unexpected(CodedError{"not-found", bundle->string() + " has no readable marvex.json yet"});
  const auto& manifest = loaded->second;
  CaptureDetail detail;
  detail.summary = summary_of(*bundle, manifest);
  detail.window_title = manifest.target.window_title;
  detail.transcript = manifest.transcript.text;
  detail.note = manifest.note;
  if (manifest.transcript.missing) detail.missing_transcript = manifest.transcript.missing->reason;
  detail.marks = manifest.marks.size();
  detail.keyframes = manifest.keyframes.size();
  detail.video = named_file(*bundle, manifest.video);
  detail.audio = named_file(*bundle, manifest.audio);
  detail.contact_sheet = named_file(*bundle, manifest.contact_sheet);
  return detail;
}

std::vector<std::filesystem::path> paths_except(const std::vector<ListedEntry>& entries,
                                                const std::optional<std::filesystem::path>& excluded) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : entries) {
    // Path equality compares the components, so "a//b" and "a/b" are one path.
    if (entry.hidden || (excluded && entry.path == *excluded)) continue;
    paths.push_back(entry.path);
  }
  return paths;
}

}  // namespace tavrin::capture_host
