// The rebuild: the window's state becomes a new node arena. Every scope it enters and every
// count it raises is held by a guard, so a view that throws leaves the runtime as it was and the
// next rebuild starts clean.

#include <chrono>
#include <cstdio>

#include "kivra/memo/cache.hpp"
#include "kivra/platform/scroll_bars.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/theme/scope.hpp"
#include "kivra/tooling/interaction.hpp"
#include "kivra/tooling/perf_warn.hpp"

namespace kivra::runtime {

namespace cx {
thread_local std::uint64_t COMMITS = 0;
}

namespace {

namespace budget = tooling::perf_warn::budget;
using Clock = std::chrono::steady_clock;

double rebuild_ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The timing of one rebuild: the budget's nesting depth and the phase time, given back on every
// way out of the rebuild.
class RebuildTiming {
 public:
  RebuildTiming() : setting_(budget::budget()), tracked_(tooling::interaction::ACTIVE) {
    if (setting_.enabled || tracked_) {
      whole_start_ = Clock::now();
      timing_whole_ = true;
    }
    if (setting_.enabled) {
      outermost_ = budget::DEPTH++ == 0;
      if (outermost_) budget::TIMES = {};
      budget_start_ = Clock::now();
      timing_budget_ = true;
    }
  }
  RebuildTiming(const RebuildTiming&) = delete;
  RebuildTiming& operator=(const RebuildTiming&) = delete;

  // The budget check of a rebuild that ran to its end.
  void check(std::uint16_t reasons) {
    if (!timing_budget_) return;
    leave_depth();
    const budget::Setting now_setting = budget::budget();
    if (!outermost_ || !now_setting.enabled) return;
    const double elapsed = rebuild_ms_since(budget_start_);
    if (elapsed <= now_setting.milliseconds) return;
    const Clock::time_point at = Clock::now();
    // One line a second: the lines held back are counted and reported with the next one.
    if (budget::PRINTED.at && at - *budget::PRINTED.at < std::chrono::seconds(1)) {
      ++budget::PRINTED.suppressed;
      return;
    }
    const std::uint32_t held_back = budget::PRINTED.suppressed;
    budget::PRINTED = budget::Printed{at, 0};
    const std::string line = budget::report(budget::TIMES, reasons, held_back, elapsed, now_setting.milliseconds);
    std::fprintf(stderr, "%s\n", line.c_str());
  }

  ~RebuildTiming() {
    leave_depth();
    if (!timing_whole_) return;
    const double ms = rebuild_ms_since(whole_start_);
    if (setting_.enabled) budget::add(1, ms);
    if (tracked_) tooling::interaction::add(1, ms);
  }

 private:
  void leave_depth() {
    if (timing_budget_ && !left_) {
      left_ = true;
      --budget::DEPTH;
    }
  }

  budget::Setting setting_;
  bool tracked_ = false;
  bool outermost_ = false;
  bool left_ = false;
  // Plain time points with flags: GCC's -O2 flow analysis misreads optional time points here.
  Clock::time_point whole_start_{};
  Clock::time_point budget_start_{};
  bool timing_whole_ = false;
  bool timing_budget_ = false;
};

bool stage_changing_kind(std::uint8_t kind) { return kind != 6 && kind <= 7; }
bool focus_closing_kind(std::uint8_t kind) { return kind <= 4; }

}  // namespace

void RuntimeCore::reset_stage(bool was_open) {
  for (const types::Node& node : nodes) scene.unmount(node.id);
  pressed_path.reset();
  hovered_paths.clear();
  hover_flips.clear();
  if (pending_drag_out) {
    actions.push(action::Action::make<action::Kind::drag_end>(
        action::DragEnd{*std::exchange(pending_drag_out, std::nullopt), drag_out::DragOutcome{}}));
  }
  clear_click_tracking();
  dragged_path.reset();
  file_drag_paths.clear();
  file_drag_hovering = false;
  file_drag_target.reset();
  ++press_click_clears;
  if (was_open) {
    stage_value = playground->shared_value;
  } else {
    playground->shared_value = stage_value;
  }
}

void RuntimeCore::rebuild(const el::tx::Tx& frame_tx) {
  RebuildTiming timing;

  if (playground) {
    bool stage_changing = false;
    bool focus_closing = false;
    for (const playground::Request& r : playground->queue) {
      const auto kind = static_cast<std::uint8_t>(r.kind);
      stage_changing = stage_changing || stage_changing_kind(kind);
      focus_closing = focus_closing || focus_closing_kind(kind);
    }
    if (focus_closing && focused_path) {
      focused_path.reset();
    } else if (stage_changing && focused_path) {
      // Focus inside the playground's side panel survives a stage change.
      bool keep = false;
      for (std::uint32_t i = 0; i < nodes.size(); ++i) {
        if (!nodes[i].path || *nodes[i].path != *focused_path) continue;
        for (std::uint32_t at = i;;) {
          if (nodes[at].key == std::optional<std::string>("playground-side")) {
            keep = true;
            break;
          }
          if (!nodes[at].parented()) break;
          at = nodes[at].parent;
        }
        break;
      }
      if (!keep) focused_path.reset();
    }
    const bool was_open = playground->open;
    if (playground->serve_requests(now)) {
      memo.clear();
      if (stage_changing) reset_stage(was_open);
    }
    if (playground->open && playground->story_animating) timer_wake::insert_wake(wakes, now);
  }

  const memo::snapshot::Scope snapshot;
  ++cx::COMMITS;
  last_rebuild_time = now;
  build_generation = memo.generation() + 1;

  const bool cheap = !frame_tx.repaint_all && relayout_only && !read_back_moved && built_scale == pixel_scale &&
                     built_appearance == appearance && !playground && !retained_tree.nodes.empty();
  BuiltTree tree;
  if (cheap) {
    // Relayout in place: the retained tree is laid out again without running the view. It is
    // handed over, not copied; a commit that stops half way gives it back.
    tree = std::move(retained_tree);
    retained_tree = BuiltTree{};
  } else {
    tree = build_view(run_view());
  }
  relayout_only = false;
  focused_before_rebuild = focused_path;

  apply(std::move(tree), frame_tx);
  // The fresh-commit mark lives only while the commit hands the scene its frames, and the step's
  // options only for the commit they were given to.
  scene.fresh_commit = false;
  step_context = StepContext{};
  commit_pending = false;
  memo.keep_since(build_generation);
  timing.check(current_reasons);
}

el::El RuntimeCore::run_view() {
  const theme::Scope theme_scope(appearance);
  const platform::scroll_bars::Scope scroll_bar_scope(scroll_bars);
  ++view_runs;
  return view();
}

}  // namespace kivra::runtime
