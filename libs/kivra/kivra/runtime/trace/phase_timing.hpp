#pragma once
// The timing of a commit's phases (the view build, layout with its text, paint and the commit), for whoever
// measures them: the tooling's frame budget and interaction trace. The runtime owns this slot and
// times its phases through it; the tooling installs what it keeps, so the runtime reaches no
// tooling code. The frame budget is the process's setting, so the slot is process-wide.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kivra::runtime::phase_timing {

// The phases, numbered as the budget's report and the interaction trace count them.
inline constexpr std::size_t view_phase = 0;
inline constexpr std::size_t build_phase = 1;
inline constexpr std::size_t layout_phase = 2;
inline constexpr std::size_t text_phase = 3;  // inside layout
inline constexpr std::size_t paint_phase = 4;
inline constexpr std::size_t commit_phase = 5;

// Which accumulators a phase adds to, decided when the phase starts.
struct Targets {
  bool budget = false;
  bool interaction = false;
  bool any() const { return budget || interaction; }
};

class Timing {
 public:
  virtual ~Timing() = default;
  virtual Targets targets() = 0;
  virtual void add(Targets to, std::size_t phase, double milliseconds) = 0;
  // The budget's nesting of rebuilds on this thread: entering answers whether this one is the
  // outermost (whose phase times start from zero).
  virtual bool enter_rebuild() = 0;
  virtual void leave_rebuild() = 0;
  // A budgeted rebuild ran to its end, `elapsed` after it started: the outermost one is reported
  // when it took longer than the budget.
  virtual void rebuild_done(bool outermost, std::uint16_t reasons, double elapsed_ms) = 0;
};

// Installs the timing (one for the process, kept for its life); before it, nothing is timed.
void install(Timing& timing);
Timing* installed();

// Times one phase from its construction to its end, on every way out.
class PhaseTimer {
 public:
  explicit PhaseTimer(std::size_t phase);
  PhaseTimer(const PhaseTimer&) = delete;
  PhaseTimer& operator=(const PhaseTimer&) = delete;
  ~PhaseTimer() { finish(); }
  bool timed() const { return targets_.any(); }
  // Adds the time so far and stops; the end then adds nothing.
  void finish();

 private:
  Timing* timing_ = nullptr;
  std::size_t phase_ = 0;
  Targets targets_;
  std::chrono::steady_clock::time_point start_{};
};

}  // namespace kivra::runtime::phase_timing
