#include "kivra_ui/capture_capsule/meter.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <thread>
#include <utility>

namespace tavrin::kivra_ui::capture_capsule {

namespace {

template <std::size_t N>
std::array<CapsuleLive::Value, N> values_at(float value) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<CapsuleLive::Value, N>{((void)I, CapsuleLive::Value::new_(value))...};
  }(std::make_index_sequence<N>{});
}

double fraction(double x) { return x - std::floor(x); }

// `x` modulo `m`, never negative.
double wrapped(double x, double m) {
  const double r = std::fmod(x, m);
  return r < 0 ? r + m : r;
}

}  // namespace

CapsuleLive::CapsuleLive()
    : dot{Value::new_(1.0F), Value::new_(0.4F), Value::new_(0.0F)},
      spinner(values_at<8>(0.18F)),
      glyphs(values_at<24>(1.0F)),
      pulse(Value::new_(0.0F)) {}

float CapsuleLive::read(const Value& value) { return kivra::live::decode_lanes(value.source()->value.load())[0]; }

float MeterCells::pulse_period() const { return std::bit_cast<float>(pulse_trigger.load()); }

void MeterCells::trigger_pulse(float period) {
  pulse_trigger.store(std::bit_cast<std::uint32_t>(period), std::memory_order_seq_cst);
  unpark();
}

void MeterCells::unpark() {
  // The cells were written first: a thread that is about to park sees them (see `run_meter`).
  if (awake.load()) return;
  wakes.fetch_add(1);
  unpark_always();
}

void MeterCells::unpark_always() {
  unparked.store(1, std::memory_order_release);
  unparked.notify_one();
}

void MeterCells::park(const std::stop_token& stop) {
  const std::stop_callback on_stop(stop, [this] { unpark_always(); });
  while (unparked.exchange(0, std::memory_order_acq_rel) == 0 && !stop.stop_requested()) {
    unparked.wait(0, std::memory_order_acquire);
  }
}

std::array<float, 24> glyph_centres(const ProcessingGlyphs& glyphs) {
  float width = 0;
  for (const GlyphSlot& slot : glyphs) width = std::max(width, slot.before + slot.advance);
  width = std::max(width, 1.0F);
  std::array<float, 24> centres{};
  for (std::size_t i = 0; i < glyphs.size(); ++i) centres[i] = (glyphs[i].before + glyphs[i].advance / 2) / width;
  return centres;
}

Meter::Meter(CapsuleLive live, std::shared_ptr<MeterCells> cells, std::array<float, 24> centres)
    : live_(std::move(live)), cells_(std::move(cells)), centres_(centres) {}

void Meter::animate(double t) {
  const bool steady = cells_->steady();
  // The dot's 1.6 s cycle: it breathes between 0.78 and 1 while its ring grows out and fades.
  const double a = fraction(t / 1.6);
  live_.dot[0].set(steady ? 1.0F : float((std::cos(2 * std::numbers::pi * a) * 0.5 + 0.5) * 0.22 + 0.78));
  live_.dot[1].set(float((6 * a + 4) / 10));
  live_.dot[2].set(steady ? 0.0F : float((1 - a) * (1 - a) * 0.34));
  // The lit spinner dot moves one place every 1/8 s and leaves a fading tail.
  const double g = wrapped(8 * t, 8);
  for (std::size_t i = 0; i < live_.spinner.size(); ++i) {
    const double m = wrapped(g - double(i), 8);
    live_.spinner[i].set(float(std::clamp(1 - m / 7.5, 0.18, 1.0)));
  }
  // A highlight sweeps the label from -0.3 to 1.3 every 1.8 s, easing at its ends.
  const double c = std::cos(std::numbers::pi * fraction(t / 1.8));
  const double highlight = (0.5 - 0.5 * c) * 1.6 - 0.3;
  for (std::size_t i = 0; i < live_.glyphs.size(); ++i) {
    const double d = (double(centres_[i]) - highlight) / 0.14;
    live_.glyphs[i].set(steady ? 1.0F : float(std::exp(-d * d) * 0.38 + 0.62));
  }
}

bool Meter::tick(double t) {
  const bool running = cells_->running();
  if (running) animate(t);
  const float period = std::bit_cast<float>(cells_->pulse_trigger.exchange(0));
  const std::lock_guard lock(pulse_lock_);
  // A trigger during a pulse restarts it from the level it has reached.
  if (period > 0) pulse_ = Pulse{true, t, period, pulse_.current, pulse_.current};
  if (pulse_.active) {
    const double d = t - pulse_.start;
    const double rise = double(0.05F);
    double level = 0;
    if (d < rise) {
      level = pulse_.from + d * (1 - pulse_.from) / 0.05;
    } else {
      const double r = 2 * std::numbers::pi / std::max(double(pulse_.period), 0.2) * (d - 0.05);
      level = (1 + r) * std::exp(-r);
    }
    pulse_.current = float(level);
    if (d > rise && level < 0.002) {
      pulse_.active = false;
      pulse_.current = 0;
      level = 0;
    }
    live_.pulse.set(float(level));
  }
  return running || pulse_.active;
}

void run_meter(Meter& meter, const std::stop_token& stop, const MeterNow& now) {
  const auto instant = [&] { return now ? now() : std::chrono::steady_clock::now(); };
  MeterCells& cells = meter.cells();
  double t = 0;
  auto last = instant();
  cells.awake.store(true);
  while (!stop.stop_requested()) {
    const auto at = instant();
    t += std::chrono::duration<double>(at - last).count();
    last = at;
    meter.clock_.store(t);
    if (meter.tick(t)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(8));
      continue;
    }
    // Idle first, then one more look: a writer that saw the thread awake and left it alone wrote
    // the cells before it looked.
    cells.awake.store(false);
    if (!cells.running() && cells.pulse_trigger.load() == 0) cells.park(stop);
    cells.awake.store(true);
    // The meter clock does not advance while parked.
    last = instant();
  }
  cells.awake.store(false);
}

}  // namespace tavrin::kivra_ui::capture_capsule
