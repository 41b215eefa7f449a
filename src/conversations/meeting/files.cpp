#include "meeting/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/atspi_text.hpp"

#include "base/file.hpp"
#include "base/unicode_text.hpp"
#include "meeting/notes/markdown.hpp"

namespace tavrin::meeting {

namespace fs = std::filesystem;

std::vector<std::string> pending_final_ids(fs::directory_iterator listing) {
  std::vector<std::string> ids;
  std::error_code ec;
  for (; listing != fs::directory_iterator(); listing.increment(ec)) {
    if (ec) break;
    std::error_code look;
    (void)fs::symlink_status(listing->path() / "final.pending", look);
    if (look) continue;
    std::string name = listing->path().filename().string();
    if (base::unicode::is_valid_utf8(name)) ids.push_back(std::move(name));
  }
  return ids;
}

base::Result<void> mark_final_pending(const fs::path& folder) {
  const fs::path marker = folder / "final.pending";
  auto fd = base::file::open(marker, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!fd) return std::unexpected(base::Report("could not create " + marker.string()).caused_by(fd.error().message()));
  if (::fchmod(fd->get(), 0600) != 0) return std::unexpected(base::errno_report("could not restrict " + marker.string()));
  return {};
}

std::string transcript_markdown_body(std::span<const TranscriptEntry> entries) { return notes::transcript_body(entries); }

std::optional<fs::path> export_path_candidate(const fs::path& folder, std::string_view stem, std::uint32_t n) {
  std::string name(stem);
  name += n == 1 ? std::string(".md") : " (" + std::to_string(n) + ").md";
  fs::path path = folder / name;
  std::error_code ec;
  (void)fs::symlink_status(path, ec);
  if (ec) return path;
  return std::nullopt;
}

std::string file_name_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = base::unicode::decode_first(text.substr(at));
    const char32_t c = decoded.valid ? decoded.c : 0xFFFD;
    if (decoded.valid && (c < 0x20 || (c >= 0x7F && c <= 0x9F))) {
      out += ' ';
    } else if (c < 0x80 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos) {
      out += '-';
    } else {
      out.append(text.substr(at, decoded.length));
    }
    at += decoded.length;
  }
  return out;
}

namespace {
std::optional<TrackText> text_of(TrackOrigin origin) {
  switch (origin) {
    case TrackOrigin::whole: return TrackText::whole;
    case TrackOrigin::live: return TrackText::live;
    case TrackOrigin::none: break;
  }
  return std::nullopt;
}
}  // namespace

void set_incomplete(const WholeOutcome& outcome, MeetingManifest& manifest) {
  manifest.system.text = text_of(outcome.system);
  manifest.microphone.text = text_of(outcome.microphone);
  if (outcome.system != TrackOrigin::live && outcome.microphone != TrackOrigin::live) {
    manifest.incomplete.reset();
    return;
  }
  if (outcome.messages.empty()) {
    manifest.incomplete = "Tavrin stopped taking requests.";
    return;
  }
  std::string joined;
  for (std::size_t i = 0; i < outcome.messages.size(); ++i) joined += (i ? "\n" : "") + outcome.messages[i];
  manifest.incomplete = std::move(joined);
}

std::vector<std::string_view> non_blank_names(std::span<const std::string> names) {
  std::vector<std::string_view> out;
  for (const std::string& name : names) {
    const std::string_view trimmed = base::unicode::trim(name);
    if (!trimmed.empty()) out.push_back(trimmed);
  }
  return out;
}

std::optional<std::string> non_blank_title(std::optional<std::string> title) {
  if (title && base::unicode::trim(*title).empty()) return std::nullopt;
  return title;
}

std::vector<std::string> accessible_windows(std::int32_t pid, std::size_t start) {
  return platform::atspi::accessible_windows(pid, start);
}

}  // namespace tavrin::meeting
