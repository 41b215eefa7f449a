#include "meeting/notes/markdown.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "base/file.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "durable/durable.hpp"

namespace tavrin::meeting::notes {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLegacyOpen = "<!-- notes -->";
constexpr std::string_view kLegacyClose = "<!-- /notes -->";
constexpr std::string_view kTranscriptHeading = "## Transcript";
constexpr std::string_view kDetailsTail = "the transcript below has the details.";

// The file's lines, each with its own ending (none for a last line without one).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::size_t size = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, size));
    text.remove_prefix(size);
  }
  return lines;
}

// The pieces between line feeds, an empty one after a final line feed included.
std::vector<std::string_view> split_at_line_feeds(std::string_view text) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto end = text.find('\n');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return out;
    text.remove_prefix(end + 1);
  }
}

// A line as it is compared: without its trailing carriage returns and line feeds.
std::string_view bare(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::string attribution(const std::optional<NotesWriter>& writer) {
  const std::string tail(kDetailsTail);
  if (!writer) return "The transcript below has the details.";
  return std::visit(
      [&](const auto& w) -> std::string {
        using W = std::decay_t<decltype(w)>;
        if constexpr (std::is_same_v<W, writer::AppleIntelligence>) {
          // The desktop's on-device model, named as a Linux user knows it.
          return "Written on this computer by the on-device model; " + tail;
        } else if constexpr (std::is_same_v<W, writer::RozoDedu>) {
          return w.model ? "Written by " + *w.model + " through RozoDedu; " + tail
                         : "Written by RozoDedu's default model; " + tail;
        } else if constexpr (std::is_same_v<W, writer::Agent>) {
          return "Written by " + base::unicode::escape_controls(w.name) +
                 (w.model ? " (" + base::unicode::escape_controls(*w.model) + ")" : std::string()) + "; " + tail;
        } else {
          return "Written by Tavrin; " + tail;
        }
      },
      static_cast<const NotesWriter::variant&>(*writer));
}

bool is_heading(std::string_view line) {
  const auto hashes = line.find_first_not_of('#');
  return hashes != 0 && hashes != std::string_view::npos && line[hashes] == ' ';
}

// The first "# " line retitled when it reads the old title; the other lines as they are.
void retitle_lines(std::vector<std::string>& lines, std::string_view old_title, std::string_view new_title) {
  for (std::string& line : lines) {
    if (!line.starts_with("# ")) continue;
    // The heading holds the title with its control characters escaped, as the export writes it.
    if (base::unicode::trim(bare(line).substr(2)) == base::unicode::escape_controls(base::unicode::trim(old_title))) {
      line = "# " + base::unicode::escape_controls(base::unicode::trim(new_title)) + "\n";
    }
    return;
  }
}

base::Result<std::string> read_markdown(const fs::path& path) {
  auto text = base::file::read_file(path);
  if (!text) return std::unexpected(base::Report("could not read " + path.string()).caused_by(text.error().message()));
  return std::move(*text);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line;
  return out;
}

std::vector<std::string> owned_lines(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string_view line : lines_of(text)) out.emplace_back(line);
  return out;
}

}  // namespace

// ---- Blocks ------------------------------------------------------------------------------------

std::string turn_header(const TranscriptEntry& turn, const SpeakerLabels& labels) {
  return "**" + labels(turn) + "** \u00B7 " + elapsed_label(turn.start_ms);
}

std::string turn_paragraph(const TranscriptEntry& turn, const SpeakerLabels& labels) {
  return turn_header(turn, labels) + "\n" + std::string(base::unicode::trim(turn.text)) + "\n\n";
}

std::string transcript_body(std::span<const TranscriptEntry> entries) {
  const auto turns = transcript::merge_turns(entries);
  if (turns.empty()) return "_No speech was transcribed._\n";
  const SpeakerLabels labels(entries);
  std::string out;
  for (const TranscriptEntry& turn : turns) out += turn_paragraph(turn, labels);
  return out;
}

std::string chapter_block(std::string_view label, const TranscriptEntry& line) {
  return "**" + std::string(label) + "** \u00B7 " + elapsed_label(line.start_ms) + "\n" +
         std::string(base::unicode::trim(line.text));
}

std::vector<ChapterSectionText> chapter_sections(std::span<const Chapter> chapters,
                                                 std::span<const TranscriptEntry> lines,
                                                 const std::function<std::string(const TranscriptEntry&)>& label) {
  std::vector<ChapterSectionText> out;
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    const Chapter& c = chapters[i];
    std::string blocks;
    for (const TranscriptEntry& line : lines) {
      if (line.start_ms < c.start_ms || (i + 1 < chapters.size() && line.start_ms >= chapters[i + 1].start_ms)) continue;
      if (!blocks.empty()) blocks += "\n\n";
      blocks += chapter_block(label(line), line);
    }
    std::string markdown = "## " + c.title + "\n\n" + c.summary + "\n\n" + blocks;
    // The text starts with "#", so trimming it only takes white space off the end.
    markdown.resize(base::unicode::trim(markdown).size());
    out.push_back({c.title, c.summary, c.start_ms, std::move(markdown)});
  }
  return out;
}

// ---- The notes section ---------------------------------------------------------------------------

std::string notes_section(const MeetingNotes& notes) {
  const std::string_view summary = base::unicode::trim(notes.summary);
  std::string block;
  if (summary.empty()) {
    block = "_Nothing to summarize._";
  } else {
    // The summary is a model's or an agent's: its control characters are escaped, as the file may
    // well be shown in a terminal.
    bool first = true;
    for (std::string_view line : split_at_line_feeds(summary)) {
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!first) block += '\n';
      if (is_heading(line)) block += '#';
      block += base::unicode::escape_controls(line);
      first = false;
    }
  }
  return std::string(kNotesOpen) + "\n## Summary\n\n" + block + "\n\n_" + attribution(notes.written_by) + "_\n" +
         std::string(kNotesClose) + "\n";
}

std::vector<std::string> notes_text_lines(std::string_view section) {
  std::vector<std::string> out;
  for (const std::string_view line : split_at_line_feeds(section)) {
    // Exports written before the line named this computer still carry the Mac's wording.
    if (!line.starts_with("<!--") && !line.starts_with("_Written on this computer") &&
        !line.starts_with("_Written on this Mac")) {
      out.emplace_back(line);
    }
  }
  return out;
}

std::string notes_markdown(const MeetingNotes& notes) {
  std::string text;
  const auto lines = notes_text_lines(notes_section(notes));
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return std::string(base::unicode::trim(text));
}

// ---- Updates -----------------------------------------------------------------------------------

base::Result<void> replace_markdown(const fs::path& path, std::optional<std::string>& sha256, std::string_view read,
                                    std::string_view updated, const std::function<void()>& before_reread) {
  if (updated == read) return {};
  const bool untouched = sha256 && *sha256 == durable::sha256_text(read);
  const fs::path folder = path.parent_path();
  if (folder.empty()) return std::unexpected(base::Report(path.string() + " has no folder"));
  if (!path.has_filename()) return std::unexpected(base::Report(path.string() + " has no name"));
  const fs::path temp = folder / ("." + base::unicode::utf8_lossy(path.filename().string()) + ".notes.tmp");
  const auto discard = [&] { (void)::unlink(temp.c_str()); };
  {
    // The export's folder is the user's and may be shared: the temporary file is always a new one.
    auto fd = base::file::create_new(temp, 0600);
    if (!fd) return std::unexpected(base::Report(fd.error()));
    if (auto written = base::file::write_all(fd->get(), updated); !written) {
      discard();
      return std::unexpected(base::Report(written.error()));
    }
    // The user's own permissions stay with the file; a failure here only keeps 0600.
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0) (void)::fchmod(fd->get(), target.st_mode & 07777);
    if (::fsync(fd->get()) != 0) {
      auto failed = base::errno_report("could not flush " + temp.string());
      discard();
      return std::unexpected(std::move(failed));
    }
  }
  if (before_reread) before_reread();
  auto again = base::file::read_file(path);
  if (!again || *again != read) {
    discard();
    return std::unexpected(base::Report("the Markdown changed while it was being updated"));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    auto failed = base::errno_report("could not replace " + path.string());
    discard();
    return std::unexpected(std::move(failed));
  }
  if (untouched) sha256 = durable::sha256_text(updated);
  if (auto synced = durable::sync_path(folder); !synced) return std::unexpected(base::Report(synced.error()));
  return {};
}

base::Result<void> update_markdown_notes(const fs::path& path, std::optional<std::string>& sha256,
                                         std::string_view old_title, std::string_view new_title,
                                         std::string_view section) {
  const std::string text = BASE_TRY(read_markdown(path));
  std::vector<std::string> lines = owned_lines(text);
  retitle_lines(lines, old_title, new_title);

  std::string_view open, close;
  if (text.find(kNotesOpen) != std::string::npos && text.find(kNotesClose) != std::string::npos) {
    open = kNotesOpen;
    close = kNotesClose;
  } else if (text.find(kLegacyOpen) != std::string::npos && text.find(kLegacyClose) != std::string::npos) {
    open = kLegacyOpen;
    close = kLegacyClose;
  }
  std::string out;
  bool placed = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = bare(lines[i]);
    if (!placed && !open.empty() && line == open) {
      std::size_t end = i + 1;
      while (end < lines.size() && bare(lines[end]) != close) ++end;
      if (end < lines.size()) {
        i = end;  // through the closing line
      } else {
        // No closing line: the section ends where the transcript starts, so that a mangled
        // marker never costs the user the transcript below it.
        end = i + 1;
        while (end < lines.size() && bare(lines[end]) != kTranscriptHeading) ++end;
        if (end < lines.size()) {
          out += section;
          out += '\n';
          placed = true;
          i = end - 1;
          continue;
        }
        i = lines.size() - 1;
      }
      out += section;
      placed = true;
      continue;
    }
    if (!placed && open.empty() && line == kTranscriptHeading) {
      out += section;
      out += '\n';
      placed = true;
    }
    out += lines[i];
  }
  if (!placed) {
    if (!out.empty() && !out.ends_with("\n\n")) out += out.ends_with('\n') ? "\n" : "\n\n";
    out += section;
  }
  return replace_markdown(path, sha256, text, out);
}

base::Result<void> retitle_markdown(const fs::path& path, std::optional<std::string>& sha256,
                                    std::string_view old_title, std::string_view new_title) {
  const std::string text = BASE_TRY(read_markdown(path));
  std::vector<std::string> lines = owned_lines(text);
  retitle_lines(lines, old_title, new_title);
  return replace_markdown(path, sha256, text, joined(lines));
}

base::Result<void> update_markdown_transcript(const fs::path& path, std::optional<std::string>& sha256,
                                              std::span<const TranscriptEntry> before,
                                              std::span<const TranscriptEntry> after, std::string_view meeting_id) {
  const std::string text = BASE_TRY(read_markdown(path));
  const std::string old_body = transcript_body(before);
  const std::string heading = std::string(kTranscriptHeading) + "\n\n";
  if (!text.ends_with(old_body) || !std::string_view(text).substr(0, text.size() - old_body.size()).ends_with(heading)) {
    BASE_INFO("tavrin::meeting::edit", "the exported Markdown's transcript was changed by hand; left as it is",
              {"meeting", std::string(meeting_id)});
    return {};
  }
  const std::string updated = text.substr(0, text.size() - old_body.size()) + transcript_body(after);
  return replace_markdown(path, sha256, text, updated);
}

base::Result<void> rename_markdown_speakers(const fs::path& path, std::optional<std::string>& sha256,
                                            std::span<const TranscriptEntry> before,
                                            std::span<const TranscriptEntry> after) {
  const std::string text = BASE_TRY(read_markdown(path));
  const auto old_turns = transcript::merge_turns(before);
  const auto new_turns = transcript::merge_turns(after);
  const SpeakerLabels old_labels(before), new_labels(after);
  std::map<std::string, std::string, std::less<>> renamed;
  for (std::size_t i = 0; i < std::min(old_turns.size(), new_turns.size()); ++i) {
    std::string from = turn_header(old_turns[i], old_labels), to = turn_header(new_turns[i], new_labels);
    if (from != to) renamed[std::move(from)] = std::move(to);
  }
  if (renamed.empty()) return {};
  std::string out;
  for (const std::string_view line : lines_of(text)) {
    const std::string_view content = bare(line);
    const auto found = renamed.find(content);
    if (found == renamed.end()) {
      out += line;
    } else {
      out += found->second;
      out += line.substr(content.size());
    }
  }
  return replace_markdown(path, sha256, text, out);
}

}  // namespace tavrin::meeting::notes
