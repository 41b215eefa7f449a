#include "kivra_ui/state/sound_set_hud.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>


namespace tavrin::kivra_ui::sound_sets::hud {

namespace {

namespace el = kivra::el;
using el::El;
using kivra_hud::HudUpdate;
using UpdateKind = HudUpdate::Kind;

constexpr float kPreviewStep = 1.0F / 60.0F;
// The one job the demo's dictation makes.
constexpr std::uint64_t kDemoJob = 1;

// The HUD messages a moment sends, in order.
std::vector<HudUpdate> messages_of(Moment moment) {
  switch (moment) {
    case Moment::start: return {HudUpdate{UpdateKind::recording_started}};
    case Moment::stop:
      return {HudUpdate::job(UpdateKind::job_queued, kDemoJob), HudUpdate::job(UpdateKind::job_transcribing, kDemoJob)};
    case Moment::done: return {HudUpdate::job(UpdateKind::job_finished, kDemoJob)};
    case Moment::fail: return {HudUpdate::job(UpdateKind::job_failed, kDemoJob)};
    case Moment::end:
      return {HudUpdate{UpdateKind::recording_ended}, HudUpdate::job(UpdateKind::job_cancelled, kDemoJob)};
  }
  return {};
}

}  // namespace

SoundSetPreview::SoundSetPreview(const SoundSetPreview& other)
    : keyframes(other.keyframes),
      next_keyframe(other.next_keyframe),
      clock(other.clock),
      voice_start(other.voice_start),
      speaking(other.speaking),
      origin(other.origin),
      hud(other.hud ? std::make_unique<kivra_hud::Hud>(*other.hud) : nullptr),
      tuning(other.tuning),
      snapshot(other.snapshot) {}

SoundSetPreview& SoundSetPreview::operator=(const SoundSetPreview& other) {
  if (this != &other) *this = SoundSetPreview(other);
  return *this;
}

std::vector<Keyframe> timeline(std::uint8_t demo) {
  using M = Moment;
  switch (demo) {
    case 0: return {{0.0F, M::start}, {0.9F, M::end}};
    case 1: return {{-0.8F, M::start}, {0.0F, M::stop}, {0.9F, M::end}};
    case 2: return {{-1.2F, M::start}, {-0.6F, M::stop}, {0.0F, M::done}};
    case 3: return {{-1.2F, M::start}, {-0.6F, M::stop}, {0.0F, M::fail}};
    default: return {{0.0F, M::start}, {1.4F, M::stop}, {2.1F, M::done}};
  }
}

SoundSetPreview preview_state(const kivra_hud::dot_scope::Tuning& tuning, std::uint8_t demo, kivra_hud::Instant now) {
  SoundSetPreview preview;
  preview.keyframes = timeline(demo);
  preview.clock = preview.keyframes.front().time;
  preview.origin = now;
  preview.tuning = tuning;
  preview.hud = std::make_unique<kivra_hud::Hud>(kivra_hud::Hud::fresh(tuning, now));
  preview.hud->level_db = -120.0F;
  return preview;
}

void hang(SoundSetPreview& preview, bool at_bottom) {
  const float under_top = kivra_hud::hud_placement::Placement{}.graphic_offset;
  preview.hud->placement.graphic_offset = at_bottom ? -under_top : under_top;
}

float voice_level(float u) {
  constexpr float kPi = std::numbers::pi_v<float>;
  const float m = std::floor(u / 2.4F);
  const float o = u - 2.4F * m;
  if (o > 1.7F) return 0.04F;
  const float swell = 0.25F * std::sin(2 * m + 2.2F * kPi * o) + 0.75F;
  const float breath = 0.82F * std::pow(std::sin(kPi * o / 1.7F), 0.4F);
  const float syllables = std::pow(0.5F * std::sin(m + 2 * kPi * o * (0.6F * std::sin(1.7F * m) + 4.3F)) + 0.5F, 1.6F);
  return std::clamp(swell * breath * syllables + 0.08F, 0.0F, 1.0F);
}

void advance(SoundSetPreview& preview, float seconds) {
  if (!preview.hud || preview.keyframes.empty()) return;
  auto& hud = *preview.hud;
  const float first = preview.keyframes.front().time;
  const float limit = seconds + 0.0001F;
  for (float t = preview.clock + kPreviewStep; t <= limit; t += kPreviewStep) {
    preview.clock = t;
    // Sixty float steps a second drift by a little; a keyframe on the step's time is due then.
    const auto moment = preview.origin + std::chrono::duration_cast<kivra_hud::Instant::duration>(
                                             std::chrono::duration<float>(std::max(t - first, 0.0F)));
    while (preview.next_keyframe < preview.keyframes.size() && preview.keyframes[preview.next_keyframe].time <= t + 0.0001F) {
      const Moment what = preview.keyframes[preview.next_keyframe++].moment;
      for (const auto& update : messages_of(what)) hud.apply(update, moment, false);
      preview.speaking = what == Moment::start;
      if (preview.speaking) preview.voice_start = t;
    }
    if (preview.speaking) {
      const float level = voice_level(t - preview.voice_start);
      hud.apply(HudUpdate::level(0.08F * level, 0.3F * level), moment, false);
    }
    if (hud.animating) {
      auto frame = hud.scope.step(hud, moment, hud.reduce_motion, kPreviewStep);
      if (hud.animating) {
        preview.snapshot = std::move(frame);
      } else {
        preview.snapshot.reset();
      }
    }
  }
}

double demo_length_ms(std::uint8_t demo) { return demo <= 3 ? 900.0 : 2900.0; }

std::optional<std::uint8_t> sounding_cue(std::uint8_t demo, double elapsed_ms, bool has_preview) {
  if (!has_preview || demo == kNoPreview || elapsed_ms >= demo_length_ms(demo)) return std::nullopt;
  if (demo <= 3) return demo;
  if (elapsed_ms >= 2100) return 2;
  if (elapsed_ms >= 1400) return 1;
  return 0;
}

HudSlot hud_slot(const SoundSetPreview& preview) {
  El hud = el::group().key("sound-sets-hud").w(320).h(128);
  hud.role = "none";
  El slot = el::group().key("hud-slot").w_full().h(128).items_center().justify_center().child(std::move(hud));
  slot.role = "none";
  return {std::move(slot), 128.0F, (128.0F - preview.tuning.height) / 2.0F};
}

}  // namespace tavrin::kivra_ui::sound_sets::hud
