#pragma once
// The dictation history page's actions: the list read again for the search, the retention chosen
// from its menu, an entry deleted, and "Transcribe again" with its model, its language and the
// versions it leaves.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_settings/settings.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::history {

// The transcription of one recording in a language ("auto" detects it): the new text or the
// sentence for the user.
using TranscribeWorker = std::function<std::expected<std::string, std::string>(const std::filesystem::path&, std::string)>;

// Lists the store's entries for the pane's search, keeping the selection while it is listed.
void reload(DesktopWindowState& state);
// The retention chosen from the page's menu: the menu closes; another one than the saved is saved,
// applied to the open store (a failure is the pane's error) and the list read again.
void set_retention(DesktopWindowState& state, app_settings::HistoryRetention retention);
// Removes one entry from the store, or from the listed rows while no store is open; a failure is
// the pane's error, and the handler goes on.
void delete_entry(DesktopWindowState& state, std::uint64_t entry);
// The models "Transcribe again" offers: none while the pane's model availability is 0, else the
// one cloud model, "Tavrin"; at 2 with a host attached, only while that model serves the settings'
// language and the account is signed in.
std::vector<std::string> again_model_options(const DesktopWindowState& state);
// Transcribe again, step one, for a model from the list: with a choice of languages the choice
// waits on the settings' language; else the entry is transcribed at once.
void choose_again_model(DesktopWindowState& state, std::uint64_t entry, const std::string& model,
                        std::size_t language_count, const TranscribeWorker& worker = {});
// A language picked from the pending choice's list by its display name: the list closes, and a
// pending choice takes the language whose name it is ("auto" for detection); no match keeps it.
void choose_again_language(DesktopWindowState& state, std::string_view display_name);
// The finished run's text becomes the entry's, the old text an earlier version, when the run
// belongs to this entry; the run is then dropped.
void replace_with_again(DesktopWindowState& state, std::uint64_t entry);
// An earlier version becomes the entry's text again.
void use_version(DesktopWindowState& state, std::uint64_t entry, std::size_t version);
// Starts "tavrin-transcribe-again" over the entry's recording, unless a job runs or the history
// is not loaded; none as the language is the stored transcription language.
void transcribe_again(DesktopWindowState& state, std::uint64_t entry, const std::string& key,
                      std::optional<std::string> language, TranscribeWorker worker = {});

// The Clear history button: the first press arms it, the second clears the history (a failure is
// the pane's error) and lists what is left.
void clear_history_action(DesktopWindowState& state);

}  // namespace tavrin::kivra_ui::history
