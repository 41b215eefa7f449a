#include "marvex_capture/retention.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

#include <base/file.hpp>
#include <base/json_tree.hpp>
#include <base/json_value.hpp>
#include <base/process.hpp>
#include <base/unicode_text.hpp>
#include <platform/trash.hpp>

#include "marvex_capture/log.hpp"
#include "marvex_capture/recover.hpp"

namespace marvex_capture::retention {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
constexpr std::uint64_t kDayMs = 86'400'000;
constexpr std::string_view kStaging = ".trash-staging";
constexpr std::string_view kSuffix = " media";

struct ClaimSet {
  std::mutex mutex;
  std::set<fs::path> paths;
};
// Process-wide: two passes of one process must never work on the same bundle at once.
ClaimSet& claims() {
  static ClaimSet set;
  return set;
}

fs::path canonical_or_same(const fs::path& path) {
  std::error_code error;
  auto canonical = fs::canonical(path, error);
  return error ? path : canonical;
}

bool exists_any(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

std::uint64_t ms_since_epoch(Clock::time_point time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return ms < 0 ? 0 : std::uint64_t(ms);
}

std::uint64_t ms_of(const struct timespec& time) {
  if (time.tv_sec < 0) return 0;
  return std::uint64_t(time.tv_sec) * 1000 + std::uint64_t(time.tv_nsec) / 1'000'000;
}

// The manifest's "createdAtMs": none when it is missing or null, and also when the document is
// unusable here (not an object, the key twice, a value of another type).
std::optional<std::uint64_t> manifest_created(const fs::path& folder) {
  auto text = base::file::read_regular_file(folder / "marvex.json", 64 << 20);
  if (!text) return std::nullopt;
  int seen = 0;
  try {
    const auto document = base::json::Value::parse(
        *text, [&](int depth, base::json::Value::parse_event_t event, base::json::Value& parsed) {
          if (depth == 1 && event == base::json::Value::parse_event_t::key && parsed == "createdAtMs") ++seen;
          return true;
        });
    if (!document.is_object() || seen > 1) return std::nullopt;
    const auto found = document.find("createdAtMs");
    if (found == document.end() || !found->is_number_unsigned()) return std::nullopt;
    return found->get<std::uint64_t>();
  } catch (const base::json::Value::exception&) {
    return std::nullopt;
  }
}

// The first number of an engine-made id "marvex-{ms}-{pid}".
std::optional<std::uint64_t> id_created(const std::string& stem) {
  if (!stem.starts_with("marvex-")) return std::nullopt;
  std::string_view digits = std::string_view(stem).substr(7);
  digits = digits.substr(0, digits.find('-'));
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, 10U, &value) || __builtin_add_overflow(value, std::uint64_t(c - '0'), &value))
      return std::nullopt;
  }
  return value;
}

std::uint64_t size_of(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (error) return 0;
  if (status.type() == fs::file_type::directory) {
    std::uint64_t total = 0;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) total += size_of(it->path());
    return total;
  }
  if (status.type() == fs::file_type::symlink) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? std::uint64_t(st.st_size) : 0;
  }
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

// Moves what a staging folder holds back into `bundle` where the name there is free; what cannot
// go back stays.
void move_back(const fs::path& staged, const fs::path& bundle) {
  std::error_code error;
  if (!fs::is_directory(bundle, error)) return;
  for (fs::directory_iterator it(staged, error), end; !error && it != end; it.increment(error)) {
    const fs::path home = bundle / it->path().filename();
    if (exists_any(home)) continue;
    std::error_code ignored;
    fs::rename(it->path(), home, ignored);
  }
}

// The bundle a staging folder "{name} media" belongs to.
std::optional<fs::path> bundle_of_staged(const fs::path& staged, const fs::path& captures) {
  const std::string name = staged.filename().string();
  if (!name.ends_with(kSuffix) || name.size() == kSuffix.size()) return std::nullopt;
  return captures / (name.substr(0, name.size() - kSuffix.size()) + ".marvex");
}

// Media that did not reach the Trash go home before a staging area is cleared; only what cannot
// go back is deleted.
void clear_staging(const fs::path& staging, const fs::path& captures) {
  std::error_code error;
  for (fs::directory_iterator it(staging, error), end; !error && it != end; it.increment(error)) {
    if (auto bundle = bundle_of_staged(it->path(), captures)) move_back(it->path(), *bundle);
  }
  std::error_code ignored;
  if (fs::remove_all(staging, ignored) == static_cast<std::uintmax_t>(-1)) fs::remove(staging, ignored);
}

std::string note_text(const RetentionSettings& settings, const std::vector<std::string>& trashed) {
  base::json::Value note = base::json::Value::object();
  note["afterDays"] = settings.media_days.value_or(0);
  note["cleanedAtMs"] = ms_since_epoch(Clock::now());
  note["trashed"] = base::json::Value::array();
  for (const auto& name : trashed) note["trashed"].push_back(base::unicode::utf8_lossy(name));
  return base::json::to_text(note);
}

base::Result<std::uint64_t> apply_media(const Action::Media& action, const RetentionSettings& settings,
                                        const TrashFn& trash) {
  const std::string name = action.folder.stem().string();
  if (name.empty()) return std::unexpected(base::Report("Bundle has no name"));
  const fs::path parent = action.folder.parent_path();
  if (parent.empty()) return std::unexpected(base::Report("Bundle has no parent"));
  const fs::path target = parent / kStaging / (name + std::string(kSuffix));
  // An old target may hold media that never reached the Trash: they go home first.
  if (exists_any(target)) {
    move_back(target, action.folder);
    std::error_code ignored;
    fs::remove_all(target, ignored);
  }
  std::error_code error;
  fs::create_directories(target, error);
  if (error) return std::unexpected(base::Report(error));

  std::vector<std::string> moved;
  std::uint64_t bytes = 0;
  auto undo = [&](base::Report report) {
    move_back(target, action.folder);
    std::error_code ignored;
    fs::remove(target, ignored);
    fs::remove(parent / kStaging, ignored);
    return std::unexpected(std::move(report));
  };
  for (const auto& path : action.media) {
    if (!path.has_filename()) continue;
    const std::uint64_t size = size_of(path);
    fs::rename(path, target / path.filename(), error);
    if (error) return undo(base::Report(error));
    moved.push_back(path.filename().string());
    bytes += size;
  }
  if (auto trashed = trash(target); !trashed) return undo(std::move(trashed.error()));
  // Written only now: the note says the media are in the Trash, so they must be.
  const std::string text = note_text(settings, moved);
  auto fd = base::file::open(action.folder / ".media-cleaned", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!fd) return std::unexpected(base::Report(fd.error()));
  if (auto written = base::file::write_all(fd->get(), text); !written) return std::unexpected(base::Report(written.error()));
  std::error_code ignored;
  fs::remove(parent / kStaging, ignored);  // only when it is now empty
  return bytes;
}

}  // namespace

Claim::~Claim() {
  if (path_.empty()) return;
  auto& set = claims();
  std::lock_guard lock(set.mutex);
  set.paths.erase(path_);
}

std::optional<Claim> claim(const fs::path& folder) {
  fs::path path = canonical_or_same(folder);
  auto& set = claims();
  std::lock_guard lock(set.mutex);
  if (!set.paths.insert(path).second) return std::nullopt;
  return Claim(std::move(path));
}

std::vector<Action> plan(const fs::path& captures, const RetentionSettings& settings, Clock::time_point at) {
  const std::uint64_t now = ms_since_epoch(at);
  std::vector<fs::path> folders;
  std::error_code error;
  fs::directory_iterator it(captures, error);
  if (error) return {};
  for (fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    std::error_code entry_error;
    if (it->path().extension() == ".marvex" && fs::is_directory(it->path(), entry_error)) folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end());

  std::vector<Action> actions;
  for (const auto& folder : folders) {
    if (exists_any(folder / ".pinned")) continue;
    {
      auto& set = claims();
      std::lock_guard lock(set.mutex);
      if (set.paths.contains(canonical_or_same(folder))) continue;
    }
    if (recover::owed(folder)) continue;
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0) continue;
    std::optional<std::uint64_t> created = manifest_created(folder);
    if (!created) created = id_created(folder.stem().string());
    if (!created) {
      const std::uint64_t real_now = ms_since_epoch(Clock::now()), modified = ms_of(st.st_mtim);
      created = now - std::min(now, real_now > modified ? real_now - modified : 0);
    }
    const std::uint64_t age = now > *created ? now - *created : 0;
    if (age < kDayMs) continue;
    // A folder changed within the last day is left alone, whatever its age. Measured from the
    // planning time, like the ages, so that a clock offset moves them all.
    const std::uint64_t changed = ms_of(st.st_ctim);
    if (changed > now || now - changed < kDayMs) continue;
    if (settings.bundle_days && age >= std::max<std::uint64_t>(*settings.bundle_days, 1) * kDayMs) {
      actions.push_back({Action::Bundle{folder}});
    } else if (settings.media_days && age >= std::max<std::uint64_t>(*settings.media_days, 1) * kDayMs) {
      Action::Media media{folder, {}};
      for (const auto name : media_names) {
        std::error_code missing;
        if (fs::exists(folder / name, missing)) media.media.push_back(folder / name);
      }
      if (!media.media.empty()) actions.push_back({std::move(media)});
    }
  }
  return actions;
}

RetentionCounts apply(const std::vector<Action>& actions, const RetentionSettings& settings, const TrashFn& trash) {
  RetentionCounts counts;
  for (const auto& action : actions) {
    const fs::path& folder = std::visit([](const auto& a) -> const fs::path& { return a.folder; }, action.value);
    auto held = claim(folder);
    if (!held) continue;
    if (exists_any(folder / ".pinned")) continue;
    base::Result<void> outcome;
    if (std::holds_alternative<Action::Bundle>(action.value)) {
      const std::uint64_t size = size_of(folder);
      outcome = trash(folder);
      if (outcome) {
        ++counts.whole_bundles;
        counts.bytes_freed += size;
      }
    } else if (auto bytes = apply_media(std::get<Action::Media>(action.value), settings, trash)) {
      ++counts.media_bundles;
      counts.bytes_freed += *bytes;
    } else {
      outcome = std::unexpected(std::move(bytes.error()));
    }
    if (!outcome) {
      log::emit("retention: " + folder.string() + ": " + outcome.error().alternate());
      ++counts.errors;
    }
  }
  return counts;
}

base::Result<void> trash_with(const fs::path& program, const fs::path& path) {
  auto failed = [&](std::string why) {
    return std::unexpected(base::Report("Could not move " + path.string() + " to the Trash: " + why));
  };
  if (::access(program.c_str(), F_OK) != 0) {
    // Without the program, the platform's own Trash under the same success test.
    if (auto moved = platform::trash::move_to_trash(path); !moved) {
      const auto& causes = moved.error().causes();
      return failed(causes.empty() ? moved.error().message() : causes.back());
    }
  } else {
    auto pipe = base::file::pipe();
    if (!pipe) return std::unexpected(base::Report("Could not run " + program.string()).caused_by(pipe.error().message()));
    base::process::StartOptions options;
    options.error_to = pipe->write.get();
    auto child = base::process::start({program.string(), path.string()}, options);
    pipe->write.reset();
    if (!child) {
      const auto& causes = child.error().causes();
      return std::unexpected(base::Report("Could not run " + program.string())
                                 .caused_by(causes.empty() ? child.error().message() : causes.back()));
    }
    const auto said = base::file::read_all(pipe->read.get(), 1 << 20);
    const int status = child->wait();
    if (status != 0 || exists_any(path)) {
      const std::string text = said ? *said : std::string();
      return failed(std::string(base::unicode::trim_ascii(text, " \t\r\n")));
    }
  }
  if (exists_any(path)) return failed("it is still there");
  return {};
}

base::Result<void> trash(const fs::path& path) { return trash_with("/usr/bin/trash", path); }

PassReport run_pass(const fs::path& captures, const RetentionSettings& settings, bool dry_run,
                    std::chrono::milliseconds offset) {
  PassReport report;
  report.actions = plan(captures, settings, Clock::now() + offset);
  if (dry_run || RECORDING.load() != 0) return report;
  std::error_code error;
  for (fs::directory_iterator it(captures, error), end; !error && it != end; it.increment(error)) {
    if (base::unicode::utf8_lossy(it->path().filename().string()) != kStaging) continue;
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const std::uint64_t real_now = ms_since_epoch(Clock::now()), modified = ms_of(st.st_mtim);
    if (real_now > modified && real_now - modified > 21'600'000) clear_staging(it->path(), captures);
  }
  report.counts = apply(report.actions, settings, trash);
  const auto& c = report.counts;
  if (c.media_bundles || c.whole_bundles || c.bytes_freed || c.errors) {
    log::emit("retention: media of " + std::to_string(c.media_bundles) + " bundle(s) and " +
              std::to_string(c.whole_bundles) + " whole bundle(s) to the Trash, " + freed_text(c.bytes_freed) + " freed, " +
              std::to_string(c.errors) + " error(s)");
  }
  return report;
}

std::string freed_text(std::uint64_t bytes) {
  const double mb = double(bytes) / 1'000'000.0;
  char out[64];
  if (mb < 1000)
    std::snprintf(out, sizeof out, "%.0f MB", mb);
  else
    std::snprintf(out, sizeof out, "%.1f GB", mb / 1000.0);
  return out;
}

}  // namespace marvex_capture::retention
