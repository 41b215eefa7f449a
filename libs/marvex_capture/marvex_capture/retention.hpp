#pragma once
// Retention of old captures: after a first number of days a bundle's media go to the Trash while
// its manifest, key frames and summary stay; after a second number of days the whole bundle does.
// Pinned bundles, bundles a pass of this process is working on, bundles that still owe a recovery
// and bundles changed within the last day are never touched, and nothing is done while a screen
// recording runs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <base/report.hpp>

#include "marvex_capture/process_state.hpp"

namespace marvex_capture::retention {

// Screen recordings in progress are `RECORDING` (marvex_capture/process_state.hpp): the capture
// engine raises it while one runs.

struct RetentionSettings {
  std::optional<std::uint32_t> media_days;   // none keeps media for ever; below 1 counts as 1
  std::optional<std::uint32_t> bundle_days;  // none keeps bundles for ever
};

struct Action {
  struct Bundle {
    std::filesystem::path folder;
    friend bool operator==(const Bundle&, const Bundle&) = default;
  };
  struct Media {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> media;  // in the order of `media_names`
    friend bool operator==(const Media&, const Media&) = default;
  };
  std::variant<Bundle, Media> value;
  friend bool operator==(const Action&, const Action&) = default;
};

// A bundle's media, the files retention moves; everything else in the folder stays.
inline constexpr std::string_view media_names[] = {"recording.mp4", "recording.mov", "audio.wav", "frames-full",
                                                   "contact-sheet-full.png"};

struct RetentionCounts {
  std::uint64_t media_bundles = 0;
  std::uint64_t whole_bundles = 0;
  std::uint64_t bytes_freed = 0;
  std::uint64_t errors = 0;
  friend bool operator==(const RetentionCounts&, const RetentionCounts&) = default;
};

struct PassReport {
  std::vector<Action> actions;
  RetentionCounts counts;
};

// One entry of the process's claim set; released when it goes.
class Claim {
 public:
  explicit Claim(std::filesystem::path path) : path_(std::move(path)) {}
  Claim(Claim&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  Claim& operator=(Claim&&) = delete;
  ~Claim();

 private:
  std::filesystem::path path_;
};

// None when a pass of this process holds the folder already.
std::optional<Claim> claim(const std::filesystem::path& folder);

using TrashFn = std::function<base::Result<void>(const std::filesystem::path&)>;

// The actions due at `now`, in the order of the bundle folders. Never fails.
std::vector<Action> plan(const std::filesystem::path& captures, const RetentionSettings& settings,
                         std::chrono::system_clock::time_point now);
// Carries the actions out; every failure is counted and logged, and media whose move to the
// Trash failed go back into their bundle.
RetentionCounts apply(const std::vector<Action>& actions, const RetentionSettings& settings, const TrashFn& trash);

// Moves `path` to the Trash through "/usr/bin/trash".
base::Result<void> trash(const std::filesystem::path& path);
// The same through `program`; where it does not exist, through the platform's own Trash.
base::Result<void> trash_with(const std::filesystem::path& program, const std::filesystem::path& path);

// Plans at the wall clock plus `offset` and, unless `dry_run` or a recording runs, clears the
// stale staging area and applies the plan.
PassReport run_pass(const std::filesystem::path& captures, const RetentionSettings& settings, bool dry_run,
                    std::chrono::milliseconds offset);

// "999 MB", "1.5 GB".
std::string freed_text(std::uint64_t bytes);

}  // namespace marvex_capture::retention
