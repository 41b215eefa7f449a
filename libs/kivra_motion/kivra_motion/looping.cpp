#include "kivra_motion/looping.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "base/panic.hpp"

namespace kivra_motion::looping {

static_assert(std::is_same_v<std::variant_alternative_t<1, Motion>, Pulse>);
static_assert(std::is_same_v<std::variant_alternative_t<3, Motion>, sequence::Sequence>);
static_assert(std::is_same_v<std::variant_alternative_t<5, Motion>, Drift>);

namespace {

constexpr easing::CubicBezier kEaseInOut{0.42F, 0.0F, 0.58F, 1.0F};
constexpr float kFade = 0.18F;

bool is_sequence(const LoopSpec& spec) { return std::holds_alternative<sequence::Sequence>(spec.motion); }

void check_period(const LoopSpec& spec) {
  if (!(std::isfinite(spec.period) && spec.period > 0.0)) {
    base::fatal("assertion failed: spec.period.is_finite() && spec.period > 0.0");
  }
}

void check_delay(const LoopSpec& spec) {
  if (!(std::isfinite(spec.delay) && spec.delay >= 0.0)) {
    base::fatal("assertion failed: spec.delay.is_finite() && spec.delay >= 0.0");
  }
}

bool same_motion(const Motion& a, const Motion& b) {
  if (a.index() != b.index()) return false;
  switch (a.index()) {
    case 0: {
      const auto& x = std::get<Move>(a);
      const auto& y = std::get<Move>(b);
      return x.from == y.from && x.to == y.to && x.easing == y.easing;
    }
    case 1:
      return std::get<Pulse>(a).from == std::get<Pulse>(b).from && std::get<Pulse>(a).to == std::get<Pulse>(b).to;
    case 2: {
      const auto& x = std::get<Table>(a);
      const auto& y = std::get<Table>(b);
      return x.cycle == y.cycle && x.shift == y.shift && x.reduced == y.reduced && x.spare == y.spare &&
             easing::Piecewise{x.points} == easing::Piecewise{y.points};
    }
    case 3:
      return std::get<sequence::Sequence>(a) == std::get<sequence::Sequence>(b);
    case 4:
      return true;
    default: {
      const auto& x = std::get<Drift>(a);
      const auto& y = std::get<Drift>(b);
      return x.from == y.from && x.to == y.to;
    }
  }
}

float level(const LoopTrack& track, double now) { return track.envelope.sample(now).first; }

// How far a run sequence has got, 1 once it is over or motion is reduced.
double sequence_progress(const LoopTrack& track, bool reduced, double now) {
  if (reduced || track.finished) return 1.0;
  return std::clamp((now - track.start) / track.spec.period, 0.0, 1.0);
}

}  // namespace

std::uint8_t tag(const Motion& motion) {
  if (const auto* move = std::get_if<Move>(&motion)) return static_cast<std::uint8_t>(move->easing.index());
  return static_cast<std::uint8_t>(motion.index() + 3);
}

LoopSpec LoopSpec::sequence(const sequence::Sequence& sequence) {
  return LoopSpec{sequence, sequence.keyframes.back().time, sequence.delay};
}

bool operator==(const LoopSpec& a, const LoopSpec& b) {
  return a.period == b.period && a.delay == b.delay && same_motion(a.motion, b.motion);
}

LoopTrack LoopTrack::new_(const LoopSpec& spec, double now) {
  check_period(spec);
  check_delay(spec);
  LoopTrack track;
  track.spec = spec;
  track.start = now + spec.delay;
  return track;
}

void LoopTrack::retime(const LoopSpec& next, double now) {
  check_period(next);
  if (next == spec) return;
  if (is_sequence(spec) || is_sequence(next)) {
    check_delay(next);
    *this = LoopTrack{};
    spec = next;
    start = now + next.delay;
    return;
  }
  phase_offset = phase(now);
  start = std::max(now, start);
  spec = next;
}

void LoopTrack::enabled(bool on, double now) {
  if (is_sequence(spec)) {
    if (!on) {
      finished = true;
      envelope.retarget(0.0F, kFade, 0.0F, now);
      return;
    }
    if (envelope.goal == 0.0F) {
      start = now + spec.delay;
      finished = false;
    }
    envelope.retarget(1.0F, kFade, 0.0F, now);
    return;
  }
  envelope.retarget(on ? 1.0F : 0.0F, kFade, 0.0F, now);
}

bool LoopTrack::active(double now) const {
  if (is_sequence(spec)) return !finished && start <= now && now < start + spec.period;
  if (now >= start && envelope.goal > 0.0F) return true;
  return envelope.segments[0].kind != 0 && now < envelope.segments[0].end;
}

bool LoopTrack::pending_start(double now) const { return !finished && envelope.goal > 0.0F && now < start; }

double LoopTrack::phase(double now) const {
  if (is_sequence(spec)) return finished ? 1.0 : std::clamp((now - start) / spec.period, 0.0, 1.0);
  const double x = phase_offset + std::max(now - start, 0.0) / spec.period;
  double p = x - std::trunc(x);
  if (p < 0.0) p += 1.0;
  return p;
}

void LoopTrack::shift(double dt) {
  start += dt;
  for (auto& seg : envelope.segments) {
    seg.start += dt;
    seg.end += dt;
  }
}

float LoopTrack::sample_at(bool reduced, double now, double clock) const {
  switch (spec.motion.index()) {
    case 1: {
      const auto& pulse = std::get<Pulse>(spec.motion);
      const float p = reduced ? 0.0F : static_cast<float>(phase(now));
      const float w = p < 0.5F ? 2.0F * p : 2.0F * (1.0F - p);
      const float y = kEaseInOut.eval_with_slope(w).first;
      return pulse.from + level(*this, now) * ((pulse.to - pulse.from) * y);
    }
    case 2: {
      const auto& table = std::get<Table>(spec.motion);
      if (reduced) return table.reduced;
      if (table.points.empty()) return 1.0F;
      double q = clock / static_cast<double>(table.cycle) - static_cast<double>(table.shift);
      q -= std::floor(q);
      if (q >= 1.0) q = 0.0;
      const auto qf = static_cast<float>(q);
      const auto& pts = table.points;
      for (std::size_t i = 0; i < pts.size(); ++i) {
        if (!(pts[i].x >= qf)) continue;
        if (i == 0) return pts[0].y;
        return pts[i - 1].y + (qf - pts[i - 1].x) * (pts[i].y - pts[i - 1].y) / std::fmax(pts[i].x - pts[i - 1].x, 1e-6F);
      }
      return pts.back().y;
    }
    case 3: {
      const auto& seq = std::get<sequence::Sequence>(spec.motion);
      return seq.sample(sequence_progress(*this, reduced, now) * seq.keyframes.back().time).opacity;
    }
    case 4:
      return reduced ? 0.0F : static_cast<float>(phase(now)) * 6.2831855F;
    default:
      return 1.0F;
  }
}

std::optional<std::array<float, 2>> LoopTrack::offset(bool reduced, double now) const {
  const easing::Easing* curve = nullptr;
  std::array<float, 2> from{};
  std::array<float, 2> to{};
  const easing::Easing drift = kEaseInOut;
  if (const auto* move = std::get_if<Move>(&spec.motion)) {
    curve = &move->easing;
    from = move->from;
    to = move->to;
  } else if (const auto* d = std::get_if<Drift>(&spec.motion)) {
    curve = &drift;
    from = d->from;
    to = d->to;
  } else {
    return std::nullopt;
  }
  const float v = reduced ? 0.5F : easing::eval(*curve, static_cast<float>(phase(now))).first;
  const float l = level(*this, now);
  return std::array<float, 2>{l * (from[0] + v * (to[0] - from[0])), l * (from[1] + v * (to[1] - from[1]))};
}

std::optional<sequence::Keyframe> LoopTrack::pose(bool reduced, double now) const {
  const auto* seq = std::get_if<sequence::Sequence>(&spec.motion);
  if (seq == nullptr) return std::nullopt;
  return seq->sample(sequence_progress(*this, reduced, now) * seq->keyframes.back().time);
}

}  // namespace kivra_motion::looping
