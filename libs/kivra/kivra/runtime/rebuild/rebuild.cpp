// The rebuild: the window's state becomes a new node arena. Every scope it enters and every
// count it raises is held by a guard, so a view that throws leaves the runtime as it was and the
// next rebuild starts clean.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "kivra/memo/cache.hpp"
#include "kivra/playground/playground.hpp"
#include "kivra/playground/view.hpp"
#include "kivra/runtime/rebuild/cx.hpp"
#include "kivra/runtime/trace/phase_timing.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/window/system_settings.hpp"
#include "kivra/runtime/window/viewport.hpp"
#include "kivra/theme/scope.hpp"
#include "kivra/runtime/commit/steps.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/runtime/rebuild/steps.hpp"
#include "kivra/runtime/scroll/steps.hpp"
#include "kivra/runtime/selectable/steps.hpp"

namespace kivra::runtime {

namespace cx {
thread_local std::uint64_t COMMITS = 0;
}

namespace {

using Clock = std::chrono::steady_clock;

double rebuild_ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The timing of one rebuild: the budget's nesting depth and the phase time, given back on every
// way out of the rebuild.
class RebuildTiming {
 public:
  RebuildTiming() : timing_(phase_timing::installed()) {
    if (timing_ == nullptr) return;
    targets_ = timing_->targets();
    if (targets_.any()) {
      whole_start_ = Clock::now();
      timing_whole_ = true;
    }
    if (targets_.budget) {
      outermost_ = timing_->enter_rebuild();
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
    timing_->rebuild_done(outermost_, reasons, rebuild_ms_since(budget_start_));
  }

  ~RebuildTiming() {
    leave_depth();
    if (!timing_whole_) return;
    timing_->add(targets_, phase_timing::build_phase, rebuild_ms_since(whole_start_));
  }

 private:
  void leave_depth() {
    if (timing_budget_ && !left_) {
      left_ = true;
      timing_->leave_rebuild();
    }
  }

  phase_timing::Timing* timing_ = nullptr;
  phase_timing::Targets targets_;
  bool outermost_ = false;
  bool left_ = false;
  // Plain time points with flags: GCC's -O2 flow analysis misreads optional time points here.
  Clock::time_point whole_start_{};
  Clock::time_point budget_start_{};
  bool timing_whole_ = false;
  bool timing_budget_ = false;
};

// Requests that put another stage up (or take it down): focus on the stage goes with it.
bool stage_changing_kind(std::uint8_t kind) {
  using R = playground::Request;
  return kind == R::Open || kind == R::OpenAt || kind == R::Close || kind == R::Toggle || kind == R::Select ||
         kind == R::Replay || kind == R::Variant;
}
// Requests that open or close the playground: focus anywhere goes.
bool focus_closing_kind(std::uint8_t kind) {
  using R = playground::Request;
  return kind == R::Open || kind == R::OpenAt || kind == R::Close || kind == R::Toggle;
}

}  // namespace

void RebuildSteps::reset_stage(RuntimeCore& rt, bool was_open) {
  for (const types::Node& node : rt.arena_.nodes) rt.motion_.scene.unmount(node.id);
  rt.pointer_.press.reset();
  rt.pointer_.press_hold.reset();
  rt.pointer_.pressed_path.reset();
  rt.hover_.hovered_paths.clear();
  rt.hover_.flips.clear();
  // The hover ends of a stage that is gone are not told: its handlers would meet the next
  // stage's state.
  rt.hover_.hovered.clear();
  rt.hover_.delayed_on.clear();
  rt.hover_.departed.clear();
  if (rt.pointer_.pending_drag_out) {
    rt.frame_.actions.push(action::Action::make<action::Kind::drag_end>(
        action::DragEnd{*std::exchange(rt.pointer_.pending_drag_out, std::nullopt), drag_out::DragOutcome{}}));
  }
  rt.pointer_.clear_click_tracking();
  rt.pointer_.dragged_path.reset();
  rt.file_drag_.file_drag_paths.clear();
  rt.file_drag_.file_drag_hovering = false;
  rt.file_drag_.file_drag_target.reset();
  rt.pointer_.press_clicks.clear();
  ++rt.pointer_.press_click_clears;
  (void)was_open;
}

void RuntimeCore::rebuild(const el::tx::Tx& frame_tx) {
  RebuildTiming timing;
  // The playground's panels follow the focus the last turn left.
  KeySteps::sync_playground_focus(*this);

  if (tooling_.playground) {
    bool stage_changing = false;
    bool focus_closing = false;
    for (const playground::Request& r : tooling_.playground->pending) {
      const auto kind = static_cast<std::uint8_t>(r.kind);
      stage_changing = stage_changing || stage_changing_kind(kind);
      focus_closing = focus_closing || focus_closing_kind(kind);
    }
    if (focus_closing && focus_.focused_path) {
      focus_.focused_path.reset();
      ++focus_.focus_moves;
    } else if (stage_changing && focus_.focused_path) {
      // Focus inside the playground's side panel survives a stage change.
      bool keep = false;
      for (std::uint32_t i = 0; i < arena_.nodes.size(); ++i) {
        if (!arena_.nodes[i].path || *arena_.nodes[i].path != *focus_.focused_path) continue;
        for (std::uint32_t at = i;;) {
          if (arena_.nodes[at].key == std::optional<std::string>("playground-side")) {
            keep = true;
            break;
          }
          if (!arena_.nodes[at].parented()) break;
          at = arena_.nodes[at].parent;
        }
        break;
      }
      if (!keep) {
        focus_.focused_path.reset();
        ++focus_.focus_moves;
      }
    }
    const bool was_open = tooling_.playground->open;
    el::tx::Tx tx = new_tx();
    if (tooling_.playground->step(tx, clock_.now)) {
      commit_.memo.clear();
      if (stage_changing) RebuildSteps::reset_stage(*this, was_open);
    }
    retarget_states();
    // A stage just built has its "r" due: the next frame steps it.
    if (tooling_.playground->stage_wants_frame()) tx.wake_after(std::chrono::nanoseconds(0));
    serve_and_merge(tx);
  }

  const memo::snapshot::Guard snapshot = memo::snapshot::enter();
  ++cx::COMMITS;
  clock_.last_rebuild_time = clock_.now;
  commit_.build_generation = commit_.memo.generation() + 1;

  const bool windows_only = std::exchange(virtual_rows_.windows_turn, false);
  const bool turn_keeps = !frame_tx.repaint_all && !frame_.read_back_moved && window_.built_scale == window_.pixel_scale &&
                          window_.built_appearance == window_.appearance && !tooling_.playground && !commit_.retained_tree.nodes.empty();
  const bool turn_allows = turn_keeps && frame_.relayout_only;
  BuiltTree tree;
  std::vector<layout_read::LayoutRead> reads;
  virtual_rows_.build_pass = 0;
  // Only the scroll of lists fed by row sources changed: their windows are remounted without the
  // view. A row that enters holding a list of its own needs the whole view after all.
  bool remounted = false;
  bool full = false;
  if (turn_keeps && (frame_.relayout_only || windows_only) && !virtual_rows_.virtual_lists.empty() &&
      commit_.retained_tree.nodes.size() <= arena_.nodes.size() && RebuildSteps::list_shortcut_test(*this)) {
    virtual_rows_.last_remount = CommitSteps::remount_virtuals(*this, tree);
    full = virtual_rows_.last_remount == RemountOutcome::NeedsFullBuild;
    remounted = virtual_rows_.last_remount == RemountOutcome::Remounted;
    if (remounted) {
      ++virtual_rows_.remounts;
      virtual_rows_.build_pass = 1;
    }
  }
  // A relayout in place keeps every list's window: not while one must change.
  const bool windows_hold = std::ranges::none_of(
      virtual_rows_.virtual_lists, [this](const auto& entry) { return entry.second.in_build && RebuildSteps::virtual_window_stale(*this, entry.first, entry.second); });
  const bool cheap = remounted || (turn_allows && !full && windows_hold && shortcut_tree_test(commit_.retained_tree.nodes));
  if (!cheap) {
    tree = RebuildSteps::build_reading(*this, reads);
  } else if (!remounted) {
    // Relayout in place: the retained tree is laid out again without running the view. It is
    // handed over, not copied; a commit that stops half way gives it back.
    tree = std::move(commit_.retained_tree);
    commit_.retained_tree = BuiltTree{};
  }
  frame_.relayout_only = false;
  focus_.focused_before_rebuild = focus_.focused_path;
  // A relayout in place keeps every element where it was: nothing needs repairing.
  // A tree built again first gives the old tree back the elements it took over.
  if (!cheap && CommitSteps::repair_before_commit(*this, tree)) {
    CommitSteps::give_back_elements(*this, tree);
    tree = RebuildSteps::build_reading(*this, reads);
  }
  // A tree that shows the caret is built once more when the focus change moved it; the report
  // follows the caret also for a view that does not read it yet.
  if (!cheap && CommitSteps::caret_change(*this, tree) && tree.caret_dependent) {
    CommitSteps::give_back_elements(*this, tree);
    tree = RebuildSteps::build_reading(*this, reads);
  }

  // A build of the committed tree over again, at the scale and in the look it was built for,
  // changes nothing: its storage goes to the next build.
  if (!cheap && turn_keeps && CommitSteps::built_as_committed(*this, tree)) {
    ++commit_.kept_builds;
    // The committed tree is the current one, as after a commit.
    frame_.needs_rebuild = false;
    tree.clear();
    commit_.spare_tree = std::move(tree);
  } else {
    apply(std::move(tree), frame_tx);
  }
  // Rows measured taller or shorter than their estimate may leave a list's viewport over rows
  // that are not mounted: the view is built again with the heights now known. From the ninth
  // pass on every row is mounted, which ends the repetition.
  if (remounted && virtual_rows_.rows_uncovered) virtual_rows_.last_remount = RemountOutcome::HeightsChanged;
  while ((!cheap || remounted) && virtual_rows_.rows_uncovered && virtual_rows_.build_pass < 9) {
    reads.clear();
    apply(RebuildSteps::build_reading(*this, reads), frame_tx);
  }
  commit_.build_passes = std::max<std::uint32_t>(virtual_rows_.build_pass, 1);
  if (!cheap) RebuildSteps::settle_layout_reads(*this, frame_tx, std::move(reads));
  CommitSteps::repair_after_commit(*this);
  scrolling_.has_sticky = ScrollingSteps::any_sticky(*this);
  // The fresh-commit mark lives only while the commit hands the scene its frames, and the step's
  // options only for the commit they were given to.
  motion_.scene.fresh_commit = false;
  commit_.step_context = StepContext{};
  frame_.commit_pending = false;
  commit_.memo.keep_since(commit_.build_generation);
  timing.check(frame_.current_reasons);
}

void RebuildSteps::rebuild_windows(RuntimeCore& rt) {
  // Only a scroll moved the lists past their windows: unless the state asked for the view
  // meanwhile, the turn may remount them.
  rt.virtual_rows_.windows_turn = rt.arena_.commit_count != 0 && !rt.frame_.needs_rebuild && !rt.frame_.needs_relayout && !rt.frame_.force;
  rt.rebuild(el::tx::Tx{});
}

BuiltTree RebuildSteps::build_reading(RuntimeCore& rt, std::vector<layout_read::LayoutRead>& reads, bool committing) {
  RebuildSteps::refresh_read_values(rt);
  cx::Cx context;
  context.scale = rt.window_.pixel_scale;
  context.window = {rt.window_.width, rt.window_.height};
  context.dark = rt.window_.appearance == theme::Appearance::dark;
  context.selection_rects = rt.reads_.selection_boxes;
  context.reduce_motion_initial = context.reduce_motion = rt.window_.reduced_motion;
  context.boxes = rt.reads_.seen_boxes;
  context.caret = rt.focus_.caret_report;
  for (const records::Selection::SelectedRange& range : SelectionSteps::selected_ranges(rt)) {
    if (rt.arena_.nodes[range.node].path) context.selected.push_back(cx::KeyedRange{*rt.arena_.nodes[range.node].path, range.start, range.end});
  }
  BuiltTree tree;
  {
    const cx::Scope scope(context);
    const phase_timing::PhaseTimer view_timing(phase_timing::view_phase);
    tree = CommitSteps::build_view(rt, RebuildSteps::run_view(rt), committing);
  }
  tree.caret_dependent = context.caret_read;
  reads = std::move(context.reads);
  return tree;
}

void RebuildSteps::settle_layout_reads(RuntimeCore& rt, const el::tx::Tx& frame_tx, std::vector<layout_read::LayoutRead> reads) {
  const auto forget = [&rt] {
    rt.reads_.layout_reads.clear();
    rt.reads_.seen_boxes.clear();
    // An empty list already there stands: a turn without reads makes none.
    if (!rt.reads_.selection_boxes || !rt.reads_.selection_boxes->empty()) rt.reads_.selection_boxes = std::make_shared<const std::vector<Rect>>();
  };
  if (reads.empty()) return forget();
  // A view that keeps moving what it reads is built at most twice more; the last comparison
  // records the boxes whatever it finds, so that the seen boxes end up current.
  for (int extra = 0; rt.layout_reads_changed(std::move(reads), extra == 2) && extra < 2; ++extra) {
    reads = {};
    BuiltTree tree = RebuildSteps::build_reading(rt, reads);
    rt.apply(std::move(tree), frame_tx);
    if (reads.empty()) return forget();
  }
  std::erase_if(rt.reads_.seen_boxes, [&rt](const auto& seen) {
    return std::none_of(rt.reads_.layout_reads.begin(), rt.reads_.layout_reads.end(),
                        [&](const layout_read::LayoutRead& read) { return read.key == seen.first; });
  });
  if (!rt.reads_.seen_boxes.contains(layout_read::selection_key)) rt.reads_.selection_boxes = std::make_shared<const std::vector<Rect>>();
}

el::El RebuildSteps::playground_view(RuntimeCore& rt) {
  const bool dark = rt.window_.appearance == theme::Appearance::dark;
  playground::BuildInputs inputs;
  inputs.dark = dark;
  inputs.reduce_motion = rt.window_.reduced_motion;
  inputs.accent = rt.window_.accent_colors[dark ? 1 : 0];
  inputs.focus = rt.window_.accent_colors[dark ? 3 : 2];
  inputs.focus.a = 1.0F;
  inputs.top_inset = rt.window_.titlebar_inset;
  // The stage and the entry's controls build in a context of their own, folded back afterwards.
  inputs.child = [](bool stage_dark, bool reduce, const std::function<el::El()>& body) {
    cx::Cx* parent = cx::current();
    if (parent == nullptr) return body();
    cx::Cx child = parent->child();
    child.dark = stage_dark;
    child.reduce_motion = reduce;
    el::El built;
    {
      const cx::Scope scope(child);
      built = body();
    }
    parent->merge_child(std::move(child));
    return built;
  };
  return playground::stage_view(*rt.tooling_.playground, rt.states_, [&rt] { return rt.view(); }, inputs, rt.window_.width,
                                rt.window_.height);
}

el::El RebuildSteps::run_view(RuntimeCore& rt) {
  const theme::AppearanceScope theme_scope(rt.window_.appearance);
  const theme::Scope blend_scope(rt.window_.srgb_output);
  const system_settings::ScrollBarScope scroll_bar_scope(rt.window_.scroll_bars, rt.window_.scroll_bar_host_id);
  const TitlebarScope titlebar_scope(rt.window_.titlebar_inset);
  ++rt.commit_.view_runs;
  // The view builds inside the memo cache's scope; a view that unwinds takes the cache with it,
  // and the window starts over with an empty one.
  memo::Environment environment;
  environment.selector = rt.window_.appearance == theme::Appearance::dark ? 1 : 0;
  static_assert(sizeof(environment.values[0]) == sizeof(rt.window_.accent_colors[0]));
  for (std::size_t i = 0; i < 4; ++i) std::memcpy(environment.values[i].data(), &rt.window_.accent_colors[i], 16);
  environment.flags = rt.window_.reduced_motion ? 1 : 0;
  environment.blends_srgb = rt.window_.srgb_output;
  environment.scroll_bars = (std::uint64_t{1} << 32) | rt.window_.scroll_bars.pack();
  environment.scale = rt.window_.pixel_scale;
  environment.titlebar_inset = rt.window_.titlebar_inset;
  environment.reads = cx::memo_read_check();
  memo::Guard guard = memo::enter(std::move(rt.commit_.memo), environment);
  rt.commit_.memo = memo::MemoCache{};
  el::El root = rt.tooling_.playground ? RebuildSteps::playground_view(rt) : rt.view();
  // Virtual lists mount their windows' rows inside the memo scope, as the view's own rows are.
  CommitSteps::measure_virtuals(rt, root);
  rt.commit_.memo = guard.finish();
  return root;
}

bool RebuildSteps::virtual_window_stale(const RuntimeCore& rt, std::string_view path, const el::virtual_list::VirtualList& list) {
  const auto node_of = [&rt](std::string_view p) -> std::optional<std::uint32_t> {
    const auto id = rt.arena_.path_ids.find(p);
    if (id == rt.arena_.path_ids.end()) return std::nullopt;
    const auto at = rt.arena_.id_index.find(id->second);
    if (at == rt.arena_.id_index.end() || rt.arena_.nodes[at->second].leaving) return std::nullopt;
    return at->second;
  };
  if (!node_of(path)) return false;
  const auto container = node_of(list.viewport_path);
  if (!container) return false;
  const auto st = rt.scrolling_.scrolls.find(rt.arena_.nodes[*container].id);
  if (st == rt.scrolling_.scrolls.end()) return false;
  return list.needs_window(st->second.pinned, std::max(static_cast<float>(st->second.y) - list.top, 0.0F));
}

}  // namespace kivra::runtime
