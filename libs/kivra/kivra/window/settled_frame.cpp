#include "kivra/window/settled_frame.hpp"

#include <algorithm>
#include <cstring>

#include "kivra/runtime/runtime.hpp"
#include "kivra/window/pacing.hpp"

namespace kivra::window {

namespace {

bool wake_due(const FrameFacts& f) { return f.target && f.wake && *f.wake <= *f.target; }

void take(std::optional<SettledFrame>& snapshot, const FrameFacts& f, bool copy_off) {
  if (!snapshot) snapshot.emplace();
  SettledFrame& s = *snapshot;
  s.background = f.background;
  s.width = f.width;
  s.height = f.height;
  s.format = f.format;
  s.pixel_scale = f.pixel_scale;
  s.srgb_encode = f.srgb_encode;
  s.transparent = f.transparent;
  s.copy_off = copy_off;
  if (copy_off) {
    s.instances.clear();
  } else {
    s.instances.assign(f.draws.begin(), f.draws.end());
  }
}

bool uploads_waiting(std::span<const render::AtlasPage> pages) {
  return std::ranges::any_of(pages, [](const render::AtlasPage& p) { return p.dirty; });
}

}  // namespace

FrameFacts runtime_facts(runtime::RuntimeCore& runtime) {
  FrameFacts f;
  f.rebuild = runtime.frame().needs_rebuild;
  f.tx_request = runtime.frame().pending.asked_for_work();
  f.resize = runtime.frame().needs_relayout;
  f.actions = !runtime.frame().actions.empty();
  f.live = runtime.live().live_wake && runtime.live().live_wake->is_pending();
  f.frame_request = runtime.window().resize_request.has_value();
  f.wake = pacing::next_wake(runtime);
  f.draws = runtime.draw_list();
  f.pixel_scale = runtime.window().pixel_scale;
  f.srgb_encode = runtime.window().srgb_output;
  f.native_content = !runtime.paint().display.materials.empty();
  f.uploads_pending = uploads_waiting(runtime.paint_resources().glyph_pages) || uploads_waiting(runtime.paint().image_atlas.pages);
  return f;
}

bool note_settled_frame(std::optional<SettledFrame>& snapshot, const FrameFacts& f, bool keep, bool copy_off) {
  if (f.dirty || f.rebuild || f.tx_request || f.resize || f.actions || f.live || f.frame_request) {
    snapshot.reset();
    return false;
  }
  const bool settled = !wake_due(f);
  if (!settled || !keep) {
    snapshot.reset();
    return settled;
  }
  take(snapshot, f, copy_off);
  return true;
}

void keep_settled_frame(std::optional<SettledFrame>& snapshot, const FrameFacts& f, bool keep) {
  if (!keep) {
    snapshot.reset();
    return;
  }
  take(snapshot, f, false);
}

bool frame_unchanged(const std::optional<SettledFrame>& snapshot, const FrameFacts& f) {
  // A requested rebuild, a pending request and a resize count as busy here too: the frame they
  // lead to is drawn at once rather than one frame later.
  if (f.dirty || f.rebuild || f.tx_request || f.resize || f.actions || f.live || f.frame_request || wake_due(f)) {
    return false;
  }
  if (!snapshot || snapshot->copy_off) return false;
  const SettledFrame& s = *snapshot;
  if (f.width != s.width || f.height != s.height || f.format != s.format) return false;
  // Floats compare exactly, so a pixel scale or a colour that is not a number always draws.
  if (f.srgb_encode != s.srgb_encode || !(f.pixel_scale == s.pixel_scale)) return false;
  if (!(f.background.r == s.background.r && f.background.g == s.background.g && f.background.b == s.background.b &&
        f.background.a == s.background.a)) {
    return false;
  }
  if (f.transparent != s.transparent || f.native_content || f.uploads_pending) return false;
  return f.draws.size() == s.instances.size() &&
         (f.draws.empty() || std::memcmp(f.draws.data(), s.instances.data(), f.draws.size_bytes()) == 0);
}

}  // namespace kivra::window
