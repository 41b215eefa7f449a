#include "marvex_capture/bundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/file.hpp"
#include "base/json.hpp"

namespace marvex_capture::bundle {

namespace fs = std::filesystem;

namespace {

bool has_bundle_extension(const fs::path& path) { return path.extension() == ".marvex"; }

// The path's components, without the empty one a trailing separator leaves.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> out;
  for (const fs::path& part : path) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

std::uint64_t to_ms(std::int64_t seconds, std::uint32_t nanoseconds) {
  if (seconds < 0) return 0;
  return static_cast<std::uint64_t>(seconds) * 1000 + nanoseconds / 1'000'000;
}

// The entry's own birth time, else its modification time (links not followed); 0 when neither.
std::uint64_t folder_time_ms(const fs::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0) return 0;
  if (info.stx_mask & STATX_BTIME) return to_ms(info.stx_btime.tv_sec, info.stx_btime.tv_nsec);
  if (info.stx_mask & STATX_MTIME) return to_ms(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
  return 0;
}

std::optional<std::uint64_t> manifest_time_ms(const fs::path& folder) {
  auto text = base::file::read_file(folder / "marvex.json");
  if (!text) return std::nullopt;
  auto record = base::json::read_text<model::MarvexBundle>(*text);
  if (!record) return std::nullopt;
  return record->created_at_ms;
}

}  // namespace

fs::path plain_path(fs::path path) {
  const std::string& text = path.native();
  if (text.size() >= 6 && text.compare(0, 4, "\\\\?\\") == 0 && text[5] == ':') return fs::path(text.substr(4));
  return path;
}

base::Result<fs::path> newest_bundle(const fs::path& captures) {
  std::error_code error;
  fs::directory_iterator it(captures, error);
  if (error) return std::unexpected(base::Report("Could not read " + captures.string()).caused_by(error.message()));
  std::vector<std::pair<std::uint64_t, fs::path>> found;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return std::unexpected(base::Report(error));
    const fs::path& path = it->path();
    std::error_code kind_error;
    if (!has_bundle_extension(path) || !fs::is_directory(path, kind_error)) continue;
    found.emplace_back(manifest_time_ms(path).value_or(folder_time_ms(path)), path);
  }
  if (error) return std::unexpected(base::Report(error));
  if (found.empty()) return std::unexpected(base::Report("No .marvex captures found"));
  const auto newest = std::max_element(found.begin(), found.end());
  fs::path canonical = fs::canonical(newest->second, error);
  if (error) return std::unexpected(base::Report(error));
  return plain_path(std::move(canonical));
}

base::Result<fs::path> resolve_bundle_dir_in(const std::optional<fs::path>& captures, const fs::path& reference) {
  const auto parts = components(reference);
  if (parts.size() == 1 && parts[0] == "latest") {
    if (!captures) return std::unexpected(base::Report("No captures folder"));
    return newest_bundle(*captures);
  }

  fs::path path;
  for (const fs::path& part : parts) path /= part;
  if (!parts.empty() && parts.back() == "marvex.json") {
    // A path whose last component is a name always has a parent ("" for the bare name), so the
    // manifest's folder is never missing here.
    path = path.parent_path();
    if (path.empty()) path = ".";
  }
  std::error_code error;
  if (!fs::exists(path, error) && captures && components(path).size() == 1) {
    path = *captures / path;
    if (!path.has_extension()) path.replace_extension("marvex");
  }
  if (!fs::is_directory(path, error)) {
    return std::unexpected(base::Report("Bundle directory not found: " + path.string()));
  }
  fs::path canonical = fs::canonical(path, error);
  if (error) return std::unexpected(base::Report("Could not resolve " + path.string()).caused_by(error.message()));
  canonical = plain_path(std::move(canonical));
  if (!has_bundle_extension(canonical)) {
    return std::unexpected(base::Report("Expected a .marvex directory: " + canonical.string()));
  }
  return canonical;
}

base::Result<std::pair<fs::path, model::MarvexBundle>> load_bundle_in(const std::optional<fs::path>& captures,
                                                                      const fs::path& reference) {
  fs::path folder = BASE_TRY(resolve_bundle_dir_in(captures, reference));
  const fs::path manifest = folder / "marvex.json";
  auto text = base::file::read_file(manifest);
  if (!text) {
    return std::unexpected(base::Report("Could not read " + manifest.string()).caused_by(text.error().code().message()));
  }
  auto record = base::json::read_text<model::MarvexBundle>(*text);
  if (!record) {
    return std::unexpected(base::Report("Invalid bundle manifest: " + manifest.string()).caused_by(record.error().text()));
  }
  return std::pair{std::move(folder), std::move(*record)};
}

std::optional<fs::path> file_in(const fs::path& folder, std::string_view name) {
  const fs::path relative(name);
  if (relative.is_absolute() || relative.has_root_path()) return std::nullopt;
  for (const fs::path& part : relative) {
    if (part == "..") return std::nullopt;
  }
  return folder / relative;
}

}  // namespace marvex_capture::bundle
