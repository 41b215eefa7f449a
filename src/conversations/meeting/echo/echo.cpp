#include "meeting/echo/echo.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

namespace tavrin::meeting::echo {

namespace {

constexpr float kLoudSystem = -55.0f;  // system frames at or below are not sound worth comparing
constexpr std::int64_t kWideReach = 500;

std::int64_t ms_difference(std::uint64_t a, std::uint64_t b) {
  return a > b ? static_cast<std::int64_t>(a - b) : -static_cast<std::int64_t>(b - a);
}

// Better in the wide search's coarse list: a higher correlation.
struct Candidate {
  float correlation;
  std::int64_t lag;
};

}  // namespace

void LevelTrack::push(std::uint64_t t_ms, std::span<const float> samples, std::uint32_t sample_rate) {
  if (samples.empty() || sample_rate == 0) return;
  const std::uint64_t expected = anchor_ms + counted * 1000 / sample_rate;
  // A new rate, or a time that the samples so far do not reach, starts counting afresh.
  if (sample_rate != rate || std::abs(ms_difference(expected, t_ms)) > 40) {
    rate = sample_rate;
    anchor_ms = t_ms;
    counted = 0;
    frame_sum = 0;
    frame_count = 0;
  }
  const std::uint32_t n = std::max<std::uint32_t>(rate / 50, 1);
  for (const float x : samples) {
    frame_sum += static_cast<double>(x) * static_cast<double>(x);
    ++frame_count;
    ++counted;
    if (frame_count < n) continue;
    const std::uint64_t index = ((counted - n) * 1000 / rate + anchor_ms) / 20;
    if (levels.size() <= index) levels.resize(index + 1, SILENT_DB);
    levels[index] = static_cast<float>(10.0 * std::log10(frame_sum / n + 1e-10));
    frame_sum = 0;
    frame_count = 0;
  }
}

float percentile(std::vector<float> values, double q) {
  if (values.empty()) return SILENT_DB;
  std::sort(values.begin(), values.end(), [](float a, float b) { return std::strong_order(a, b) < 0; });
  const auto at = static_cast<std::size_t>(std::round(static_cast<double>(values.size() - 1) * q));
  return values[std::min(at, values.size() - 1)];
}

void EchoMeter::push(std::size_t track, std::uint64_t t_ms, std::span<const float> samples, std::uint32_t rate) {
  tracks_[track].push(t_ms, samples, rate);
}

Correlation EchoMeter::correlation_at(std::int64_t lag, std::int64_t a, std::int64_t b, std::int64_t step) const {
  const std::int64_t system_length = length(SYSTEM);
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  std::size_t n = 0;
  for (std::int64_t k = a; k < b; k += step) {
    const std::int64_t j = k - lag;
    if (j < 0 || j >= system_length) continue;
    const double x = sys(j);
    if (x <= kLoudSystem) continue;
    const double y = mic(k);
    sx += x;
    sy += y;
    sxx += x * x;
    syy += y * y;
    sxy += x * y;
    ++n;
  }
  if (n == 0) return {};
  const double count = static_cast<double>(n);
  const double vx = std::max(sxx - sx * sx / count, 0.0);
  const double vy = std::max(syy - sy * sy / count, 0.0);
  const double root = std::sqrt(vx * vy);
  if (root <= 0x1p-52) return {n, 0.0f};
  return {n, static_cast<float>((sxy - sx * sy / count) / root)};
}

DelayEstimate EchoMeter::search_delay(std::int64_t a, std::int64_t b, std::optional<float> minimum) const {
  DelayEstimate best;
  for (std::int64_t lag = -15; lag <= 30; ++lag) {
    const auto c = correlation_at(lag, a, b);
    if (c.pairs < 25) continue;
    if (minimum && c.value < *minimum) continue;
    if (!best.found || c.value > best.correlation) best = {true, c.value, lag};
  }
  return best;
}

DelayEstimate EchoMeter::search_delay_wide(std::int64_t a, std::int64_t b, float minimum) const {
  std::vector<Candidate> candidates;
  for (std::int64_t lag = -kWideReach; lag <= kWideReach; lag += 2) {
    const auto c = correlation_at(lag, a, b, 2);
    if (c.pairs < 50 || c.value < minimum - 0.15f) continue;
    const auto near = std::find_if(candidates.begin(), candidates.end(),
                                   [&](const Candidate& held) { return std::abs(held.lag - lag) <= 4; });
    if (near != candidates.end()) {
      if (c.value > near->correlation) *near = {c.value, lag};
      continue;
    }
    candidates.push_back({c.value, lag});
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& x, const Candidate& y) { return x.correlation > y.correlation; });
    if (candidates.size() > 3) candidates.resize(3);
  }
  DelayEstimate best;
  for (const auto& candidate : candidates) {
    for (std::int64_t lag = std::max(candidate.lag - 2, -kWideReach); lag <= std::min(candidate.lag + 2, kWideReach);
         ++lag) {
      const auto c = correlation_at(lag, a, b);
      if (c.pairs < 100 || c.value < minimum) continue;
      if (!best.found || c.value > best.correlation) best = {true, c.value, lag};
    }
  }
  return best;
}

std::optional<DelayEstimate> EchoMeter::cached(std::uint64_t window) const {
  const auto it = cache_.find(window);
  if (it == cache_.end()) return std::nullopt;
  return it->second;
}

DelayEstimate EchoMeter::estimate_delay(std::int64_t first, std::int64_t end) {
  const std::int64_t w = std::max<std::int64_t>((first + end) / 1000, 0);
  const auto window = static_cast<std::uint64_t>(w);
  if (auto hit = cached(window)) return *hit;
  const std::int64_t available = std::min(length(SYSTEM), length(MICROPHONE));
  if (last_ && last_->window == window &&
      available - last_->available < (last_->estimate.found ? 50 : 15)) {
    return last_->estimate;
  }
  const auto estimate = search_delay(std::max<std::int64_t>(w * WINDOW_FRAMES - 2750, 0),
                                     std::min(length(MICROPHONE), w * WINDOW_FRAMES + 3250), std::nullopt);
  if (available >= w * WINDOW_FRAMES + 3280) {
    cache_[window] = estimate;
  } else {
    last_ = Last{estimate, window, available};
  }
  return estimate;
}

float EchoMeter::decayed_peak_db(std::int64_t centre) const {
  float peak = std::max(SILENT_DB, sys(centre + 1) - 1.5f);
  for (std::int64_t k = 0; k <= 8; ++k) peak = std::max(peak, sys(centre - k) - 1.5f * static_cast<float>(k));
  return peak;
}

std::optional<float> EchoMeter::coupling_db(std::int64_t lag, std::int64_t a, std::int64_t b,
                                            std::size_t minimum) const {
  std::vector<float> loud;
  for (std::int64_t k = a; k < b; ++k)
    if (const float x = sys(k - lag); x > kLoudSystem) loud.push_back(x);
  if (loud.size() < minimum) return std::nullopt;
  const float median = percentile(std::move(loud), 0.5);
  std::vector<float> differences;
  for (std::int64_t k = a; k < b; ++k)
    if (sys(k - lag) >= median) differences.push_back(mic(k) - decayed_peak_db(k - lag));
  if (differences.empty()) return std::nullopt;
  return percentile(std::move(differences), 0.35);
}

namespace {

struct WindowModel {
  std::int64_t lag;
  float floor;
  float coupling;
};

bool echo_accepted(const DelayEstimate& estimate) { return estimate.found && estimate.correlation >= 0.35f; }

// The window's delay, settled against the narrow searches and the last accepted lag.
DelayEstimate window_delay(const EchoMeter& meter, std::int64_t w, std::int64_t w0,
                           const std::optional<DelayEstimate>& prev, std::int64_t a_lo, std::int64_t a_hi,
                           std::int64_t b_lo, std::int64_t b_hi) {
  DelayEstimate est = meter.search_delay(a_lo, a_hi, std::nullopt);
  if (!echo_accepted(est)) {
    const auto near = meter.search_delay(b_lo, b_hi, 0.6f);
    if (near.found && (!est.found || near.correlation > est.correlation)) est = near;
  }
  const bool ok = echo_accepted(est);
  if (prev) {
    const auto held = meter.correlation_at(prev->lag, b_lo, b_hi);
    const auto wide_if_better = [&] {
      const auto wide = meter.search_delay_wide(b_lo, b_hi, 0.6f);
      if (wide.found && wide.correlation > held.value + 0.15f) est = wide;
    };
    if (held.pairs < 25) {
      if (!ok) {
        if (const auto wide = meter.search_delay_wide(b_lo, b_hi, 0.6f); wide.found) est = wide;
      }
    } else if (prev->correlation >= 0.65f) {
      if (!(ok && held.value >= 0.6f)) wide_if_better();
    } else if (!ok) {
      wide_if_better();
    }
  } else if ((w - w0) % 3 == 0 && !ok) {
    // Without an earlier lag the costly search runs on every third window only.
    auto wide = meter.search_delay_wide(b_lo, b_hi, 0.6f);
    if (!wide.found) wide = meter.search_delay_wide(a_lo, a_hi, 0.55f);
    if (wide.found) est = wide;
  }
  return est;
}

}  // namespace

std::optional<std::vector<bool>> bleed_gate(EchoMeter& meter, std::uint64_t start_ms, std::uint64_t duration_ms) {
  if (duration_ms == 0 || meter.length(SYSTEM) == 0 || meter.length(MICROPHONE) == 0) return std::nullopt;
  const auto s = static_cast<std::int64_t>(start_ms / 20);
  const auto frames = static_cast<std::int64_t>((duration_ms + 19) / 20);
  const auto w0 = static_cast<std::int64_t>(start_ms / 10000);
  const std::int64_t w1 = (s + frames - 1) / WINDOW_FRAMES;
  const std::int64_t mic_length = meter.length(MICROPHONE);
  const auto lo = [](std::int64_t v) { return std::max<std::int64_t>(v, 0); };
  const auto hi = [&](std::int64_t v) { return std::min(v, mic_length); };

  std::vector<std::optional<WindowModel>> models(static_cast<std::size_t>(w1 - w0 + 1));
  std::optional<DelayEstimate> prev;
  bool any = false;
  for (std::int64_t w = w0; w <= w1; ++w) {
    const std::int64_t base = WINDOW_FRAMES * w;
    const auto est = window_delay(meter, w, w0, prev, lo(base - 2750), hi(base + 3250), lo(base - 500), hi(base + 1000));
    meter.store(static_cast<std::uint64_t>(w), est);
    if (!echo_accepted(est)) continue;
    prev = est;
    const std::int64_t r_lo = lo(base - 1250), r_hi = hi(base + 1750);
    if (r_lo >= r_hi) continue;
    std::vector<float> mic_levels;
    for (std::int64_t k = r_lo; k < r_hi; ++k) mic_levels.push_back(meter.mic(k));
    const float floor = percentile(std::move(mic_levels), 0.1);
    const auto coupling = meter.coupling_db(est.lag, r_lo, r_hi, 10);
    if (!coupling) continue;
    models[static_cast<std::size_t>(w - w0)] = WindowModel{est.lag, floor, *coupling};
    any = true;
  }
  if (!any) return std::nullopt;

  const auto count = static_cast<std::size_t>(frames);
  std::vector<bool> mask(count, false);
  std::vector<bool> loud(count, false);
  bool run_open = false;
  std::size_t last_marked = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t g = s + static_cast<std::int64_t>(i);
    const auto& model = models[static_cast<std::size_t>(g / WINDOW_FRAMES - w0)];
    if (!model || g - model->lag >= meter.length(SYSTEM)) {
      run_open = false;  // no bridge crosses a frame without a model
      continue;
    }
    const float p = meter.decayed_peak_db(g - model->lag);
    const float y = meter.mic(g);
    if (p > kLoudSystem) {
      mask[i] = true;
      if (run_open && i - last_marked <= 60) std::fill(mask.begin() + static_cast<std::ptrdiff_t>(last_marked), mask.begin() + static_cast<std::ptrdiff_t>(i), true);
      loud[i] = y >= model->floor + 6 && y > std::max(model->coupling + p, model->floor) + 8;
      last_marked = i;
      run_open = true;
    } else {
      loud[i] = y >= model->floor + 6;
    }
  }

  // Bursts where the microphone is clearly louder than the bleed predicts are the user's own:
  // their surroundings are kept.
  std::vector<std::size_t> loud_before(count + 1, 0);
  for (std::size_t i = 0; i < count; ++i) loud_before[i + 1] = loud_before[i] + (loud[i] ? 1 : 0);
  std::vector<int> cleared(count + 1, 0);
  for (std::size_t k = 0; k < count; ++k) {
    if (!loud[k]) continue;
    const std::size_t from = k >= 7 ? k - 7 : 0, to = std::min(k + 8, count);
    if (loud_before[to] - loud_before[from] < 5) continue;
    ++cleared[k >= 23 ? k - 23 : 0];
    --cleared[std::min(k + 24, count)];
  }
  int depth = 0;
  for (std::size_t i = 0; i < count; ++i) {
    depth += cleared[i];
    if (depth > 0) mask[i] = false;
  }
  return mask;
}

EchoVerdict range_verdict(EchoMeter& meter, std::uint64_t start_ms, std::uint64_t end_ms) {
  const auto d = static_cast<std::int64_t>(start_ms / 20);
  const std::int64_t end = std::max(d + 1, static_cast<std::int64_t>(end_ms / 20));
  const auto lo = static_cast<std::int64_t>((start_ms >= 5000 ? start_ms - 5000 : 0) / 20);
  const std::int64_t hi = std::max(end, std::min(meter.length(MICROPHONE), static_cast<std::int64_t>((end_ms + 5000) / 20)));

  const auto est = meter.estimate_delay(d, end);
  std::vector<float> around;
  for (std::int64_t k = lo; k < hi; ++k) around.push_back(meter.mic(k));
  const float floor = percentile(std::move(around), 0.1);
  std::vector<std::int64_t> active;
  for (std::int64_t k = d; k < end; ++k)
    if (meter.mic(k) >= floor + 6) active.push_back(k);

  if (!est.found || est.correlation < 0.2f) return active.size() >= 10 ? EchoVerdict::speech : EchoVerdict::unsure;

  const std::int64_t lag = est.lag;
  const auto before = meter.coupling_db(lag, lo, d, 10);
  const auto after = meter.coupling_db(lag, end, hi, 10);
  std::optional<float> offset;
  if (before && after) {
    offset = std::max(*before, *after);
  } else {
    offset = before ? before : after;
  }
  if (!offset) offset = meter.coupling_db(lag, lo, hi, 1);
  if (!offset) return EchoVerdict::unsure;

  std::vector<std::int64_t> unexplained;
  for (const auto k : active)
    if (meter.mic(k) > std::max(*offset + meter.decayed_peak_db(k - lag), floor) + 9) unexplained.push_back(k);

  if (active.size() >= 10) {
    const float ratio = static_cast<float>(unexplained.size()) / static_cast<float>(active.size());
    std::size_t burst = 0;
    for (std::size_t i = 0, first = 0; i < unexplained.size(); ++i) {
      while (unexplained[first] <= unexplained[i] - 50) ++first;
      burst = std::max(burst, i - first + 1);
    }
    if (ratio >= 0.5f) return EchoVerdict::speech;
    if (ratio <= 0.2f && burst < 25) return EchoVerdict::echo;
    return EchoVerdict::unsure;
  }
  std::int64_t loud = 0;
  for (std::int64_t f = d; f < end; ++f)
    if (meter.decayed_peak_db(f - lag) > kLoudSystem) ++loud;
  if (end - d <= 2 * loud && unexplained.empty()) return EchoVerdict::echo;
  return EchoVerdict::unsure;
}

}  // namespace tavrin::meeting::echo
