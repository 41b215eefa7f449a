#include "kivra/tooling/snapshot.hpp"

#include <cmath>

#include "base/json_tree.hpp"
#include "base/json_value.hpp"

namespace kivra::tooling::trace {

namespace {

using base::json::Value;

double hundredths(float v) { return std::round(static_cast<double>(v) * 100.0) / 100.0; }
double thousandths(double v) { return std::round(v * 1000.0) / 1000.0; }

Value box(const std::array<float, 4>& b) {
  return Value::array({hundredths(b[0]), hundredths(b[1]), hundredths(b[2]), hundredths(b[3])});
}

// Opacity and scale are rounded in single precision, as they are kept.
double rounded_f32(float v, float by) { return base::json::widen_float(std::round(v * by) / by); }

bool differs(const std::array<float, 4>& a, const std::array<float, 4>& b) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (std::abs(a[i] - b[i]) > 0.01F) return true;
  }
  return false;
}

const char* state_name(reads::PlayerState::State s) {
  using S = reads::PlayerState::State;
  switch (s) {
    case S::loading: return "loading";
    case S::ready: return "ready";
    case S::playing: return "playing";
    case S::ended: return "ended";
    case S::failed: return "failed";
  }
  return "loading";
}

}  // namespace

Value video_json(const reads::PlayerState& player) {
  Value v = Value::object();
  v["kind"] = player.kind == reads::PlayerState::Kind::video ? "video" : "audio";
  v["state"] = state_name(player.state);
  v["time"] = thousandths(player.time);
  v["duration"] = player.duration ? Value(thousandths(*player.duration)) : Value(nullptr);
  v["size"] = player.size ? Value::array({(*player.size)[0], (*player.size)[1]}) : Value(nullptr);
  v["rate"] = base::json::widen_float(player.rate);
  v["looping"] = player.looping;
  v["muted"] = player.muted;
  if (player.state == reads::PlayerState::State::failed) v["error"] = player.error;
  return v;
}

Value element_json(const reads::ElementRecord& e, const reads::PlayerState* video) {
  Value v = Value::object();
  v["path"] = e.path;
  v["role"] = e.role;
  v["rect"] = box(e.rect);
  v["opacity"] = rounded_f32(e.opacity, 1000.0F);
  v["scale"] = rounded_f32(e.scale, 10000.0F);
  v["blur"] = hundredths(e.blur);
  v["focusable"] = e.focusable;
  v["focused"] = e.focused;
  v["focusVisible"] = e.focus_visible;
  v["inert"] = e.inert;
  v["loopPhase"] = e.loop_phase ? Value(*e.loop_phase) : Value(nullptr);
  v["fill"] = e.fill.hex();
  if (e.key) v["key"] = *e.key;
  if (e.name) v["name"] = *e.name;
  if (e.label) v["label"] = *e.label;
  if (e.note) v["note"] = *e.note;
  if (e.visible && differs(*e.visible, e.rect)) v["visible"] = box(*e.visible);
  if (e.second_fill) v["fill2"] = e.second_fill->hex();
  if (e.radius > 0.0F) v["radius"] = hundredths(e.radius);
  // A secure field's text stays out of every file the tooling writes.
  if (e.secure) {
    v["secure"] = true;
  } else if (e.text) {
    v["text"] = *e.text;
  }
  if (e.text_color) v["color"] = e.text_color->hex();
  if (e.help) v["help"] = *e.help;
  if (e.selected) v["selected"] = *e.selected;
  if (e.level) v["level"] = *e.level;
  if (e.expanded) v["expanded"] = *e.expanded;
  if (e.item_selected) v["itemSelected"] = true;
  if (differs(e.rect, e.target)) v["target"] = box(e.target);
  if (e.moving) v["moving"] = true;
  if (e.exiting) v["exiting"] = true;
  if (e.hover > 0.001F) v["hover"] = hundredths(e.hover);
  if (e.press > 0.001F) v["press"] = hundredths(e.press);
  if (e.drag_out) v["dragOut"] = true;
  if (video != nullptr) v["video"] = video_json(*video);
  return v;
}

Value snapshot(const reads::RuntimeReads& runtime, double t) {
  const auto players = runtime.players();
  Value elements = Value::array();
  for (const reads::ElementRecord& e : runtime.listing()) {
    const auto player = players.find(e.path);
    elements.push_back(element_json(e, player == players.end() ? nullptr : &player->second));
  }
  Value v = Value::object();
  v["t"] = t;
  v["anim_t"] = runtime.anim_time();
  const auto viewport = runtime.viewport();
  v["viewport"] = Value::array({base::json::widen_float(viewport[0]), base::json::widen_float(viewport[1])});
  v["scale"] = base::json::widen_float(runtime.scale());
  v["dark_system"] = runtime.dark_system();
  v["reduced_motion"] = runtime.reduced_motion();
  v["time_scale"] = base::json::widen_float(runtime.time_scale());
  v["animating"] = runtime.animating();
  v["elements"] = std::move(elements);
  Value warnings = Value::array();
  for (const std::string& w : runtime.warnings()) warnings.push_back(w);
  v["warnings"] = std::move(warnings);
  if (auto popup = runtime.popup_menu()) v["popupMenu"] = std::move(*popup);
  if (auto dialog = runtime.file_dialog()) v["fileDialog"] = std::move(*dialog);
  if (auto title = runtime.title()) v["title"] = *title;
  if (auto tip = runtime.tooltip()) v["tooltip"] = Value::object({{"text", tip->text}, {"rect", box(tip->rect)}});
  v["accessibility"] = runtime.accessibility();
  return v;
}

}  // namespace kivra::tooling::trace
