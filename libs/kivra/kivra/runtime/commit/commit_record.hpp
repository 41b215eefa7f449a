#pragma once

#include "kivra/runtime/basis.hpp"

namespace kivra::runtime::records {

// The rebuild and the commit: the trees a build hands the commit, the reusable buffers and what the
// last commit did.
struct Commit {
  // Duplicate-key messages of the last build go here in place of standard error while it is set.
  std::optional<std::vector<std::string>> key_diagnostics_sink;
  StepContext step_context;        // the options of the step being committed
  std::uint32_t build_passes = 0;  // passes the last view build took

  bool last_commit_timed = false;
  bool last_first_or_forced = false;
  std::uint8_t built_flag_byte = 0;
  float view_time_scale = 1.0F;
  std::vector<types::Node> spare_nodes;  // the last commit's emptied list, reused by the next
  // Nodes the next commit hands to the scene's property sync even where they are unchanged, so
  // that their motion starts again. The list holds for one commit, which empties it at its end.
  std::vector<types::NodeId> forced_animations;
  // What one commit did, kept until the next replaces it.
  struct CommitSummary {
    std::uint64_t commit = 0;   // the commit's number (`commit_count` after it)
    std::size_t nodes = 0;      // in the new arena, leaving ones included
    std::size_t flattened = 0;  // flattened from elements rather than taken over
    std::size_t reused = 0;     // taken over from the previous list in memoised runs
    std::size_t clean = 0;      // of those, in runs the node pass skipped as unchanged
    std::size_t gone = 0;       // previous nodes that did not survive, leaving ones included
    std::size_t leaving = 0;    // kept in the arena while they play their exit
    friend bool operator==(const CommitSummary&, const CommitSummary&) = default;
  };

  CommitSummary commit_summary;
  // Builds that made the committed tree over again, and so were not committed.
  std::uint64_t kept_builds = 0;
  // What the last commit laid its tree out in: the arena's generation it left, and the window's
  // layout size and scale. A build of the same tree is the same commit only while they stand.
  struct CommittedFrame {
    std::uint64_t arena = ~std::uint64_t{0};
    float width = 0.0F;
    float height = 0.0F;
    float pixel_scale = 0.0F;
    bool auto_height = false;
    friend bool operator==(const CommittedFrame&, const CommittedFrame&) = default;
  } committed_frame;
  BuiltTree spare_tree;  // the tree before the retained one, emptied, reused by the next build
  ApplyScratch apply_scratch;
  // The layout scene's element facts, kept for the runs the next commit takes over in place.
  ArenaSceneFacts scene_facts;

  memo::MemoCache memo;
  std::uint64_t build_generation = 0;

  // Off: memoised subtrees are flattened afresh every turn (for measuring what reuse saves).
  bool memo_reuse_enabled = true;
  // Off: a build that made the committed tree over again is committed all the same (for
  // measuring what keeping it out saves, and what a commit itself costs).
  bool keep_unchanged_builds = true;
  // Whether the commit being applied leaves a node whose element it took over unchanged to its
  // running colour tracks: set while the node pass runs, unless the step snaps, motion is reduced
  // or the scene is traced, when the pass sets every such node's properties again.
  bool colour_tracks_stay = false;
  // Per position of the retained tree, whether a build of this turn moved its element out into
  // its own tree; a build that is dropped gives them back with `give_back_elements`.
  std::vector<std::uint8_t> elements_taken;

  std::vector<memo_reuse::CleanApplySpan> clean_spans;
  // The nodes [first, second) the last commit took over whole from the list before it, at the
  // same places, with their boxes, and found clean: each holds every field and box the arena of
  // the generation before `held_arena` gave it. Paint reads them as its marks of what a commit
  // left alone.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> held_runs;
  std::uint64_t held_arena = 0;
  // The scene's count of departures and its size when the last node pass ended, and whether every
  // node of the list showed then: while the scene counts no departure since, they all still show,
  // and the clean test asks it of no subtree's root.
  struct ShownMark {
    std::uint64_t departures = 0;
    std::size_t scene_size = 0;
    bool all_shown = false;
  } shown_mark;

  // The commit's view of the old list, and the ids that entered in it.
  std::span<const types::Node> old_nodes_view;

  std::vector<std::pair<Rc<const std::string>, types::NodeId>> matched;

  std::uint64_t view_runs = 0;  // full view builds, beside the cheap paths
  BuiltTree retained_tree;      // the tree of the last commit, which relayout in place reuses

  // --- What kinds of elements the committed tree holds, set by every commit that lands, so that
  // paint opens its hover-group and cached-layer passes without looking at every element each
  // frame. A commit taken back leaves the flags of the tree it gives back.
  struct TreeFeatures {
    bool hover_group = false;  // some element is a hover group
    bool cached_root = false;  // some element caches its subtree in a layer
  } tree_features;

  std::vector<types::NodeId> concealed_scratch;

  // A commit that stops half way gives the old nodes the cold records it took with their old
  // handler sets.
  void give_back_cold_records(std::vector<types::Node>& old, std::vector<types::Node>& arena);

  void record_tree_features();
};

}  // namespace kivra::runtime::records
