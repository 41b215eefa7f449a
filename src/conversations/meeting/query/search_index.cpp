#include "meeting/query/search_index.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <unordered_map>

#include "app_paths/app_paths.hpp"
#include "base/fd.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "durable/durable.hpp"

namespace tavrin::meeting::query {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIndexMagic = "TAVRMIX\n";
// Raised whenever what an entry holds, or how a transcript is read, tokenized or stemmed,
// changes: an entry of another version is read as absent and built again.
// 3: a passage's counts hold its speaker's name; 4: and its stems in order; 5: the checksum
// hashes four lanes; 6: the stems in order follow the counts, with a checksum of their own.
constexpr std::uint32_t kIndexVersion = 6;
constexpr std::size_t kIndexHeader = kIndexMagic.size() + 4 + 8 + 8;
// An entry's counts begin with the length and checksum of its stems in order, which follow them:
// a search of single words reads and hashes the counts alone.
constexpr std::size_t kOrderHead = 8 + 8;

// One step of the checksum: every word and every state give another state.
[[gnu::always_inline]] inline std::uint64_t checksum_step(std::uint64_t h, std::uint64_t word) {
  h = (h ^ word) * 0x9E3779B97F4A7C15ULL;
  return h ^ (h >> 31);
}

// A 64-bit hash of the bytes: it tells a torn or damaged file, nothing more. Every entry a search
// reads is hashed whole, so 32 bytes go at a time through four independent lanes (one lane's
// chain of multiplies was most of the hashing's time), folded at the end; any one changed word
// still changes the result.
std::uint64_t index_checksum(std::string_view bytes) {
  std::uint64_t a = 0xCBF29CE484222325ULL ^ bytes.size(), b = 0x84222325CBF29CE4ULL, c = 0x2545F4914F6CDD1DULL,
                d = 0x9FB21C651E98DF25ULL;
  const auto word_at = [&](std::size_t at) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, 8);
    return word;
  };
  std::size_t i = 0;
  for (; i + 32 <= bytes.size(); i += 32) {
    a = checksum_step(a, word_at(i));
    b = checksum_step(b, word_at(i + 8));
    c = checksum_step(c, word_at(i + 16));
    d = checksum_step(d, word_at(i + 24));
    // Kept in four registers: packed into vector registers, which multiply 64-bit numbers in
    // several steps, the lanes were slower than one.
    asm("" : "+r"(a), "+r"(b), "+r"(c), "+r"(d));
  }
  std::uint64_t h = checksum_step(checksum_step(checksum_step(a, b), c), d);
  for (; i + 8 <= bytes.size(); i += 8) h = checksum_step(h, word_at(i));
  std::uint64_t tail = 0;
  std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
  h = (h ^ tail ^ (static_cast<std::uint64_t>(bytes.size() - i) << 56)) * 0x9E3779B97F4A7C15ULL;
  return h ^ (h >> 29);
}

std::uint64_t index_path_hash(std::string_view text) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
  return h;
}

// Numbers are written seven bits a byte, low bits first, the high bit telling that more follow:
// most counts and positions are small, and a fixed width would make an entry larger than the
// text it counts.
class IndexOut {
 public:
  IndexOut() = default;
  // Begun with room for a file's header, which `framed` fills once the payload is written.
  static IndexOut framed() {
    IndexOut out;
    out.bytes_.assign(kIndexHeader, '\0');
    return out;
  }
  void u8(std::uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
  void number(std::uint64_t v) {
    for (; v >= 0x80; v >>= 7) bytes_.push_back(static_cast<char>((v & 0x7F) | 0x80));
    bytes_.push_back(static_cast<char>(v));
  }
  void fixed32(std::uint32_t v) { raw(&v, 4); }
  void fixed64(std::uint64_t v) { raw(&v, 8); }
  void text(std::string_view s) {
    number(s.size());
    bytes_.append(s);
  }
  std::string& bytes() { return bytes_; }

 private:
  void raw(const void* p, std::size_t n) { bytes_.append(static_cast<const char*>(p), n); }
  std::string bytes_;
};

// Reads what IndexOut wrote; any read past the end, or a number longer than 64 bits, marks the
// whole entry unreadable.
class IndexIn {
 public:
  explicit IndexIn(std::string_view bytes) : bytes_(bytes) {}
  bool failed() const { return failed_; }
  bool at_end() const { return at_ == bytes_.size(); }
  std::uint8_t u8() { return fixed<std::uint8_t>(); }
  std::uint32_t fixed32() { return fixed<std::uint32_t>(); }
  std::uint64_t fixed64() { return fixed<std::uint64_t>(); }
  [[gnu::always_inline]] std::uint64_t number() {
    // Most numbers fit one byte: an entry's counts are read for every meeting of a cold start.
    if (!failed_ && at_ < bytes_.size()) {
      if (const auto byte = static_cast<unsigned char>(bytes_[at_]); byte < 0x80) {
        ++at_;
        return byte;
      }
    }
    return long_number();
  }
  // A number that must fit 32 bits.
  [[gnu::always_inline]] std::uint32_t number32() {
    const std::uint64_t v = number();
    if (v > std::numeric_limits<std::uint32_t>::max()) failed_ = true;
    return failed_ ? 0 : static_cast<std::uint32_t>(v);
  }
  // The rest of a number longer than one byte, or the mark of a number that does not read.
  [[gnu::noinline]] std::uint64_t long_number() {
    std::uint64_t v = 0;
    for (unsigned shift = 0; !failed_; shift += 7) {
      if (at_ == bytes_.size() || shift > 63) break;
      const auto byte = static_cast<unsigned char>(bytes_[at_++]);
      v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return v;
    }
    failed_ = true;
    return 0;
  }
  std::string_view text() {
    const std::uint64_t n = number();
    if (failed_ || bytes_.size() - at_ < n) {
      failed_ = true;
      return {};
    }
    const std::string_view out = bytes_.substr(at_, n);
    at_ += n;
    return out;
  }
  // `count` pairs of numbers of 32 bits, each pair given to `each`; false when a number does not
  // read or `each` refuses a pair. The pairs are most of an entry: they are read from a cursor
  // held in a register.
  template <class Each>
  bool pairs(std::uint32_t count, Each&& each) {
    const auto* base = reinterpret_cast<const unsigned char*>(bytes_.data());
    const auto* p = base + at_;
    const auto* end = base + bytes_.size();
    for (std::uint32_t i = 0; i < count && !failed_; ++i) {
      std::uint32_t pair[2];
      for (std::uint32_t& v : pair) {
        if (p < end && *p < 0x80) {
          v = *p++;
          continue;
        }
        at_ = static_cast<std::size_t>(p - base);
        v = number32();
        p = base + at_;
      }
      if (failed_ || !each(pair[0], pair[1])) failed_ = true;
    }
    at_ = static_cast<std::size_t>(p - base);
    return !failed_;
  }
  // A count of items that take at least `least` bytes each: more than the rest can hold is damage,
  // caught before anything is reserved for it.
  std::uint32_t count(std::size_t least) {
    const std::uint32_t n = number32();
    if (!failed_ && static_cast<std::uint64_t>(n) * least > bytes_.size() - at_) failed_ = true;
    return failed_ ? 0 : n;
  }

 private:
  template <class T>
  T fixed() {
    T v{};
    if (failed_ || bytes_.size() - at_ < sizeof v) {
      failed_ = true;
      return v;
    }
    std::memcpy(&v, bytes_.data() + at_, sizeof v);
    at_ += sizeof v;
    return v;
  }
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

void write_stamps(IndexOut& out, const Fingerprint& stamps) {
  for (const auto& stamp : stamps) {
    out.u8(stamp ? 1 : 0);
    if (!stamp) continue;
    out.number(stamp->length);
    out.u8(stamp->modified ? 1 : 0);
    out.fixed64(stamp->modified ? static_cast<std::uint64_t>(stamp->modified->first) : 0);
    out.fixed64(stamp->modified ? static_cast<std::uint64_t>(stamp->modified->second) : 0);
  }
}

Fingerprint read_stamps(IndexIn& in) {
  Fingerprint stamps;
  for (auto& stamp : stamps) {
    if (in.u8() != 1) continue;
    FileStamp s;
    s.length = in.number();
    const bool modified = in.u8() == 1;
    const auto seconds = static_cast<std::int64_t>(in.fixed64());
    const auto nanoseconds = static_cast<std::int64_t>(in.fixed64());
    if (modified) s.modified = std::pair(seconds, nanoseconds);
    stamp = s;
  }
  return stamps;
}

// Each missing folder of the chain made private to the user.
bool make_index_folders(const fs::path& folder) {
  struct stat st{};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (folder.has_parent_path() && folder.parent_path() != folder && !make_index_folders(folder.parent_path())) {
    return false;
  }
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

constexpr std::string_view kFolderMagic = "TAVRMFF\n";
static_assert(kFolderMagic.size() == kIndexMagic.size(), "both files have the header of one size");
// Raised whenever what the folder file holds changes, and with kIndexVersion: a folder file of an
// older version makes the next load read every meeting again, which builds each entry anew.
// 4: the checksum of kIndexVersion 5; 5: the entries' stems in order apart, kIndexVersion 6.
constexpr std::uint32_t kFolderVersion = 5;

// The file of `out`, which was begun with room for its header (IndexOut::framed): the header is
// written in place, so that a large file is never copied whole.
std::string framed(std::string_view magic, std::uint32_t version, IndexOut& out) {
  std::string& bytes = out.bytes();
  const std::string_view payload = std::string_view(bytes).substr(kIndexHeader);
  const std::uint64_t size = payload.size();
  const std::uint64_t checksum = index_checksum(payload);
  char* head = bytes.data();
  std::memcpy(head, magic.data(), magic.size());
  std::memcpy(head + magic.size(), &version, 4);
  std::memcpy(head + magic.size() + 4, &size, 8);
  std::memcpy(head + magic.size() + 12, &checksum, 8);
  return std::move(bytes);
}

// The length of the payload the header of a file of this mark and version names; none for
// another mark or version.
std::optional<std::uint64_t> framed_size(std::string_view bytes, std::string_view magic, std::uint32_t version) {
  if (bytes.size() < kIndexHeader || !bytes.starts_with(magic)) return std::nullopt;
  IndexIn head(bytes.substr(magic.size(), kIndexHeader - magic.size()));
  if (head.fixed32() != version) return std::nullopt;
  return head.fixed64();
}

// The payload of a file of this mark and version, when whole; `trailing` says whether bytes may
// follow it (an entry's stems in order, hashed apart).
std::optional<std::string_view> unframed(std::string_view bytes, std::string_view magic, std::uint32_t version,
                                         bool trailing = false) {
  const auto size = framed_size(bytes, magic, version);
  if (!size) return std::nullopt;
  std::uint64_t checksum = 0;
  std::memcpy(&checksum, bytes.data() + kIndexHeader - 8, 8);
  const std::string_view rest = bytes.substr(kIndexHeader);
  if (trailing ? rest.size() < *size : rest.size() != *size) return std::nullopt;
  const std::string_view payload = rest.substr(0, *size);
  if (index_checksum(payload) != checksum) return std::nullopt;
  return payload;
}

void write_time(IndexOut& out, std::pair<std::int64_t, std::int64_t> t) {
  out.fixed64(static_cast<std::uint64_t>(t.first));
  out.fixed64(static_cast<std::uint64_t>(t.second));
}

std::pair<std::int64_t, std::int64_t> read_time(IndexIn& in) {
  const auto seconds = static_cast<std::int64_t>(in.fixed64());
  return {seconds, static_cast<std::int64_t>(in.fixed64())};
}

void write_maybe_text(IndexOut& out, const std::optional<std::string>& text) {
  out.u8(text ? 1 : 0);
  if (text) out.text(*text);
}

std::optional<std::string> read_maybe_text(IndexIn& in) {
  if (in.u8() != 1) return std::nullopt;
  return std::string(in.text());
}

// Replaces `target` with `bytes` by a rename from a name no other writer uses (the leading dot
// keeps it out of `keep_only`). Nothing is forced to disk: a file a crash cut short fails its
// checksum and is built again.
void write_cache_file(const fs::path& target, const std::string& bytes) {
  static std::atomic<std::uint64_t> counter{0};
  durable::WriteOptions options;
  options.mode = 0600;
  options.temp_name = "." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                      std::to_string(counter++) + ".tmp";
  options.sync = false;
  if (auto written = durable::write_atomic(target, bytes, options); !written) {
    BASE_DEBUG("tavrin::meeting", "could not write a search index file", {"path", target},
               {"error", written.error().message()});
  }
}

// `length` bytes of the file from `at`, fewer only where it ends; none when it does not read.
std::optional<std::string> read_part(int fd, std::uint64_t at, std::size_t length) {
  std::string out(length, '\0');
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd, out.data() + got, length - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// An entry up to the end of its counts, where its stems in order begin: what a read that does
// not use them takes of the file. Anything else (another format, a header naming more than the
// file holds) is given as its header alone, which fails its reading.
std::optional<std::string> read_entry_counts(const fs::path& path) {
  const base::Fd fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  struct stat st{};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto head = read_part(fd.get(), 0, kIndexHeader);
  if (!head) return std::nullopt;
  const auto size = framed_size(*head, kIndexMagic, kIndexVersion);
  if (!size || *size > static_cast<std::uint64_t>(st.st_size) - std::min<std::uint64_t>(st.st_size, kIndexHeader)) {
    return head;
  }
  auto rest = read_part(fd.get(), kIndexHeader, static_cast<std::size_t>(*size));
  if (!rest) return std::nullopt;
  *head += *rest;
  return head;
}

bool before(std::pair<std::int64_t, std::int64_t> t, std::pair<std::int64_t, std::int64_t> limit) { return t < limit; }

// A stem table: its stems, each numbered by `number`; none when a stem is empty or named twice
// (a damaged table must not split one stem's counts).
template <class Number>
std::optional<std::vector<StemId>> read_stem_table(IndexIn& in, Number&& number) {
  const std::uint32_t stems = in.count(2);
  std::vector<StemId> ids;
  ids.reserve(stems);
  for (std::uint32_t i = 0; i < stems && !in.failed(); ++i) {
    const std::string_view s = in.text();
    if (s.empty()) return std::nullopt;
    ids.push_back(number(s));
  }
  // Stems not looked for are all kOtherStem: only the others must be distinct.
  std::vector<StemId> sorted;
  for (const StemId id : ids) {
    if (id != kOtherStem) sorted.push_back(id);
  }
  std::ranges::sort(sorted);
  if (std::ranges::adjacent_find(sorted) != sorted.end()) return std::nullopt;
  return ids;
}

}  // namespace

std::optional<FolderTimes> folder_times(const fs::path& folder) {
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderTimes{{st.st_mtim.tv_sec, st.st_mtim.tv_nsec}, {st.st_ctim.tv_sec, st.st_ctim.tv_nsec}};
}

std::pair<std::int64_t, std::int64_t> file_clock_now() {
  // File times are taken from the coarse clock: a file written in the tick this reads has a time
  // no earlier than it.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return {now.tv_sec, now.tv_nsec};
}

std::optional<FolderLook> unchanged_look(int meetings, const FolderRecord& record,
                                         std::pair<std::int64_t, std::int64_t> looked_at) {
  // Each name is looked up from the meetings folder held, not along its whole path again: these
  // looks are most of a search's time in a large folder.
  std::string path = record.name;
  // The folder first: were its listing to change after the files were looked at, the files
  // looked at could be those it lost.
  struct stat folder_stat{};
  if (meetings < 0 || ::fstatat(meetings, path.c_str(), &folder_stat, 0) != 0 || !S_ISDIR(folder_stat.st_mode)) {
    return std::nullopt;
  }
  const FolderTimes times{{folder_stat.st_mtim.tv_sec, folder_stat.st_mtim.tv_nsec},
                          {folder_stat.st_ctim.tv_sec, folder_stat.st_ctim.tv_nsec}};
  if (times != record.times || !before(times.changed, looked_at) || !before(times.modified, looked_at)) {
    return std::nullopt;
  }
  path += '/';
  const std::size_t folder_length = path.size();
  FolderLook look;
  for (std::size_t i = 0; i < kStampedFiles.size(); ++i) {
    if (!record.stamps[i]) continue;
    path.resize(folder_length);
    path += kStampedFiles[i];
    struct stat st{};
    if (::fstatat(meetings, path.c_str(), &st, 0) != 0) return std::nullopt;
    look.stamps[i] = FileStamp{static_cast<std::uint64_t>(st.st_size),
                               std::pair<std::int64_t, std::int64_t>(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
    if (look.stamps[i] != record.stamps[i] || !before(look.stamps[i]->modified.value_or(looked_at), looked_at)) {
      return std::nullopt;
    }
  }
  return look;
}

Fingerprint fingerprint_of(const fs::path& folder) {
  Fingerprint out;
  for (std::size_t i = 0; i < kStampedFiles.size(); ++i) {
    struct stat st{};
    if (::stat((folder / kStampedFiles[i]).c_str(), &st) != 0) continue;
    out[i] = FileStamp{static_cast<std::uint64_t>(st.st_size),
                       std::pair<std::int64_t, std::int64_t>(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
  }
  return out;
}

FolderLook look_at_folder(const fs::path& folder) {
  FolderLook out;
  const base::Fd held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const int dir = held.get();
  if (dir < 0) {
    out.stamps = fingerprint_of(folder);
    out.lock_file = true;
    return out;
  }
  std::array<bool, kStampedFiles.size()> listed{};
  alignas(8) char buffer[8192];
  for (;;) {
    const ssize_t got = ::getdents64(dir, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // A listing cut short says nothing of the rest: every file is looked for.
      listed.fill(true);
      out.lock_file = true;
      break;
    }
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "active.lock") {
        out.lock_file = true;
        continue;
      }
      for (std::size_t i = 0; i < kStampedFiles.size(); ++i) {
        if (name == kStampedFiles[i]) listed[i] = true;
      }
    }
  }
  for (std::size_t i = 0; i < kStampedFiles.size(); ++i) {
    struct stat st{};
    if (!listed[i] || ::fstatat(dir, std::string(kStampedFiles[i]).c_str(), &st, 0) != 0) continue;
    out.stamps[i] = FileStamp{static_cast<std::uint64_t>(st.st_size),
                              std::pair<std::int64_t, std::int64_t>(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
  }
  return out;
}

std::shared_ptr<const SearchIndex> SearchIndex::of_meetings(const fs::path& meetings) {
  auto data = app_paths::app_data_dir();
  return data ? in_data(*data, meetings) : nullptr;
}

std::shared_ptr<const SearchIndex> SearchIndex::in_data(const fs::path& data, const fs::path& meetings) {
  std::error_code ec;
  fs::path absolute = fs::absolute(meetings, ec);
  if (ec) return nullptr;
  absolute = absolute.lexically_normal();
  // One folder per meetings folder: the same meeting name in two of them never meets.
  char key[17];
  std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(index_path_hash(absolute.native())));
  return std::make_shared<const SearchIndex>(data / "caches" / "meeting-search" / key, absolute);
}

SearchIndex::SearchIndex(fs::path folder, fs::path meetings)
    : folder_(std::move(folder)), meetings_(std::move(meetings).string()) {}

fs::path SearchIndex::entry_path(std::string_view name) const { return folder_ / (std::string(name) + ".index"); }

std::string SearchIndex::encode(std::string_view name, const Fingerprint& stamps, const LoadedMeeting& transcript) const {
  IndexOut out = IndexOut::framed();
  // The length and checksum of the stems in order, filled in once they are written.
  out.bytes().append(kOrderHead, '\0');
  out.text(meetings_);
  out.text(name);
  write_stamps(out, stamps);
  out.u8(static_cast<std::uint8_t>(transcript.source));
  out.number(transcript.warnings.size());
  for (const std::string& w : transcript.warnings) out.text(w);
  out.number(transcript.entries.size());
  out.number(transcript.entries.latest_end_ms());
  // Stem numbers are the process's own: an entry names its stems once and counts by position.
  std::unordered_map<StemId, std::uint32_t> local;
  std::vector<StemId> order;
  const MeetingPassages& passages = *transcript.passages;
  const auto& docs = passages.documents;
  const std::size_t count = passages.first_line.size();
  // Per stem, the passages that hold it with its count there, in passage order.
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> postings;
  for (std::size_t d = 0; d < count; ++d) {
    for (const auto& [id, n] : docs[d].term_counts) {
      const auto [at, made] = local.emplace(id, static_cast<std::uint32_t>(order.size()));
      if (made) {
        order.push_back(id);
        postings.emplace_back();
      }
      postings[at->second].emplace_back(static_cast<std::uint32_t>(d), n);
    }
  }
  out.number(order.size());
  for (const StemId id : order) out.text(stem_text(id));
  // A passage starts where the one before it started plus the lines it took.
  out.number(count);
  std::size_t previous_first = 0;
  std::vector<StemId> scratch;
  IndexOut bytes;
  for (std::size_t d = 0; d < count; ++d) {
    out.number(passages.first_line[d] - previous_first);
    previous_first = passages.first_line[d];
    out.number(docs[d].token_count);
  }
  // Each stem's postings behind their number and length in bytes: a search reads those of the
  // stems it looks for and steps over the rest.
  for (const auto& list : postings) {
    out.number(list.size());
    bytes.bytes().clear();
    std::uint32_t previous = 0;
    for (const auto& [d, n] : list) {
      bytes.number(d - previous);
      bytes.number(n);
      previous = d;
    }
    out.text(bytes.bytes());
  }
  // Each passage's stems in order, as many as its tokens, after the counts: only a search for
  // phrases or several words reads them.
  IndexOut in_order;
  for (std::size_t d = 0; d < count; ++d) {
    for (const StemId id : stems_of(docs[d], scratch)) in_order.number(local.at(id));
  }
  const std::uint64_t order_size = in_order.bytes().size();
  const std::uint64_t order_checksum = index_checksum(in_order.bytes());
  std::memcpy(out.bytes().data() + kIndexHeader, &order_size, 8);
  std::memcpy(out.bytes().data() + kIndexHeader + 8, &order_checksum, 8);
  std::string file = framed(kIndexMagic, kIndexVersion, out);
  file += in_order.bytes();
  return file;
}

std::optional<IndexedTranscript> SearchIndex::decode(std::string_view bytes, std::string_view name,
                                                     const Fingerprint& stamps, IndexRead what,
                                                     const SearchedStems* searched) const {
  const auto payload = unframed(bytes, kIndexMagic, kIndexVersion, true);
  if (!payload) return std::nullopt;
  IndexIn in(*payload);
  const std::uint64_t order_size = in.fixed64();
  const std::uint64_t order_checksum = in.fixed64();
  const bool order = what == IndexRead::passages;
  // The stems in order are checked only by a read that uses them; a read of the counts may be
  // given the counts alone.
  const std::string_view order_bytes = bytes.substr(kIndexHeader + payload->size());
  if (order && (order_bytes.size() != order_size || index_checksum(order_bytes) != order_checksum)) {
    return std::nullopt;
  }
  if (in.text() != meetings_ || in.text() != name) return std::nullopt;
  if (read_stamps(in) != stamps || in.failed()) return std::nullopt;
  IndexedTranscript out;
  const std::uint8_t source = in.u8();
  if (source > static_cast<std::uint8_t>(TranscriptSource::missing)) return std::nullopt;
  out.source = static_cast<TranscriptSource>(source);
  const std::uint32_t warnings = in.count(1);
  for (std::uint32_t i = 0; i < warnings; ++i) out.warnings.emplace_back(in.text());
  out.line_count = in.number32();
  out.latest_end_ms = in.number();
  const bool documents = what != IndexRead::summary;
  // A read for a search numbers the stems it looks for alone; without one, every stem is kept.
  const bool filtered = documents && searched != nullptr;
  auto read = read_stem_table(in, [&](std::string_view s) {
    if (!filtered) return stem_id(s);
    const auto it = std::ranges::find(*searched, s, &std::pair<std::string, StemId>::first);
    return it != searched->end() ? it->second : kOtherStem;
  });
  if (!read) return std::nullopt;
  const std::vector<StemId> ids = std::move(*read);
  const std::uint32_t passages = in.count(3);
  // Passages are runs of consecutive lines: each starts after the one before, the first at the
  // first line, so that every line belongs to exactly one.
  if (in.failed() || (passages == 0) != (out.line_count == 0)) return std::nullopt;
  // Only a read of the passages keeps each passage's counts, and its stems in order only when
  // asked (a search of single words needs none); a load sums them up.
  PassageSummary& summary = out.summary;
  if (documents) {
    out.first_line.reserve(passages);
    out.token_counts.reserve(passages);
    out.term_counts.resize(passages);
    if (order) out.stems.resize(passages);
  }
  std::uint64_t first = 0;
  // Each passage holds as many stems in order as its tokens, each one of the table.
  IndexIn stems(order_bytes);
  for (std::uint32_t d = 0; d < passages && !in.failed(); ++d) {
    const std::uint64_t step = in.number();
    if (d == 0 ? step != 0 : step == 0) return std::nullopt;
    first += step;
    if (first >= out.line_count) return std::nullopt;
    const std::uint32_t tokens = in.number32();
    summary.tokens += tokens;
    if (documents) {
      out.first_line.push_back(first);
      out.token_counts.push_back(tokens);
    }
    if (!order) continue;
    std::vector<StemId>& in_order = out.stems[d];
    in_order.reserve(tokens);
    for (std::uint32_t t = 0; t < tokens && !stems.failed(); ++t) {
      const std::uint32_t at = stems.number32();
      if (at >= ids.size()) return std::nullopt;
      in_order.push_back(ids[at]);
    }
    if (stems.failed()) return std::nullopt;
  }
  if (order && !stems.at_end()) return std::nullopt;
  for (std::size_t i = 0; i < ids.size() && !in.failed(); ++i) {
    const std::uint32_t holding = in.number32();
    const std::string_view list = in.text();
    if (holding == 0 || holding > passages) return std::nullopt;
    // A search steps over the postings of every stem it does not look for.
    if (ids[i] == kOtherStem) continue;
    summary.stems.emplace_back(ids[i], holding);
    // Passages in order, each named once: a stem counted twice in one passage is damage.
    IndexIn postings(list);
    std::uint32_t d = 0;
    for (std::uint32_t k = 0; k < holding && !postings.failed(); ++k) {
      const std::uint32_t step = postings.number32();
      const std::uint32_t n = postings.number32();
      if ((k > 0 && step == 0) || n == 0 || static_cast<std::uint64_t>(d) + step >= passages) return std::nullopt;
      d += step;
      if (documents) out.term_counts[d].emplace_back(ids[i], n);
    }
    if (postings.failed() || !postings.at_end()) return std::nullopt;
  }
  if (in.failed() || !in.at_end()) return std::nullopt;
  summary.passages = passages;
  std::ranges::sort(summary.stems);
  if (documents) {
    for (auto& counts : out.term_counts) {
      if (!std::ranges::is_sorted(counts)) std::ranges::sort(counts);
    }
  }
  return out;
}

MeetingPassages counted_passages(IndexedTranscript&& entry) {
  const std::size_t passages = entry.first_line.size();
  MeetingPassages p;
  p.line_count = entry.line_count;
  p.counted_only = true;
  p.documents.resize(passages);
  p.first_line = std::move(entry.first_line);
  for (std::size_t d = 0; d < passages && d < entry.token_counts.size(); ++d) {
    SearchDocument& doc = p.documents[d];
    doc.token_count = entry.token_counts[d];
    if (d < entry.term_counts.size()) doc.term_counts = std::move(entry.term_counts[d]);
    if (d < entry.stems.size()) doc.stems = std::move(entry.stems[d]);
  }
  return p;
}

MeetingPassages held_passages(IndexedTranscript&& entry) {
  const std::size_t passages = std::min(entry.first_line.size(), entry.token_counts.size());
  MeetingPassages p;
  p.line_count = entry.line_count;
  p.counted_only = true;
  p.first_line = std::move(entry.first_line);
  p.held.emplace();
  const std::size_t counted = std::min(passages, entry.term_counts.size());
  const auto holding = static_cast<std::size_t>(std::ranges::count_if(
      entry.term_counts.begin(), entry.term_counts.begin() + static_cast<std::ptrdiff_t>(counted),
      [](const auto& counts) { return !counts.empty(); }));
  p.documents.reserve(holding);
  p.held->reserve(holding);
  // A word most passages hold still leaves out many: a document costs more than its counts.
  for (std::size_t d = 0; d < counted; ++d) {
    if (entry.term_counts[d].empty()) continue;
    SearchDocument& doc = p.documents.emplace_back();
    doc.token_count = entry.token_counts[d];
    doc.term_counts = std::move(entry.term_counts[d]);
    if (d < entry.stems.size()) doc.stems = std::move(entry.stems[d]);
    p.held->push_back(static_cast<std::uint32_t>(d));
  }
  return p;
}

std::optional<MeetingPassages> passages_over(IndexedTranscript&& entry, std::span<const TranscriptEntry> lines) {
  const std::size_t passages = entry.first_line.size();
  if (lines.size() != entry.line_count || entry.token_counts.size() != passages ||
      entry.term_counts.size() != passages || entry.stems.size() != passages) {
    return std::nullopt;
  }
  MeetingPassages p = counted_passages(std::move(entry));
  p.counted_only = false;
  p.end_ms.reserve(passages);
  for (std::size_t d = 0; d < passages; ++d) {
    const std::size_t last = d + 1 < passages ? p.first_line[d + 1] : lines.size();
    std::uint64_t end = 0;
    SearchDocument read = passage_from_lines(lines, p.first_line[d], last, end);
    SearchDocument& doc = p.documents[d];
    doc.text = std::move(read.text);
    doc.speaker = std::move(read.speaker);
    doc.start_ms = read.start_ms;
    p.end_ms.push_back(end);
  }
  return p;
}

fs::path SearchIndex::folder_file_path() const { return folder_ / "folder.records"; }

std::string SearchIndex::encode_folder_file(const FolderFile& file) const {
  IndexOut out = IndexOut::framed();
  out.text(meetings_);
  write_time(out, file.looked_at);
  // The stems of every record named once, as in an entry.
  std::unordered_map<StemId, std::uint32_t> local;
  std::vector<StemId> order;
  for (const FolderRecord& r : file.records) {
    for (const auto& [id, n] : r.summary->stems) {
      if (local.emplace(id, static_cast<std::uint32_t>(order.size())).second) order.push_back(id);
    }
  }
  out.number(order.size());
  for (const StemId id : order) out.text(stem_text(id));
  out.number(file.records.size());
  for (const FolderRecord& r : file.records) {
    out.text(r.name);
    write_time(out, r.times.modified);
    write_time(out, r.times.changed);
    write_stamps(out, r.stamps);
    out.text(r.manifest);
    write_maybe_text(out, r.rolling_error);
    write_maybe_text(out, r.speakers);
    out.u8(static_cast<std::uint8_t>(r.source));
    out.number(r.warnings.size());
    for (const std::string& w : r.warnings) out.text(w);
    out.number(r.latest_end_ms);
    out.number(r.summary->passages);
    out.number(r.summary->tokens);
    // By their place in the table: a reader that names the table's stems in order gets their
    // numbers in the same order, and the pairs already sorted.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    pairs.reserve(r.summary->stems.size());
    for (const auto& [id, n] : r.summary->stems) pairs.emplace_back(local.at(id), n);
    std::ranges::sort(pairs);
    out.number(pairs.size());
    for (const auto& [at, n] : pairs) {
      out.number(at);
      out.number(n);
    }
  }
  return framed(kFolderMagic, kFolderVersion, out);
}

std::optional<FolderFile> SearchIndex::decode_folder_file(std::string_view bytes) const {
  const auto payload = unframed(bytes, kFolderMagic, kFolderVersion);
  if (!payload) return std::nullopt;
  IndexIn in(*payload);
  if (in.text() != meetings_) return std::nullopt;
  FolderFile file;
  file.looked_at = read_time(in);
  auto read = read_stem_table(in, [this](std::string_view s) { return stem_id(s); });
  if (!read) return std::nullopt;
  std::vector<StemId> ids = std::move(*read);
  const std::uint32_t records = in.count(8);
  file.records.reserve(records);
  for (std::uint32_t i = 0; i < records && !in.failed(); ++i) {
    FolderRecord r;
    r.name = in.text();
    r.times.modified = read_time(in);
    r.times.changed = read_time(in);
    r.stamps = read_stamps(in);
    r.manifest = in.text();
    r.rolling_error = read_maybe_text(in);
    r.speakers = read_maybe_text(in);
    const std::uint8_t source = in.u8();
    if (source > static_cast<std::uint8_t>(TranscriptSource::missing)) return std::nullopt;
    r.source = static_cast<TranscriptSource>(source);
    const std::uint32_t warnings = in.count(1);
    for (std::uint32_t w = 0; w < warnings; ++w) r.warnings.emplace_back(in.text());
    r.latest_end_ms = in.number();
    auto summary = std::make_shared<PassageSummary>();
    summary->passages = in.number32();
    summary->tokens = in.number();
    const std::uint32_t held = in.count(2);
    summary->stems.reserve(held);
    const bool whole = in.pairs(held, [&](std::uint32_t at, std::uint32_t n) {
      if (at >= ids.size() || n == 0 || n > summary->passages) return false;
      summary->stems.emplace_back(ids[at], n);
      return true;
    });
    if (!whole || r.name.empty()) return std::nullopt;
    if (!std::ranges::is_sorted(summary->stems)) std::ranges::sort(summary->stems);
    if (std::ranges::adjacent_find(summary->stems, {}, &std::pair<StemId, std::uint32_t>::first) != summary->stems.end()) {
      return std::nullopt;
    }
    r.summary = std::move(summary);
    // Records by name, each named once.
    if (!file.records.empty() && file.records.back().name >= r.name) return std::nullopt;
    file.records.push_back(std::move(r));
  }
  if (in.failed() || !in.at_end()) return std::nullopt;
  return file;
}

std::optional<FolderFile> SearchIndex::read_folder_file(FileState* state) const {
  FileState seen = FileState::missing;
  std::optional<FolderFile> file;
  if (auto bytes = durable::read_file(folder_file_path())) {
    file = decode_folder_file(*bytes);
    seen = FileState::whole;
    if (!file) {
      // A file of this mark whose version is below this one's was written by an older release.
      std::uint32_t version = 0;
      if (bytes->size() >= kFolderMagic.size() + 4 && bytes->starts_with(kFolderMagic)) {
        std::memcpy(&version, bytes->data() + kFolderMagic.size(), 4);
      }
      seen = version != 0 && version < kFolderVersion ? FileState::older : FileState::damaged;
    }
  }
  if (state != nullptr) *state = seen;
  return file;
}

void SearchIndex::write_folder_file(const FolderFile& file) const {
  if (!make_index_folders(folder_)) {
    BASE_DEBUG("tavrin::meeting", "no search index folder", {"path", folder_});
    return;
  }
  write_cache_file(folder_file_path(), encode_folder_file(file));
}

std::optional<IndexedTranscript> SearchIndex::read(std::string_view name, const Fingerprint& stamps,
                                                   IndexRead what, const SearchedStems* searched) const {
  if (what != IndexRead::passages) {
    const auto counts = read_entry_counts(entry_path(name));
    return counts ? decode(*counts, name, stamps, what, searched) : std::nullopt;
  }
  auto bytes = durable::read_file(entry_path(name));
  if (!bytes) return std::nullopt;
  return decode(*bytes, name, stamps, what, searched);
}

void SearchIndex::write(std::string_view name, const Fingerprint& stamps, const LoadedMeeting& transcript) const {
  if (!make_index_folders(folder_)) {
    BASE_DEBUG("tavrin::meeting", "no search index folder", {"path", folder_});
    return;
  }
  write_cache_file(entry_path(name), encode(name, stamps, transcript));
}

std::vector<std::string> SearchIndex::keep_only(std::vector<std::string> names) const {
  std::ranges::sort(names);
  std::vector<std::string> kept;
  std::error_code ec;
  fs::directory_iterator it(folder_, ec);
  if (ec) return kept;
  constexpr std::string_view suffix = ".index";
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string file = it->path().filename().string();
    // Temporary files are another writer's, about to be renamed; only whole entries go.
    if (file.starts_with('.') || !file.ends_with(suffix)) continue;
    std::string name = file.substr(0, file.size() - suffix.size());
    if (!std::ranges::binary_search(names, name)) {
      ::unlink(it->path().c_str());
    } else {
      kept.push_back(std::move(name));
    }
  }
  // A listing cut short leaves entries unnamed: every meeting's entry is looked for.
  if (ec) return names;
  std::ranges::sort(kept);
  return kept;
}

}  // namespace tavrin::meeting::query
