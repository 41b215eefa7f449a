#include "kivra/tooling/phase_timing.hpp"

#include <chrono>
#include <cstdio>
#include <string>

#include "kivra/runtime/trace/phase_timing.hpp"
#include "kivra/tooling/interaction.hpp"
#include "kivra/tooling/perf_warn.hpp"

namespace kivra::tooling {

namespace {

namespace budget = perf_warn::budget;

class ToolingTiming final : public runtime::phase_timing::Timing {
 public:
  runtime::phase_timing::Targets targets() override { return {budget::budget().enabled, interaction::ACTIVE}; }

  void add(runtime::phase_timing::Targets to, std::size_t phase, double milliseconds) override {
    if (to.budget) budget::add(phase, milliseconds);
    if (to.interaction) interaction::add(phase, milliseconds);
  }

  bool enter_rebuild() override {
    const bool outermost = budget::DEPTH++ == 0;
    if (outermost) budget::TIMES = {};
    return outermost;
  }

  void leave_rebuild() override { --budget::DEPTH; }

  void rebuild_done(bool outermost, std::uint16_t reasons, double elapsed_ms) override {
    const budget::Setting now_setting = budget::budget();
    if (!outermost || !now_setting.enabled) return;
    if (elapsed_ms <= now_setting.milliseconds) return;
    const auto at = std::chrono::steady_clock::now();
    // One line a second: the lines held back are counted and reported with the next one.
    if (budget::PRINTED.at && at - *budget::PRINTED.at < std::chrono::seconds(1)) {
      ++budget::PRINTED.suppressed;
      return;
    }
    const std::uint32_t held_back = budget::PRINTED.suppressed;
    budget::PRINTED = budget::Printed{at, 0};
    const std::string line = budget::report(budget::TIMES, elapsed_ms, now_setting.milliseconds, reasons, held_back);
    (void)std::fprintf(stderr, "%s\n", line.c_str());
  }
};

}  // namespace

void install_phase_timing() {
  static ToolingTiming timing;
  runtime::phase_timing::install(timing);
}

}  // namespace kivra::tooling
