#include "kivra_ui/capture_capsule/model.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "kivra_ui/capture_capsule/tuning.hpp"

namespace tavrin::kivra_ui::capture_capsule {

namespace {

namespace mp = model_phase;
using Tag = CapsuleAction::Tag;

// The fixed durations: a missing permission's notice, a stop's confirmation, and the grace after
// the pointer leaves the capsule.
constexpr double kPermissionWait = 120.0;
constexpr double kConfirmWait = 4.0;

std::shared_mutex tuning_lock;
const MotionTuning tuning_record{};

enum class Kind : std::uint8_t { hidden, selecting, recording, processing, copied, failed, permission };
Kind kind_of(const ModelPhase& phase) { return static_cast<Kind>(phase.index()); }

CapsuleAction confirm(std::uint8_t target) { return CapsuleAction::of(Tag::confirm, target); }

bool has_tag(const std::vector<CapsuleAction>& actions, Tag tag) {
  return std::ranges::any_of(actions, [tag](const CapsuleAction& a) { return a.tag == tag; });
}

// At most one cue per call, from the phase kinds before and after it.
void add_cue(CapsuleModel& model, Kind before, const std::vector<CapsuleAction>& actions) {
  const Kind after = kind_of(model.phase);
  if (before == Kind::recording && after == Kind::recording) return;
  if (after == Kind::recording) {
    model.cues.push_back(0);
  } else if (after == Kind::processing && before == Kind::recording) {
    model.cues.push_back(1);
  } else if (after == Kind::hidden && (before == Kind::selecting || before == Kind::recording) &&
             has_tag(actions, Tag::mode2)) {
    model.cues.push_back(2);
  } else if (after == Kind::failed && before != Kind::failed) {
    model.cues.push_back(3);
  }
}

// The capture-state codes of update kind 2.
void apply_code(CapsuleModel& model, std::uint8_t code, double now) {
  if (code == 0) {
    if (kind_of(model.phase) != Kind::recording) model.pen = 0;
    model.phase = mp::Recording{};
    model.no_speech = false;
  } else if (code <= 4) {
    model.phase = mp::Processing{};
  } else if (code == 5) {
    model.phase = mp::Copied{now};
  } else if (code == 6) {
    model.phase = mp::Hidden{};
  } else {
    model.phase = mp::Failed{std::nullopt, now, true};
  }
}

std::vector<CapsuleAction> apply_update(CapsuleModel& model, CapsuleUpdate update, double now) {
  using K = CapsuleUpdate::Kind;
  std::vector<CapsuleAction> out;
  switch (update.kind) {
    case K::permission_needed: {
      const Kind k = kind_of(model.phase);
      if (k == Kind::processing || k == Kind::copied) {
        model.pending_permission = update.first;
        break;
      }
      model.pending_permission = kNoPermission;
      std::uint8_t state = 0;
      if (const auto* p = std::get_if<mp::Permission>(&model.phase); p && p->which == update.first) state = p->state;
      model.phase = mp::Permission{now, state, update.first};
      break;
    }
    case K::permission_state:
      if (auto* p = std::get_if<mp::Permission>(&model.phase)) {
        // A user sent to the settings stays so until the permission is there.
        const std::uint8_t state = p->state == 1 && update.second == 0 ? 1 : update.second;
        if (p->which != update.first || p->state != state) *p = mp::Permission{now, state, update.first};
      }
      break;
    case K::capture_state: apply_code(model, update.first, now); break;
    case K::failed: {
      std::optional<std::string> detail;
      if (update.text) detail = flow::words::failure_reason(*update.text);
      model.phase = mp::Failed{std::move(detail), now, update.could_not_save};
      break;
    }
    case K::pen: model.pen = update.first; break;
    case K::confirm_choice:
      if (const auto* s = std::get_if<mp::Selecting>(&model.phase)) out.push_back(confirm(s->target));
      break;
    case K::cancel_choice:
      if (std::holds_alternative<mp::Selecting>(model.phase)) {
        model.phase = mp::Hidden{};
        out.push_back(CapsuleAction::of(Tag::mode2));
      }
      break;
    case K::hide: model.phase = mp::Hidden{}; break;
    case K::recording_gone:
      if (std::holds_alternative<mp::Recording>(model.phase)) model.phase = mp::Hidden{};
      break;
    case K::no_speech: model.no_speech = true; break;
    case K::choose: {
      // A capture that records or is being written keeps the capsule; a result or a notice
      // gives way to the choice, which starts with an area to drag.
      const Kind k = kind_of(model.phase);
      if (k != Kind::recording && k != Kind::processing && k != Kind::selecting) model.phase = mp::Selecting{};
      break;
    }
  }
  return out;
}

std::vector<CapsuleAction> press_selecting(CapsuleModel& model, mp::Selecting selecting, RegionKind region) {
  using R = RegionKind;
  switch (region) {
    case R::chip_area:
    case R::chip_window: model.phase = mp::Selecting{static_cast<std::uint8_t>(region)}; return {};
    case R::chip_screen:
      if (selecting.target == kTargetScreen) return {confirm(kTargetScreen)};
      model.phase = mp::Selecting{kTargetScreen};
      return {};
    case R::record: return {confirm(selecting.target)};
    case R::cancel:
    case R::close: model.phase = mp::Hidden{}; return {CapsuleAction::of(Tag::mode2)};
    default: return {};
  }
}

std::vector<CapsuleAction> press_recording(CapsuleModel& model, mp::Recording& recording, RegionKind region,
                                           double now) {
  using R = RegionKind;
  switch (region) {
    case R::chip_area:
    case R::chip_window:
      model.phase = mp::Selecting{static_cast<std::uint8_t>(region)};
      return {CapsuleAction::of(Tag::request4)};
    case R::chip_screen:
    case R::keep: recording.confirm_until.reset(); return {};
    case R::cancel:
    case R::close: recording.confirm_until = now + kConfirmWait; return {};
    case R::finish: return {CapsuleAction::of(Tag::mode1)};
    case R::discard:
      if (!recording.confirm_until) return {};
      model.phase = mp::Hidden{};
      return {CapsuleAction::of(Tag::mode2)};
    case R::pen: return {CapsuleAction::of(Tag::toggle_pen)};
    default: return {};
  }
}

std::vector<CapsuleAction> press_other(CapsuleModel& model, RegionKind region, double now, Kind before) {
  if (region == RegionKind::close) return apply_update(model, CapsuleUpdate::of(CapsuleUpdate::Kind::hide), now);
  if (region != RegionKind::ask || before != Kind::permission) return {};
  auto& permission = std::get<mp::Permission>(model.phase);
  if (permission.state <= 1) {
    permission.state = 1;
    permission.since = now;
    return {CapsuleAction::of(Tag::permission, permission.which)};
  }
  if (permission.state == 2) return {CapsuleAction::of(Tag::restart)};
  model.phase = mp::Hidden{};
  return {confirm(kTargetScreen)};
}

}  // namespace

MotionTuning motion_tuning() {
  std::shared_lock lock(tuning_lock);
  return tuning_record;
}

std::optional<double> CapsuleModel::deadline(const ModelPhase& phase) {
  const MotionTuning tuning = motion_tuning();
  if (const auto* c = std::get_if<mp::Copied>(&phase)) return c->since + tuning.result_time;
  if (const auto* f = std::get_if<mp::Failed>(&phase)) return f->since + tuning.failure_time;
  if (const auto* p = std::get_if<mp::Permission>(&phase))
    return p->since + (p->state >= 3 ? tuning.result_time : kPermissionWait);
  return std::nullopt;
}

std::vector<CapsuleAction> CapsuleModel::apply(CapsuleUpdate update, double now) {
  const Kind before = kind_of(phase);
  auto out = apply_update(*this, std::move(update), now);
  add_cue(*this, before, out);
  return out;
}

std::vector<CapsuleAction> CapsuleModel::press(RegionKind region, double now) {
  const Kind before = kind_of(phase);
  std::vector<CapsuleAction> out;
  if (region == RegionKind::paste || region == RegionKind::inspect) {
    phase = mp::Hidden{};
    out.push_back(CapsuleAction::of(region == RegionKind::paste ? Tag::paste : Tag::inspect));
  } else if (const auto* s = std::get_if<mp::Selecting>(&phase)) {
    out = press_selecting(*this, *s, region);
  } else if (auto* r = std::get_if<mp::Recording>(&phase)) {
    out = press_recording(*this, *r, region, now);
  } else if (region == RegionKind::close) {
    // A close press is the hide update, and gets only its cue.
    return apply(CapsuleUpdate::of(CapsuleUpdate::Kind::hide), now);
  } else {
    out = press_other(*this, region, now, before);
  }
  add_cue(*this, before, out);
  return out;
}

bool CapsuleModel::tick(double now) {
  if (hovered) return false;
  if (auto* r = std::get_if<mp::Recording>(&phase)) {
    if (!r->confirm_until || now < *r->confirm_until) return false;
    r->confirm_until.reset();
    return true;
  }
  const auto due = deadline(phase);
  if (!due || now < std::max(*due, hold_until)) return false;
  phase = mp::Hidden{};
  const std::uint8_t waiting = std::exchange(pending_permission, kNoPermission);
  if (waiting != kNoPermission) phase = mp::Permission{now, 0, waiting};
  return true;
}

std::optional<double> CapsuleModel::wants_frame() const {
  if (hovered) return std::nullopt;
  if (const auto* r = std::get_if<mp::Recording>(&phase)) return r->confirm_until;
  const auto due = deadline(phase);
  if (!due) return std::nullopt;
  return std::max(*due, hold_until);
}

std::string_view phase_name(const CapsulePhase& phase) {
  static constexpr std::string_view names[] = {"hidden", "selecting", "recording", "processing", "done"};
  return names[phase.index()];
}

capsule_phase::Done permission_texts(std::uint8_t which, std::uint8_t state) {
  namespace i18n = desktop::i18n;
  static constexpr std::string_view names[] = {"Screen Recording", "Microphone", "Accessibility"};
  static constexpr std::string_view reasons[] = {"to see your screen", "to hear you", "to follow your clicks"};
  const std::size_t i = std::min<std::size_t>(which, 2);
  const std::string name(i18n::translate(names[i]));
  capsule_phase::Done done;
  done.permission = 1;
  switch (state) {
    case 0:
    case 1:
      done.title = i18n::translate_with("Tavrin needs {}", name);
      // No Linux desktop asks for these; only a scripted access check leads here.
      done.detail = std::string(i18n::translate(state == 0 ? reasons[i] : "turn on screen access in your desktop's settings"));
      done.action = std::string(i18n::translate("Allow"));
      break;
    case 2:
      done.title = i18n::translate_with("{} is on", name);
      done.detail = std::string(i18n::translate("turns on when Tavrin restarts"));
      done.action = std::string(i18n::translate("Restart Tavrin"));
      break;
    default:
      done.title = i18n::translate_with("{} is on", name);
      done.action = std::string(i18n::translate("Capture"));
      done.ready = 1;
      break;
  }
  done.accent = done.ready == 0 ? 1 : 0;
  return done;
}

CapsulePhase phase_of(const CapsuleModel& model, double now) {
  namespace i18n = desktop::i18n;
  namespace cp = capsule_phase;
  CapsulePhase out;
  if (const auto* s = std::get_if<mp::Selecting>(&model.phase)) {
    out = cp::Selecting{s->target};
  } else if (const auto* r = std::get_if<mp::Recording>(&model.phase)) {
    out = cp::Recording{r->confirm_until && (model.hovered || now < *r->confirm_until), model.pen};
  } else if (std::holds_alternative<mp::Processing>(model.phase)) {
    out = cp::Processing{};
  } else if (std::holds_alternative<mp::Copied>(model.phase)) {
    cp::Done done;
    done.title = std::string(i18n::translate("Copied"));
    done.success = 1;
    out = std::move(done);
  } else if (const auto* f = std::get_if<mp::Failed>(&model.phase)) {
    cp::Done done;
    done.title = std::string(i18n::translate(f->could_not_save ? "Couldn't save" : "Couldn't start"));
    done.detail = f->detail;
    done.accent = 1;
    out = std::move(done);
  } else if (const auto* p = std::get_if<mp::Permission>(&model.phase)) {
    out = permission_texts(p->which, p->state);
  } else {
    out = cp::Hidden{};
  }
  if (auto* done = std::get_if<cp::Done>(&out); done && model.no_speech && !done->detail &&
                                                 (done->title.empty() || done->title == i18n::translate("Copied"))) {
    done->detail = std::string(i18n::translate("no speech"));
  }
  return out;
}

namespace flow::words {

std::optional<std::string> failure_reason(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  line = base::unicode::trim(line);
  const auto colon = line.rfind(": ");
  std::string_view part = base::unicode::trim(colon == std::string_view::npos ? line : line.substr(colon + 2));
  const bool poor = part.empty() || part.find_first_of("/\\{") != std::string_view::npos ||
                    part.find("://") != std::string_view::npos || part.find("os error") != std::string_view::npos ||
                    part.find("error:") != std::string_view::npos || part.find("0x") != std::string_view::npos ||
                    base::unicode::char_count(part) > 48;
  if (poor) {
    BASE_WARN("tavrin::kivra_ui::capture_capsule", "capture capsule: reason left off the capsule",
              {"error", std::string(text)});
    return std::nullopt;
  }
  return std::string(part);
}

}  // namespace flow::words

}  // namespace tavrin::kivra_ui::capture_capsule
