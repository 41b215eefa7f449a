#pragma once

#include "kivra/runtime/basis.hpp"

namespace kivra::runtime::records {

// Virtual lists: their windows, the rows they mount and the remount shortcut.
struct VirtualRows {
  // Virtual lists by list path, in the order they were first mounted.
  std::vector<std::pair<std::string, el::virtual_list::VirtualList>> virtual_lists;

  // The visible rows last announced to each list, by list path.
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> announced_windows;

  std::uint32_t build_pass = 0;
  bool rows_uncovered = false;  // the last commit's heights ask for another pass
  // Repeated row keys of this pass, for the key-diagnostics sink after the view's own.
  std::vector<std::string> row_key_messages;

  // What the remount reuses from turn to turn: each retained node's position in the new tree and
  // the chain of a list's ancestors.
  struct RemountScratch {
    std::vector<std::uint32_t> moved_to;
    std::vector<std::uint32_t> chain;
    std::vector<RemountKeptRow> kept_run;
  } remount_scratch;
  RemountOutcome last_remount = RemountOutcome::NeedsFullBuild;  // what the last rebuild's remount gave
  bool windows_turn = false;                                     // this rebuild only follows a scroll past a list's window
  std::uint64_t remounts = 0;
  // The undo of a remount whose rows' heights ask for another pass: the retained tree the splice
  // moved out of, and what its commit replaces before the heights are known, kept until they
  // hold. Then the node list goes back as it was and the view builds the turn instead.
  struct RemountUndo {
    BuiltTree retained;  // the rows that left their windows, and the husks of the moved elements
    std::vector<kivra_layout::store::SlotId> slots;
    bool first_or_forced = false;
    bool fresh_commit = false;
    bool pending = false;
  } remount_undo;

  // "{list path}/{row key}" of mounted rows that left their window in this pass.
  std::unordered_set<std::string> departed_rows;
  std::uint64_t rows_built = 0;  // rows built from row sources, over the window's life
};

}  // namespace kivra::runtime::records
