#pragma once
// Labs: optional features a user turns on one by one. This module names them (id, the setting
// that switches each, its mask bit, where it is offered), keeps the process-wide mask that the
// gates answer from on any thread without reading settings, and holds the pieces the `labs`
// subcommand is built from.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app_settings/labs_settings.hpp"
#include "app_settings/setting_key_index.hpp"
#include "base/report.hpp"
#include "policy/policy.hpp"

namespace tavrin::app_settings {
struct AppSettings;
}

namespace tavrin::labs {

// Set (release) before the desktop app starts when `--labs` was given before or after `app`.
// Process-wide by design: the command line sets it once, before any window or report reads it.
inline std::atomic<bool> SHOW_LABS_PAGE{false};

// The number is the feature's index everywhere: the settings keys, the order of the `labs`
// list and of the fields DisableLabs forces off.
enum class LabsFeature : std::uint8_t {
  playground,
  live_chapters,
  terminal_paste,
  keyboard_language,
  mouse_shortcuts,
  pause_browser,
  share_shortcut,
  restore_shortcut_default,
  keep_on_clipboard,
  copy_only,
  spoken_formatting,
  filler_words,
  subtitle_export,
  second_dictation_shortcut,
  smart_spacing,
  spoken_symbols,
  sided_modifier_chords,
  tap_or_hold,
  special_keys,
  history_stats,
  recent_dictations,
  skip_pauses,
  stop_when_call_ends,
  section_key,
  keep_recordings,
  settings_search,
  hide_menu_bar_icon,
  movable_meeting_capsules,
  gnome_clipboard_restore,
  meeting_notes_vocabulary,
  notch_indicator,
  meeting_finished_event,
  gnome_meeting_capsules,
  screenshots,
  follow_live_transcript,
  more_call_apps,
  annotate_replay,
};

inline constexpr std::size_t FEATURE_COUNT = 37;

// Where a feature is offered.
enum class Offered : std::uint8_t {
  everywhere,
  not_on_macos,      // features of the other desktop systems
  development_only,  // the playground
  with_replay,       // where the system supports replay clip buffering
};

struct FeatureInfo {
  std::string_view id;           // what users type after `labs on|off|link`
  std::string_view setting_key;  // the dotted key of the settings catalogue
  int mask_bit;                  // -1: the feature has no bit
  Offered offered;
  std::string_view description;  // empty for the playground, which is never listed
  // False where Linux has nothing for the feature to work on; Linux then offers it nowhere,
  // whatever `offered` says.
  bool on_linux = true;
};

extern const std::array<FeatureInfo, FEATURE_COUNT> FEATURES;
// When each feature came to Labs, as YYYYMMDD, by feature number.
extern const std::array<std::uint32_t, FEATURE_COUNT> ADDED_ON;

// The settings-key column of the feature table, by feature number.
using app_settings::LABS_SETTING_KEYS;
static_assert(LABS_SETTING_KEYS.size() == FEATURE_COUNT);

struct RetiredFeature {
  std::string_view id;
  std::string_view message;
};
extern const std::array<RetiredFeature, 16> RETIRED_FEATURES;

// What a build offers.
struct Offering {
  bool macos = false;
  bool development = false;
  bool replay = false;  // the system supports replay clip buffering
  // Linux: the table's Linux column applies as well. This build's offering on Linux sets it, so
  // `tavrin labs`, the Labs page, the status reply and `tavrin settings set` all answer from it.
  bool linux_ = false;

  static Offering this_build();
};

// A development build is one built with the developer channel (the test builds): it offers the
// playground. Decided in one source file, so that the option recompiles only that file.
bool development_build();

const FeatureInfo& feature_info(LabsFeature feature);
std::string_view feature_id(LabsFeature feature);
std::string_view feature_setting_key(LabsFeature feature);
bool is_offered(LabsFeature feature, const Offering& offering);

// The message that answers a retired feature id; none for any other name.
std::optional<std::string_view> retired_message(std::string_view name);

// When each feature joined the Labs list, as YYYYMMDD, by feature number: the order of the
// feature cards, newest first.
extern const std::array<std::uint32_t, FEATURE_COUNT> INTRODUCED_ON;
// The cards' order: a later introduction first, and on the same day the higher feature number
// first. For a stable sort of feature numbers.
bool newest_first(std::size_t a, std::size_t b);

// The names of the offered features among `ids` (feature numbers; others are skipped), in their
// order: the list an unknown name is answered with.
std::vector<std::string_view> offered_feature_names(std::span<const std::size_t> ids, const Offering& offering);
// Of every feature, in table order.
std::vector<std::string_view> offered_feature_names(const Offering& offering);

// The feature named by `name` (exact, case-sensitive), when offered; a retired id fails with its
// message, anything else with "unknown Labs feature {}; this Tavrin has: {}".
base::Result<LabsFeature> parse_feature(std::string_view name, const Offering& offering);
base::Result<LabsFeature> parse_feature(std::string_view name);

// The current value of the setting that switches the feature, and setting it.
bool feature_value(LabsFeature feature, const app_settings::AppSettings& settings);
void set_feature_value(LabsFeature feature, app_settings::AppSettings& settings, bool on);

// "{scheme}://labs/{id}": opens the Labs page at the feature's row.
std::string feature_link(std::string_view scheme, LabsFeature feature);

// The Labs switches straight from "settings.json" in the app data folder, for the Labs gates
// before any settings are applied. Never fails: no folder, no file or a bad file give every
// switch off.
app_settings::LabsSettings read_labs_from_settings();

// --- The mask --------------------------------------------------------------------------------

// Bit 0 is set in every computed mask, so 0 means "not computed yet".
using LabsMask = std::uint64_t;

// The mask of these switches: 1 under DisableLabs; bit 31 only without DisableAnnotate; bit 3
// only in development builds.
LabsMask enabled_mask(const app_settings::LabsSettings& labs, policy::PolicyFlags flags, bool development);
// Under this process's policy, for this build.
LabsMask enabled_mask(const app_settings::LabsSettings& labs);

// A mask cell that starts at 0 and is filled either by the first reader or by a store.
class MaskCell {
 public:
  // The stored mask; when none is stored yet, `compute` runs and its mask is kept unless
  // another thread or a store got there first.
  LabsMask get(LabsMask (*compute)()) {
    LabsMask mask = cell_.load(std::memory_order_acquire);
    if (mask != 0) return mask;
    LabsMask expected = 0;
    cell_.compare_exchange_strong(expected, compute(), std::memory_order_acq_rel, std::memory_order_acquire);
    return cell_.load(std::memory_order_acquire);
  }
  void store(LabsMask mask) { cell_.store(mask, std::memory_order_seq_cst); }
  LabsMask peek() const { return cell_.load(std::memory_order_acquire); }

 private:
  std::atomic<LabsMask> cell_{0};
};

// The process's cached mask.
inline MaskCell LABS_MASK;

// The cached mask, computed from "settings.json" first when nothing is cached yet. For the
// readers that test a bit directly.
LabsMask current_mask();

// Replaces the cached mask with the mask of these switches; the settings apply step calls it.
void store_enabled_mask(const app_settings::LabsSettings& labs);

// Which policy group manages feature number `feature`, for the views to show its switch locked:
// 1 (DisableAnnotate) for feature 36, the one that policy governs, else 3 (DisableLabs) while
// DisableLabs is in force, else none. The first form reads this process's policy.
std::optional<std::uint8_t> policy_group(std::uint8_t feature);
std::optional<std::uint8_t> policy_group(std::uint8_t feature, policy::PolicyFlags flags);

// --- Gates -----------------------------------------------------------------------------------

bool live_chapters_enabled();
bool playground_enabled();
bool mouse_shortcuts_enabled();
bool keep_on_clipboard_enabled();
bool copy_only_enabled();
bool spoken_formatting_enabled();
bool filler_words_enabled();
bool smart_spacing_enabled();
bool spoken_symbols_enabled();
bool sided_modifier_chords_enabled();
bool tap_or_hold_enabled();
bool history_stats_enabled();
bool recent_dictations_enabled();
bool stop_when_call_ends_enabled();
bool keep_recordings_enabled();
bool hide_menu_bar_icon_enabled();
bool movable_meeting_capsules_enabled();
bool more_call_apps_enabled();
bool notch_indicator_enabled();
bool meeting_finished_event_enabled();
bool screenshots_enabled();
// Also needs the system's replay clip buffering.
bool annotate_replay_enabled();
// Never on macOS.
bool skip_pauses_enabled();

// The start-up report: one info event "labs" with the page flag and the Labs switches that
// shape start-up. Nothing is read when the event would not be written.
void log_labs_state();

// --- The running app -------------------------------------------------------------------------

struct NotRunning {};
// Not running, or what the running app answered (or why it could not be reached).
using RunningAppAnswer = std::variant<NotRunning, base::Result<void>>;

// `set_in_running_app` (local_api/running_app.hpp) asks it to set one.

}  // namespace tavrin::labs
