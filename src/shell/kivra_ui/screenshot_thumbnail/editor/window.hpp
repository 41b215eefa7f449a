#pragma once
// The screenshot editor's window "Tavrin screenshot editor": made once at start-up and hidden
// until a shot is opened in it, it decodes the file on a thread of its own, closes after a short
// fade, and copies or saves the marked-up shot on an export thread, whose outcome it shows for two
// seconds.

#include <filesystem>
#include <string>
#include <utility>

#include "kivra/edit/keys.hpp"
#include "kivra/overlay/overlay.hpp"
#include "kivra/overlay_host/config.hpp"
#include "kivra_ui/screenshot_thumbnail/editor/export.hpp"
#include "kivra_ui/screenshot_thumbnail/editor/keys.hpp"
#include "kivra_ui/screenshot_thumbnail/editor/marks.hpp"

namespace kivra::app {
class App;
}
namespace tavrin::screenshots {
struct Desk;
}

namespace tavrin::kivra_ui::screenshot_thumbnail::editor {

using EditorHandle = kivra::overlay::OverlayHandle<EditorState>;

inline constexpr double kCloseDelay = 0.3, kStatusShown = 2.0;

// The window's settings, view, frame hook and key hook, as the app and the tooling's runs make it.
kivra::overlay::OverlayConfig<EditorState> overlay_config();

// Once, on the main thread at start-up: the hidden window, whose handle `open` uses from then on.
EditorHandle create_window(kivra::app::App& app);

// Opens the saved shot at `path`: decoded on "tavrin-screenshot-editor", then loaded and shown on
// the main thread. A file that cannot be read is logged and leaves the editor as it was.
void open(const std::filesystem::path& path);

// The opening thread's work: decodes the file and hands the shot to the editor through `handle`;
// a file that cannot be read is logged and hands nothing.
void load_and_show(const std::filesystem::path& path, EditorHandle handle);

// A new shot in place of everything of the last one but the time, the handle and the tool.
void load_shot(EditorState& state, DecodedShot shot, Point area);

// Copy or save: commits the draft text, then exports a copy of the marks on
// "tavrin-screenshot-export". Nothing without a shot.
void start_export(EditorState& state, ExportTarget target);

// The export thread's work: renders, delivers through `desk` and tells the job's editor the
// outcome. The outcome's text.
std::string run_export(const ExportJob& job, const screenshots::Desk& desk);

// The outcome's text, translated: "Saved", "Copied without marks", "Couldn't save", …
std::string outcome_text(ExportTarget target, bool delivered, bool marks_dropped);

// The frame hook: the end of a close, and the status text's two seconds. True when it removed
// something.
bool frame(EditorState& state, kivra::el::tx::Tx& tx, double now);

// Escape and the close button: the window hides 0.3 s later.
void close(EditorState& state, kivra::el::tx::Tx& tx);

// A key event as the editor reads it, and the window's key hook.
EditorKey editor_key(const kivra::edit::keys::KeyEvent& event);
bool key_hook(EditorState& state, const kivra::edit::keys::KeyEvent& event, kivra::el::tx::Tx& tx);

namespace export_ {
// The points of the display holding the pointer ((0, 0) when it is not known); 1440 × 900 with no
// display.
std::pair<float, float> pointer_display_size();
}  // namespace export_

}  // namespace tavrin::kivra_ui::screenshot_thumbnail::editor
