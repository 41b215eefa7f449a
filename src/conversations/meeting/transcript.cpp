#include "meeting/transcript.hpp"

#include "meeting/speakers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/json_record.hpp"
#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "durable/durable.hpp"

namespace tavrin::meeting {

namespace fs = std::filesystem;

const base::json::Record<TranscriptEntry>& json_record(base::json::For<TranscriptEntry>) {
  using base::json::field;
  using E = TranscriptEntry;
  static const auto record = base::json::record<E>(
      "TranscriptEntry", field("source", &E::source).required(), field("start_ms", &E::start_ms).required(),
      field("end_ms", &E::end_ms).required(), field("text", &E::text).required(),
      field("speaker", &E::speaker).skip_if_none(), field("name", &E::name).skip_if_none());
  return record;
}

const base::json::Record<RollingCoverage>& json_record(base::json::For<RollingCoverage>) {
  using base::json::field;
  static const auto record = base::json::record<RollingCoverage>(
      "RollingCoverage", field("system", &RollingCoverage::system), field("microphone", &RollingCoverage::microphone));
  return record;
}

const base::json::Record<CoverageLine>& json_record(base::json::For<CoverageLine>) {
  using base::json::field;
  static const auto record =
      base::json::record<CoverageLine>("RollingLine::Coverage", field("covered_ms", &CoverageLine::covered_ms).required());
  return record;
}

const base::json::Union<RollingLine>& json_union(base::json::For<RollingLine>) {
  static const auto union_ = base::json::untagged<RollingLine>("RollingLine");
  return union_;
}

namespace {

// A narrow reader for the form the app itself writes, one flat object of the entry's keys with
// plain strings and whole numbers: reading a meeting is mostly this. Anything else (an escape,
// another key, a repeated one, null, a number JSON or the record would read otherwise) is left
// to the full reader, so both give the same entries and the same errors.
class EntryScanner {
 public:
  explicit EntryScanner(std::string_view line) : text_(line) {}

  std::optional<TranscriptEntry> read() {
    TranscriptEntry entry;
    unsigned seen = 0;
    skip_space();
    if (!take('{')) return std::nullopt;
    skip_space();
    if (peek() == '}') return std::nullopt;  // the full reader names the missing field
    while (true) {
      const auto key = string();
      skip_space();
      if (!key || !take(':')) return std::nullopt;
      skip_space();
      const unsigned bit = key_bit(*key);
      if (bit == 0 || (seen & bit) != 0) return std::nullopt;
      seen |= bit;
      if (!value(bit, entry)) return std::nullopt;
      skip_space();
      if (take('}')) break;
      if (!take(',')) return std::nullopt;
      skip_space();
    }
    skip_space();
    constexpr unsigned kRequired = 1 | 2 | 4 | 8;
    if (at_ != text_.size() || (seen & kRequired) != kRequired) return std::nullopt;
    return entry;
  }

 private:
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  bool take(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }
  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n')) {
      ++at_;
    }
  }
  static unsigned key_bit(std::string_view key) {
    if (key == "source") return 1;
    if (key == "start_ms") return 2;
    if (key == "end_ms") return 4;
    if (key == "text") return 8;
    if (key == "speaker") return 16;
    if (key == "name") return 32;
    return 0;
  }
  // A string without escapes or control characters, of valid UTF-8.
  std::optional<std::string_view> string() {
    if (!take('"')) return std::nullopt;
    const std::size_t start = at_;
    bool ascii = true;
    for (; at_ < text_.size(); ++at_) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') break;
      if (c == '\\' || c < 0x20) return std::nullopt;
      if (c >= 0x80) ascii = false;
    }
    if (at_ == text_.size()) return std::nullopt;
    const std::string_view out = text_.substr(start, at_ - start);
    ++at_;
    if (!ascii && !base::unicode::is_valid_utf8(out)) return std::nullopt;
    return out;
  }
  // Digits without a sign, fraction, exponent or leading zero, that fit 64 bits.
  std::optional<std::uint64_t> number() {
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    const std::string_view digits = text_.substr(start, at_ - start);
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    const char next = peek();
    if (next == '.' || next == 'e' || next == 'E') return std::nullopt;
    std::uint64_t out = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return out;
  }
  bool value(unsigned bit, TranscriptEntry& entry) {
    if (bit == 2 || bit == 4) {
      const auto ms = number();
      if (!ms) return false;
      (bit == 2 ? entry.start_ms : entry.end_ms) = *ms;
      return true;
    }
    const auto text = string();
    if (!text) return false;
    switch (bit) {
      case 1:
        if (*text == "system") {
          entry.source = MeetingSource::system;
        } else if (*text == "microphone") {
          entry.source = MeetingSource::microphone;
        } else {
          return false;
        }
        return true;
      case 8: entry.text = *text; return true;
      case 16: entry.speaker = std::string(*text); return true;
      default: entry.name = std::string(*text); return true;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

base::Result<RollingLine> parse_rolling_line(std::string_view line) {
  // A line of the entry's keys alone is never the coverage, which needs `covered_ms`.
  if (auto entry = EntryScanner(line).read()) return RollingLine(std::move(*entry));
  auto read = base::json::read_text<RollingLine>(line);
  if (!read) return std::unexpected(base::Report(read.error().message()));
  return std::move(*read);
}

std::string rolling_line_text(const RollingLine& line) {
  auto value = base::json::write_value(line);
  return value ? base::json::to_text(*value, base::json::Style::compact) : std::string("{}");
}

std::string entry_line(const TranscriptEntry& entry) {
  auto value = base::json::write_value(entry);
  return value ? base::json::to_text(*value, base::json::Style::compact) : std::string("{}");
}

base::Result<TranscriptEntry> parse_entry_line(std::string_view line) {
  if (auto plain = EntryScanner(line).read()) return std::move(*plain);
  auto entry = base::json::read_text<TranscriptEntry>(line);
  if (!entry) return std::unexpected(base::Report(entry.error().message()));
  return std::move(*entry);
}

base::Result<std::vector<TranscriptEntry>> parse_transcript_entries(std::string_view text) {
  const auto last = text.rfind('\n');
  text = last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
  std::vector<TranscriptEntry> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (base::unicode::trim_ascii(line).empty()) continue;
    out.push_back(BASE_TRY(parse_entry_line(line)));
  }
  return out;
}

base::Result<std::vector<TranscriptEntry>> read_transcript_entries(const fs::path& path) {
  auto text = durable::read_file(path);
  if (!text) return std::unexpected(base::Report("could not read " + path.string()).caused_by(text.error().code().message()));
  return parse_transcript_entries(*text);
}

base::Result<std::vector<RollingLine>> read_rolling_lines(std::string_view text) {
  std::vector<RollingLine> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    out.push_back(BASE_TRY(parse_rolling_line(line)));
  }
  return out;
}

namespace {

bool blank_transcript_line(std::string_view line) { return base::unicode::trim_ascii(line).empty(); }

// Calls `take` with every complete, non-blank line and counts the ones it refuses.
template <class Take>
std::size_t each_counted_line(std::string_view text, Take take) {
  const auto last = text.rfind('\n');
  text = last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
  std::size_t unreadable = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (blank_transcript_line(line)) continue;
    if (!take(line)) ++unreadable;
  }
  return unreadable;
}

}  // namespace

CountedEntries read_entry_lines_counted(std::string_view text) {
  CountedEntries out;
  out.entries.reserve(static_cast<std::size_t>(std::ranges::count(text, '\n')));  // one line each, held long
  out.unreadable = each_counted_line(text, [&](std::string_view line) {
    auto entry = parse_entry_line(line);
    if (!entry) return false;
    out.entries.push_back(std::move(*entry));
    return true;
  });
  return out;
}

CountedEntries read_rolling_entries_counted(std::string_view text) {
  CountedEntries out;
  out.entries.reserve(static_cast<std::size_t>(std::ranges::count(text, '\n')));  // one line each, held long
  out.unreadable = each_counted_line(text, [&](std::string_view line) {
    auto read = parse_rolling_line(line);
    if (!read) return false;
    if (auto* entry = std::get_if<TranscriptEntry>(&*read)) out.entries.push_back(std::move(*entry));
    return true;
  });
  return out;
}

RollingSplit split_rolling_lines(std::vector<RollingLine> lines) {
  RollingSplit split;
  for (RollingLine& line : lines) {
    if (auto* coverage = std::get_if<CoverageLine>(&line)) {
      split.coverage = coverage->covered_ms;
    } else {
      split.entries.push_back(std::move(std::get<TranscriptEntry>(line)));
    }
  }
  return split;
}

std::string elapsed_label(std::uint64_t ms) {
  char out[48];
  std::snprintf(out, sizeof out, "%02llu:%02llu", static_cast<unsigned long long>(ms / 60000),
                static_cast<unsigned long long>((ms / 1000) % 60));
  return out;
}

std::string speaker_label(MeetingSource source, const std::optional<std::string>& speaker,
                          const std::optional<std::string>& name) {
  if (name) return *name;
  if (speaker) return "Speaker " + speakers::shown_number(*speaker);
  return source == MeetingSource::system ? "Them" : "You";
}

namespace {

unsigned track_bit(MeetingSource source) { return source == MeetingSource::system ? 1U : 2U; }

}  // namespace

SpeakerLabels::SpeakerLabels(std::span<const TranscriptEntry> entries) {
  for (const TranscriptEntry& e : entries) add(e.source, e.speaker, e.name);
}

void SpeakerLabels::add(MeetingSource source, const std::optional<std::string>& speaker,
                        const std::optional<std::string>& name) {
  if (name || !speaker) return;
  tracks_[speaker_label(source, speaker, name)] |= track_bit(source);
}

bool SpeakerLabels::shared(MeetingSource source, const std::optional<std::string>& speaker,
                           const std::optional<std::string>& name) const {
  if (name || !speaker) return false;
  const auto it = tracks_.find(speaker_label(source, speaker, name));
  return it != tracks_.end() && it->second == 3U;
}

std::string SpeakerLabels::operator()(MeetingSource source, const std::optional<std::string>& speaker,
                                      const std::optional<std::string>& name) const {
  std::string label = speaker_label(source, speaker, name);
  if (shared(source, speaker, name)) label += source == MeetingSource::system ? " (system audio)" : " (microphone)";
  return label;
}

std::string SpeakerLabels::shown(std::string plain, MeetingSource source, const std::optional<std::string>& speaker,
                                 const std::optional<std::string>& name) const {
  if (!shared(source, speaker, name)) return plain;
  return desktop::i18n::translate_with(source == MeetingSource::system ? "{} (system audio)" : "{} (microphone)",
                                       plain);
}

namespace transcript {

namespace {

bool ends_in_white_space(std::string_view text) {
  if (text.empty()) return false;
  const std::string_view kept = base::unicode::trim(text);
  return kept.empty() || kept.data() + kept.size() != text.data() + text.size();
}

void merge_into(std::vector<TranscriptEntry>& turns, TranscriptEntry&& entry) {
  if (!turns.empty()) {
    TranscriptEntry& turn = turns.back();
    const std::uint64_t gap = entry.start_ms > turn.end_ms ? entry.start_ms - turn.end_ms : 0;
    if (turn.source == entry.source && turn.speaker == entry.speaker && turn.name == entry.name && gap <= 3000) {
      if (!ends_in_white_space(turn.text)) turn.text += ' ';
      turn.text += base::unicode::trim(entry.text);
      turn.end_ms = std::max(turn.end_ms, entry.end_ms);
      return;
    }
  }
  turns.push_back(std::move(entry));
}

}  // namespace

std::vector<TranscriptEntry> merge_turns(std::span<const TranscriptEntry> entries) {
  std::vector<TranscriptEntry> turns;
  for (const auto& entry : entries) merge_into(turns, TranscriptEntry(entry));
  return turns;
}

std::vector<TranscriptEntry> merge_turns(std::vector<TranscriptEntry>&& entries) {
  std::vector<TranscriptEntry> turns;
  for (auto& entry : entries) merge_into(turns, std::move(entry));
  return turns;
}

}  // namespace transcript

namespace publish {

namespace {

// A buffered private file: created 0600 in the open call itself.
class PrivateFile {
 public:
  static base::Result<PrivateFile> create(const fs::path& path) {
    auto fd = base::file::create_new(path, 0600);
    if (!fd) return std::unexpected(base::Report(fd.error()));
    return PrivateFile(path, std::move(*fd));
  }
  base::Result<void> write(std::string_view bytes) {
    buffer_ += bytes;
    if (buffer_.size() >= 8192) return flush();
    return {};
  }
  base::Result<void> flush() {
    if (auto done = base::file::write_all(fd_.get(), buffer_); !done) return std::unexpected(base::Report(done.error()));
    buffer_.clear();
    return {};
  }
  base::Result<void> sync() {
    if (::fsync(fd_.get()) != 0) return std::unexpected(base::errno_report("could not sync " + path_.string()));
    return {};
  }

 private:
  PrivateFile(fs::path path, base::Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  fs::path path_;
  base::Fd fd_;
  std::string buffer_;
};

base::Result<void> sync_folder(const fs::path& folder) {
  if (auto done = durable::sync_path(folder); !done) return std::unexpected(base::Report(done.error()));
  return {};
}

base::Result<void> rename_over(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return std::unexpected(base::Report("could not rename " + from.string()).caused_by(ec.message()));
  return {};
}

}  // namespace

std::string markdown_line(const TranscriptEntry& entry, const SpeakerLabels& labels) {
  return "**" + elapsed_label(entry.start_ms) + " " + labels(entry) + "**  " + entry.text;
}

base::Result<void> publish_transcript(const fs::path& folder, const MeetingManifest& manifest,
                                      std::span<const TranscriptEntry> entries) {
  const fs::path ndjson_tmp = folder / "transcript.ndjson.tmp";
  const fs::path md_tmp = folder / "transcript.md.tmp";
  auto ndjson = BASE_TRY(PrivateFile::create(ndjson_tmp));
  auto md = BASE_TRY(PrivateFile::create(md_tmp));
  BASE_TRY(md.write("# " + base::unicode::escape_controls(manifest.display_title()) + "\n\n"));
  const SpeakerLabels labels(entries);
  for (const auto& entry : entries) {
    BASE_TRY(ndjson.write(entry_line(entry) + "\n"));
    BASE_TRY(md.write(markdown_line(entry, labels) + "\n"));
  }
  BASE_TRY(ndjson.flush());
  BASE_TRY(md.flush());
  BASE_TRY(ndjson.sync());
  BASE_TRY(md.sync());
  BASE_TRY(sync_folder(folder));
  BASE_TRY(rename_over(ndjson_tmp, folder / "transcript.ndjson"));
  BASE_TRY(rename_over(md_tmp, folder / "transcript.md"));
  return sync_folder(folder);
}

}  // namespace publish

namespace delta {

std::string markdown_paragraphs(std::span<const TranscriptEntry> entries,
                                const std::function<std::string(const TranscriptEntry&)>& label) {
  std::string out;
  for (const auto& turn : transcript::merge_turns(entries)) {
    if (!out.empty()) out += "\n\n";
    out += "**" + label(turn) + "** \u00B7 " + elapsed_label(turn.start_ms) + "\n";
    out += base::unicode::trim(turn.text);
  }
  return out;
}

}  // namespace delta

}  // namespace tavrin::meeting
