#include "kivra_ui/onboarding/capsule_flow.hpp"

#include <algorithm>
#include <bit>

#include "kivra_ui/capture_capsule/model.hpp"

namespace tavrin::kivra_ui::onboarding::capsule_flow {

namespace {

std::uint8_t level_of(const Phase& p) { return static_cast<std::uint8_t>(p.w2 & 0xFF); }
std::uint8_t source_of(const Phase& p) { return static_cast<std::uint8_t>((p.w2 >> 8) & 0xFF); }
std::uint64_t level_and_source(std::uint8_t level, std::uint8_t source) {
  return static_cast<std::uint64_t>(level) | (static_cast<std::uint64_t>(source) << 8);
}

}  // namespace

std::uint64_t bits(double s) { return std::bit_cast<std::uint64_t>(s); }
double seconds(std::uint64_t b) { return std::bit_cast<double>(b); }

std::vector<Effect> step(CapsuleFlow& flow, const CapsuleEvent& e, double now, double delay) {
  std::vector<Effect> effects;
  const Phase old = flow.phase;
  switch (e.kind) {
    case 11: flow.paused = 1; return effects;
    case 5: flow.hold = e.a; return effects;
    case 0:
      if (old.tag == 3 || old.tag == 4) {
        flow.last_source = e.a;
      } else {
        flow.last_source = 0xFF;
        const std::uint8_t level = old.tag == 6 && source_of(old) == e.a ? level_of(old) : 0;
        flow.phase = Phase{6, bits(now), level_and_source(level, e.a), old.w3, old.w4, std::nullopt};
      }
      return effects;
    case 1:
      if (old.tag == 6) {
        const std::uint8_t level = level_of(old) == 1 && e.b == 0 ? 1 : e.b;
        if (e.a != source_of(old) || level != level_of(old)) {
          flow.phase.w2 = level_and_source(level, e.a);
          flow.phase.w1 = bits(now);
        }
      }
      return effects;
    default: break;
  }
  if (e.kind == 2 && e.a == 0) {
    flow.paused = 0;
    if (old.tag != 2) flow.hold = 0;
  }
  // Way A: w2 takes the old w4 and w4 the old w1 unless said otherwise.
  const auto way_a = [&](std::uint8_t tag, std::uint64_t w1, std::uint64_t w3) {
    return Phase{tag, w1, old.w4, w3, old.w1, std::nullopt};
  };
  // Way B: w3 stays or takes the old w1; w4 stays.
  const auto way_b = [&](std::uint8_t tag, std::uint64_t w1, std::uint64_t w2, bool w3_from_w1) {
    return Phase{tag, w1, w2, w3_from_w1 ? old.w1 : old.w3, old.w4, std::nullopt};
  };
  const std::uint64_t minus_zero = bits(-0.0);
  switch (e.kind) {
    case 2: {
      const std::uint8_t b = e.a;
      if (b == 0) {
        flow.phase = way_a(2, 0, bits(0.0));
      } else if (b <= 4) {
        flow.phase = way_a(3, 0, bits(now));
      } else if (b == 5) {
        flow.phase = way_a(4, bits(now), bits(now));
      } else if (b == 6) {
        flow.phase = way_a(0, 0, bits(now));
      } else {
        flow.phase = way_a(5, 0, bits(now));
        flow.phase.w4 = 1;
      }
      break;
    }
    case 3: {
      Phase failed = way_a(5, 0, bits(now));
      if (e.text) failed.reason = capture_capsule::flow::words::failure_reason(*e.text);
      if (failed.reason) failed.w2 = 0;
      failed.w4 = e.b;
      flow.phase = std::move(failed);
      break;
    }
    case 9: flow.phase = way_a(0, 0, bits(now)); break;
    case 4:
      if (old.tag == 2) flow.phase = way_b(2, 1, bits(now + delay), false);
      break;
    case 6:
      if (old.tag == 2) {
        if (old.w1 != 1) {
          flow.phase = way_b(2, 0, minus_zero, false);
        } else {
          const double w2 = seconds(old.w2);
          flow.phase = way_b(2, 1, bits(std::max(now, std::min(w2, w2 - delay + 0.9))), false);
        }
      }
      break;
    case 7:
      if (old.tag == 1) {
        const auto byte = static_cast<std::uint8_t>(old.w1 & 0xFF);
        effects.push_back({4, byte});
        flow.phase = way_b(1, byte, minus_zero, true);
      }
      break;
    case 8:
      if (old.tag == 1) {
        effects.push_back({9, 0});
        flow.phase = way_b(0, 0, minus_zero, true);
      }
      break;
    case 10:
      if (old.tag == 2) flow.phase = way_b(0, 0, minus_zero, true);
      break;
    default: break;
  }
  const std::uint8_t from = old.tag;
  const std::uint8_t to = flow.phase.tag;
  const bool nine = std::ranges::any_of(effects, [](const Effect& x) { return x.kind == 9; });
  if (to == 2 && from != 2) {
    flow.marks.push_back(0);
  } else if (to == 3 && from == 2) {
    flow.marks.push_back(1);
  } else if (to == 0 && (from == 1 || from == 2) && nine) {
    flow.marks.push_back(2);
  } else if (to == 5 && from != 5) {
    flow.marks.push_back(3);
  }
  return effects;
}

}  // namespace tavrin::kivra_ui::onboarding::capsule_flow
