#pragma once

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

// The steps of the runtime's requests/ room, over the runtime they are handed.
struct RequestSteps {
  // Serves what a handler turn asked of its window in one fixed order (window_requests.hpp);
  // window_requests::serve is its name for the callers outside the room.
  static void serve(RuntimeCore& rt, el::tx::Tx& tx);
  // --- Window requests as serving left them (taken by the host, the harness and tooling).
  // Turns an answer into its action.
  static void queue_clipboard_answer(RuntimeCore& rt, clipboard::Answer answer);
  // The element registry's picks: answers every pick request of `tx`, and those an earlier
  // answer asked for, with the element under each point; picks that the answers ask for wait for
  // the next time picks are served.
  static void serve_picks(RuntimeCore& rt, el::tx::Tx& tx);
  // The topmost element under the request's point that it may pick, inside its scope.
  static std::optional<el::pick::Picked> pick_at(const RuntimeCore& rt, const el::pick::PickRequest& request);

  // --- The kept listing (elements_kept.cpp). `listed_facts` holds, by arena position, what the
  // listing reads of each node's element, noted by the first full listing after a commit or sweep
  // (a commit that nobody lists pays nothing for it); `listing_keep` the last
  // listing and the stamp of what it was made from, so that a window unchanged since answers a
  // listing that shares it. Commits, frame steps, paints, input and the scene's and store's
  // changes move the stamp; code that edits the tables the listing reads outside those calls
  // `mark_listing_stale`. Nothing listed inside a frame step is kept (`ListingHold`).
  // Delivers the file-dialog answers waiting on the action queue, in queue order, each to its
  // callback in a fresh transaction; a callback's own dialog that answers at once is served in a
  // later pass of the same call, up to 64 passes.
  static void deliver_file_dialog_answers(RuntimeCore& rt);
};

}  // namespace kivra::runtime
