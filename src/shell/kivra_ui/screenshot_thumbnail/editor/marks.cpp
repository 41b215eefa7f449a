#include "kivra_ui/screenshot_thumbnail/editor/marks.hpp"

#include <algorithm>
#include <cmath>

#include "base/unicode_text.hpp"

namespace tavrin::kivra_ui::screenshot_thumbnail::editor {

namespace marks {

std::optional<ShotMark> keep_if_visible(ShotMark mark, float s) {
  const float least = 4.0f * s;
  const bool keep = std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, Pen>) {
          return !m.points.empty();
        } else if constexpr (std::is_same_v<M, Arrow>) {
          return std::hypot(m.to.x - m.from.x, m.to.y - m.from.y) >= least;
        } else if constexpr (std::is_same_v<M, Box>) {
          return std::fabs(m.from.x - m.to.x) >= least && std::fabs(m.from.y - m.to.y) >= least;
        } else {
          return !base::unicode::trim(m.text).empty();
        }
      },
      mark);
  if (!keep) return std::nullopt;
  return mark;
}

}  // namespace marks

namespace {

float scale_of(const EditorState& state) { return state.shot ? state.shot->scale : 1.0f; }

// The text size in shot pixels is 22 × s with a line height of 1.2.
constexpr float kTextSize = 22.0f;
constexpr float kLineHeight = 1.2f;

void end_crop_drag(EditorState& state) {
  if (!state.crop_drag) return;
  const auto drag = *state.crop_drag;
  state.crop_drag.reset();
  const float w = static_cast<float>(state.shot->width), h = static_cast<float>(state.shot->height);
  const float left = std::round(std::clamp(std::min(drag.start.x, drag.current.x), 0.0f, w));
  const float right = std::round(std::clamp(std::max(drag.start.x, drag.current.x), 0.0f, w));
  const float top = std::round(std::clamp(std::min(drag.start.y, drag.current.y), 0.0f, h));
  const float bottom = std::round(std::clamp(std::max(drag.start.y, drag.current.y), 0.0f, h));
  const float least = 4.0f * scale_of(state);
  if (right - left >= least && bottom - top >= least) {
    state.crop = Rect{left, top, right - left, bottom - top};
  } else {
    state.crop.reset();  // a click or a short drag removes an earlier crop
  }
}

}  // namespace

void commit_draft_text(EditorState& state) {
  if (!state.draft_text) return;
  auto draft = std::move(*state.draft_text);
  state.draft_text.reset();
  if (auto kept = marks::keep_if_visible(marks::Text{std::move(draft.text), draft.at}, scale_of(state))) {
    state.marks.push_back(std::move(*kept));
  }
}

void finish_pending_mark(EditorState& state) {
  if (!state.draft_mark) return;
  marks::ShotMark mark = std::move(*state.draft_mark);
  state.draft_mark.reset();
  if (auto kept = marks::keep_if_visible(std::move(mark), scale_of(state))) state.marks.push_back(std::move(*kept));
}

void pointer(EditorState& state, std::uint8_t phase, Point point) {
  if (!state.shot) return;
  // NaN fails both comparisons of a clamp; it becomes 0 as a negative coordinate does.
  const auto into = [](float v, float high) { return v > 0 ? std::min(v, high) : 0.0f; };
  point = {into(point.x, static_cast<float>(state.shot->width)), into(point.y, static_cast<float>(state.shot->height))};
  const float s = scale_of(state);
  switch (state.tool) {
    case Tool::Text:
      if (phase != 0) return;
      commit_draft_text(state);
      state.draft_text = EditorState::DraftText{{point.x, point.y - kTextSize * s * kLineHeight * 0.5f}, {}};
      return;
    case Tool::Crop:
      if (phase == 0) {
        state.crop_drag = EditorState::CropDrag{point, point};
      } else if (phase == 1) {
        if (state.crop_drag) state.crop_drag->current = point;
      } else {
        end_crop_drag(state);
      }
      return;
    case Tool::Pen:
    case Tool::Arrow:
    case Tool::Box:
      if (phase == 0) {
        if (state.tool == Tool::Pen) {
          state.draft_mark = marks::Pen{{point}};
        } else if (state.tool == Tool::Arrow) {
          state.draft_mark = marks::Arrow{point, point};
        } else {
          state.draft_mark = marks::Box{point, point};
        }
      } else if (phase == 1) {
        if (!state.draft_mark) return;
        std::visit(
            [&](auto& m) {
              using M = std::decay_t<decltype(m)>;
              if constexpr (std::is_same_v<M, marks::Pen>) {
                m.points.push_back(point);
              } else if constexpr (std::is_same_v<M, marks::Arrow> || std::is_same_v<M, marks::Box>) {
                m.to = point;
              }
            },
            *state.draft_mark);
      } else {
        finish_pending_mark(state);
      }
      return;
  }
}

void undo(EditorState& state) {
  if (state.draft_text) {
    state.draft_text.reset();
  } else if (!state.marks.empty()) {
    state.marks.pop_back();
  } else {
    state.crop.reset();
  }
}

bool request_close(EditorState& state) {
  if (!state.open) return false;
  state.open = false;
  state.close_requested_at = state.now;
  return true;
}

}  // namespace tavrin::kivra_ui::screenshot_thumbnail::editor
