#pragma once

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

// The steps of the runtime's motion/ room, over the runtime they are handed.
struct MotionSteps {
  // --- Window state and host values.
  static void note_animated_tracks(RuntimeCore& rt);

  // --- The kept listing (elements_kept.cpp). `listed_facts` holds, by arena position, what the
  // listing reads of each node's element, noted by the first full listing after a commit or sweep
  // (a commit that nobody lists pays nothing for it); `listing_keep` the last
  // listing and the stamp of what it was made from, so that a window unchanged since answers a
  // listing that shares it. Commits, frame steps, paints, input and the scene's and store's
  // changes move the stamp; code that edits the tables the listing reads outside those calls
  // `mark_listing_stale`. Nothing listed inside a frame step is kept (`ListingHold`).
  // Whether anything of the window still moves: a flight, a growing stack, a scroller or a
  // moving lane of the scene.
  static bool is_moving(const RuntimeCore& rt);
  // Per node, true where its motion cannot be seen: fully faded, or neither it nor anything
  // under it met its clip in the last paint. Empty while `hide_unseen` is clear or the paint's
  // marks do not cover the arena.
  static std::vector<bool> mark_tracked_ancestors(const RuntimeCore& rt);
  // How far the live direct children of node `n` reach below its box (negative: above its
  // bottom).
  static double first_live_child(const RuntimeCore& rt, std::uint32_t n);
  // Extends `scales` (one per node, in arena order) to cover `nodes` with each node's time scale
  // times its parent's, or 1 with `reset`, and moves the node clocks to them; the words and
  // loops on a clock that jumped are moved with it, so nothing shown jumps.
  static void apply_loop_tracks(RuntimeCore& rt, std::span<const types::Node> nodes, std::vector<float>& scales, bool reset);

  // --- Motion beside the scene. The growth track of every element with a growth spec, stepped in
  // whole steps of 1/240 s with the remainder carried to the next frame.
  // The growth settings of a growth element's spec.
  // Measures each growth element's content into its track and steps the tracks by `dt`; true
  // while one moves.
  static bool step_growth(RuntimeCore& rt, float dt);

  // --- Growth lists: the rows of each stack above grow on tracks of their own, by row node id;
  // the seconds the 1/240 s row steps have not used yet; and the string under which sticky keeps
  // ride a row.
  // The frame's growth: every growth element's own track, then every list's rows and slides by
  // `dt`, and the lifts they hand over moved into their scroller; true while anything moves.
  // Sticky keeps riding a row the riding map names move with that row's (row id, change).
  // Passes a row track's height change, times its fold share, on to the fold holds that follow
  // it; a track at rest loses its share and its name.
  static void feed_fold_holds(RuntimeCore& rt, std::uint64_t row, growth::GrowTrack& track, float before);
  // Moves each hold's container by the offset it gathered, then lets go of the holds whose track
  // has no share left.
  static void apply_fold_holds(RuntimeCore& rt);
  static void ride_sticky_keeps(RuntimeCore& rt, std::span<const std::pair<std::uint64_t, float>> rides);
  // The list's animated extent (its rows' shown heights with its lead, gaps and trail); none when
  // the node has no growth settings or no list.
  static std::optional<double> growth_extent(const RuntimeCore& rt, std::uint32_t node);

  // --- Content slides. The node pass notes each row's first child that moved inside its row; once
  // the growth step has set the rows' tracks, the moves are handed to the rows' lists, and a move a
  // slide takes lands in the scene at once, since paint shows the slide instead.
  // The commit's loops: a node whose element carries a loop or a keyframe sequence starts its
  // track, or retimes and switches on the one it has; a node that lost it switches it off.
  static void sync_loop_tracks(RuntimeCore& rt);
  static RuntimeCore::LoopLook loop_look(const RuntimeCore& rt, types::NodeId id);
  // Moves every loop but a sequence on by the lag of the scene time behind the runtime's clock,
  // once it passes 1/30 s; the first call only takes a sample.
  static void tick_loop_clock(RuntimeCore& rt);
  // Moving and drifting loops steer their node's offset towards the loop's share of the node's
  // size at this frame's time.
  static void step_loop_offsets(RuntimeCore& rt);

  // --- Element flights and the node paint order.
  // Whether the node, or one of its ancestors, moves: the hover holds while it does.
  static bool moves_with_ancestors(const RuntimeCore& rt, std::uint32_t node);
};

}  // namespace kivra::runtime
