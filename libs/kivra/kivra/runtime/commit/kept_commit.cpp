// A build that made the committed tree over again is not committed: nothing it would change
// differs, and the committed tree, the arena, its layout and the last paint stand as they are.

#include "kivra/runtime/commit/memo_flatten.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/commit/steps.hpp"

namespace kivra::runtime {

records::Commit::CommittedFrame CommitSteps::committed_frame_now(const RuntimeCore& rt) {
  const layout_pass::Window window = CommitSteps::layout_window(rt);
  return records::Commit::CommittedFrame{rt.arena_.arena_generation, window.width, window.height, window.pixel_scale, window.auto_height};
}

bool CommitSteps::commit_is_plain(const RuntimeCore& rt, const BuiltTree& tree) {
  namespace why = records::commit_why;
  const StepContext& step = rt.commit_.step_context;
  const bool step_plain = !step.snap && !step.instant && !step.force && !step.no_enter && !step.reset_pinned && !step.transition;
  // A relayout, a moved read, a forced or instant commit and a stale list window each ask the
  // commit for more than the tree.
  const bool reasons_plain = (rt.frame_.current_reasons & (why::read | why::relayout | why::settle | why::virtual_ | why::instant)) == 0;
  const bool nothing_pending = rt.presence_.reset_keys.empty() && !rt.presence_.unseen_presence_request && rt.virtual_rows_.virtual_lists.empty() && !rt.virtual_rows_.rows_uncovered &&
                               rt.flight_.flights.empty() && rt.flight_.text_flights.empty() && rt.commit_.forced_animations.empty() && rt.flight_.launches.requests.empty() &&
                               rt.flight_.launches.launched.empty() && tree.reused.empty() && tree.pending.empty() && !rt.layout_.measured_layouts;
  // Growth lists note each commit's row jumps and hidden rows, which the next commit clears.
  const bool no_growth = rt.growth_.stacks.empty() && rt.growth_.row_tracks.empty() && rt.growth_.hidden_above.empty() &&
                         rt.growth_.fold_holds.empty();
  const BuiltTree& old = rt.commit_.retained_tree;
  // Nothing swept the arena since, and the tree would be laid out in the same window.
  if (rt.commit_.committed_frame != CommitSteps::committed_frame_now(rt)) return false;
  // The arena holds the committed nodes and no leaving one.
  const bool same_shape = rt.arena_.commit_count != 0 && !old.nodes.empty() && old.nodes.size() == tree.nodes.size() &&
                          rt.arena_.nodes.size() == old.nodes.size();
  return step_plain && reasons_plain && nothing_pending && no_growth && same_shape && tree.time_scale == rt.commit_.view_time_scale &&
         tree.reduced_motion == rt.window_.reduced_motion && tree.flag_byte == rt.commit_.built_flag_byte && tree.view_flag == old.view_flag &&
         tree.caret_dependent == old.caret_dependent && tree.paths == old.paths;
}

bool CommitSteps::built_as_committed(const RuntimeCore& rt, const BuiltTree& tree) {
  // A fitted image or an anchor is laid out from more than its tree (the pixels, the offsets of
  // the scrollers above its trigger).
  if (!rt.commit_.keep_unchanged_builds || !CommitSteps::commit_is_plain(rt, tree) || !shortcut_tree_test(tree.nodes)) return false;
  const std::vector<BuiltNode>& old = rt.commit_.retained_tree.nodes;
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    const BuiltNode& now = tree.nodes[i];
    const BuiltNode& then = old[i];
    if (now.path_start != then.path_start || now.path_size != then.path_size || now.parent != then.parent ||
        now.measure_key != then.measure_key || now.follows_pixels != then.follows_pixels || now.pixel_ratio != then.pixel_ratio ||
        !memo_reuse::same_built_element(now.element(), then.element())) {
      return false;
    }
  }
  return true;
}

}  // namespace kivra::runtime
