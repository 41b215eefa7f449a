#pragma once
// The written captures in the captures folder, newest first, and one capture looked up by id.
// Both read the folder directly and need no running host.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "capture_host/coded_error.hpp"

namespace tavrin::capture_host {

struct CaptureSummary {
  std::string id;  // the folder's own name, invalid UTF-8 replaced
  std::filesystem::path bundle;
  std::uint64_t created_at_ms = 0;
  std::uint64_t duration_ms = 0;
  std::string mode;  // "screen", "window", "area" or "iphone"
  std::optional<std::string> app;
  std::uint64_t words = 0;
  std::optional<std::string> interrupted;  // why the capture was rebuilt after the app died
  friend bool operator==(const CaptureSummary&, const CaptureSummary&) = default;
};

struct CaptureDetail {
  CaptureSummary summary;
  std::optional<std::string> window_title;
  std::string transcript;
  std::optional<std::string> note;
  std::optional<std::string> missing_transcript;
  std::uint64_t marks = 0;
  std::uint64_t keyframes = 0;
  std::optional<std::filesystem::path> video;
  std::optional<std::filesystem::path> audio;
  std::optional<std::filesystem::path> contact_sheet;
};

inline constexpr std::size_t kDefaultListLimit = 20;

std::expected<std::vector<CaptureSummary>, CodedError> list_captures(const std::filesystem::path& folder,
                                                                     std::optional<std::uint64_t> limit);
std::expected<CaptureDetail, CodedError> capture_detail(const std::filesystem::path& folder, const std::string& id);

// An entry of a listed folder: its path and whether it is hidden.
struct ListedEntry {
  std::filesystem::path path;
  bool hidden = false;
};

// The paths of the entries that are not hidden and, with `excluded`, not that path (compared
// component by component).
std::vector<std::filesystem::path> paths_except(const std::vector<ListedEntry>& entries,
                                                const std::optional<std::filesystem::path>& excluded);

}  // namespace tavrin::capture_host
