#include "kivra_ui/screenshot_thumbnail/editor/window.hpp"

#include <chrono>
#include <cmath>
#include <mutex>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "desktop/i18n.hpp"
#include "kivra/app/app.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/overlay_host/host.hpp"
#include "kivra/platform/preferences.hpp"
#include "kivra_ui/overlays/instances.hpp"
#include "kivra_ui/screenshot_thumbnail/editor/decode.hpp"
#include "kivra_ui/screenshot_thumbnail/editor/view.hpp"
#include "marvex_capture/screens.hpp"
#include "screenshots/screenshots.hpp"

namespace tavrin::kivra_ui::screenshot_thumbnail::editor {

namespace {

constexpr std::string_view kEditorTarget = "tavrin::kivra_ui::screenshot_thumbnail::editor";

// The editor window's handle, written once when the window is made and never cleared.
std::mutex window_lock;
std::optional<EditorHandle> window_handle;  // under `window_lock`

std::chrono::nanoseconds seconds(double s) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::ceil(std::max(s, 0.0) * 1e9)));
}

}  // namespace

kivra::overlay::OverlayConfig<EditorState> overlay_config() {
  auto config = overlays::with_scene<EditorState>(overlays::screenshot_editor_overlay());
  config.view = view;
  config.on_tick = [](EditorState& state, kivra::el::tx::Tx& tx, double now) { return frame(state, tx, now); };
  config.on_key = [](EditorState& state, const kivra::edit::keys::KeyEvent& event, kivra::el::tx::Tx& tx) {
    return key_hook(state, event, tx);
  };
  return config;
}

EditorHandle create_window(kivra::app::App& app) {
  EditorHandle handle = app.overlay(overlay_config(), EditorState{});
  handle.update([handle](EditorState& state, kivra::el::tx::Tx&) {
    state.own_handle = handle;
    return false;
  });
  std::lock_guard lock(window_lock);
  // A second window's handle is dropped: the first stays the one shots open in.
  if (!window_handle) window_handle = handle;
  return handle;
}

void open(const std::filesystem::path& path) {
  std::optional<EditorHandle> handle;
  {
    std::lock_guard lock(window_lock);
    handle = window_handle;
  }
  if (!handle) return;
  auto thread = base::try_spawn("tavrin-screenshot-editor",
                                [path, handle = *handle] { load_and_show(path, handle); });
  if (!thread) {
    BASE_WARN(kEditorTarget, "could not open the screenshot editor", {"error", thread.error().alternate()});
    return;
  }
  thread->detach();
}

void load_and_show(const std::filesystem::path& path, EditorHandle handle) {
  auto shot = decode_shot(path);
  if (!shot) {
    BASE_WARN(kEditorTarget, "could not open the screenshot", {"error", shot.error().alternate()}, {"path", path});
    return;
  }
  const auto [w, h] = export_::pointer_display_size();
  const bool reduced = kivra::platform::preferences::reduced_motion();
  handle.update([shot = std::move(*shot), area = Point{w, h}, reduced](EditorState& state, kivra::el::tx::Tx&) mutable {
    load_shot(state, std::move(shot), area);
    state.reduced_motion = reduced;
    if (state.own_handle) {
      state.own_handle->show();
      state.own_handle->focus();
    }
    return true;
  });
  handle.wake();
}

void load_shot(EditorState& state, DecodedShot shot, Point area) {
  EditorState fresh;
  fresh.now = state.now;
  fresh.own_handle = std::move(state.own_handle);
  fresh.tool = state.tool;
  fresh.shot = std::move(shot);
  fresh.area = area;
  fresh.open = true;
  state = std::move(fresh);
}

void start_export(EditorState& state, ExportTarget target) {
  commit_draft_text(state);
  if (!state.shot) return;
  ExportJob job;
  job.marks = state.marks;
  job.image = state.shot->image;
  job.pixels = state.shot->pixels;
  job.width = state.shot->width;
  job.height = state.shot->height;
  job.scale = state.shot->scale;
  job.crop = state.crop;
  job.editor = state.own_handle;
  job.target = target;
  auto thread = base::try_spawn("tavrin-screenshot-export",
                                [job = std::move(job)] { static_cast<void>(run_export(job, screenshots::real_desk())); });
  if (!thread) {
    BASE_WARN(kEditorTarget, "could not start a screenshot export", {"error", thread.error().alternate()});
    return;
  }
  thread->detach();
}

std::string outcome_text(ExportTarget target, bool delivered, bool marks_dropped) {
  const bool copy = target == ExportTarget::Clipboard;
  const char* text = !delivered      ? (copy ? "Couldn't copy" : "Couldn't save")
                     : marks_dropped ? (copy ? "Copied without marks" : "Saved without marks")
                                     : (copy ? "Copied" : "Saved");
  return std::string(desktop::i18n::translate(text));
}

std::string run_export(const ExportJob& job, const screenshots::Desk& desk) {
  auto rendered = export_::render_png(job);
  base::Result<std::optional<std::filesystem::path>> delivered =
      rendered ? screenshots::deliver_png(rendered->png,
                                          job.target == ExportTarget::Clipboard ? screenshots::Delivery::Clipboard
                                                                                : screenshots::Delivery::File,
                                          desk)
               : std::unexpected(rendered.error());
  if (!delivered)
    BASE_WARN(kEditorTarget, "could not export the edited screenshot", {"error", delivered.error().alternate()});
  std::string message = outcome_text(job.target, delivered.has_value(), rendered && rendered->marks_dropped);
  if (job.editor) {
    auto handle = *job.editor;
    handle.update([message](EditorState& state, kivra::el::tx::Tx& tx) {
      state.status_text = message;
      state.status_since = state.now;
      tx.wake_after(seconds(kStatusShown));
      return true;
    });
  }
  return message;
}

bool frame(EditorState& state, kivra::el::tx::Tx& tx, double now) {
  state.now = now;
  if (state.close_requested_at) {
    const double left = *state.close_requested_at + kCloseDelay - now;
    if (left > 0) {
      tx.wake_after(seconds(left));
      return false;
    }
    state.close_requested_at.reset();
    state.shot.reset();
    if (state.own_handle) state.own_handle->hide();
    return true;
  }
  if (state.status_text) {
    const double left = state.status_since + kStatusShown - now;
    if (left > 0) {
      tx.wake_after(seconds(left));
      return false;
    }
    state.status_text.reset();
    return true;
  }
  return false;
}

void close(EditorState& state, kivra::el::tx::Tx& tx) {
  if (request_close(state)) tx.wake_after(seconds(kCloseDelay));
}

EditorKey editor_key(const kivra::edit::keys::KeyEvent& event) {
  using K = kivra::edit::keys::Key::Kind;
  EditorKey key;
  switch (event.value.kind) {
    case K::command: {
      key.kind = EditorKey::Kind::Command;
      char32_t c = event.value.character;
      if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
      if (c < 0x80) key.text = std::string(1, static_cast<char>(c));
      break;
    }
    case K::enter:
      key.kind = EditorKey::Kind::Enter;
      break;
    case K::backspace:
      key.kind = EditorKey::Kind::Backspace;
      break;
    case K::escape:
      key.kind = EditorKey::Kind::Escape;
      break;
    case K::text:
      key.kind = EditorKey::Kind::Text;
      key.text = event.value.text;
      key.command = event.command;
      break;
    default:
      break;
  }
  return key;
}

bool key_hook(EditorState& state, const kivra::edit::keys::KeyEvent& event, kivra::el::tx::Tx& tx) {
  if (!event.pressed) return false;
  const KeyOutcome outcome = keys(state, editor_key(event));
  if (outcome.start_export) start_export(state, *outcome.start_export);
  if (outcome.closing) tx.wake_after(seconds(kCloseDelay));
  if (outcome.used) tx.changed = true;
  return outcome.used;
}

namespace export_ {

std::pair<float, float> pointer_display_size() {
  const auto screens = marvex_capture::screens::displays();
  const auto [x, y] = marvex_capture::screens::pointer().value_or(std::pair{0.0, 0.0});
  const auto at = marvex_capture::screens::index_at(screens, x, y);
  if (!at || *at >= screens.size()) return {1440.0F, 900.0F};
  return {static_cast<float>(screens[*at].frame.width), static_cast<float>(screens[*at].frame.height)};
}

}  // namespace export_

}  // namespace tavrin::kivra_ui::screenshot_thumbnail::editor
