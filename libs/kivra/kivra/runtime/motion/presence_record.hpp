#pragma once

#include "kivra/runtime/basis.hpp"

namespace kivra::runtime::records {

// Presence: who enters without animation, who loses motion state, and the leaving nodes kept while
// they play their exit.
struct Presence {
  bool unseen_presence = false;  // leaving nodes nobody can see go at once

  // Key paths whose elements lose their motion state in the next commit and enter as new.
  std::unordered_set<std::string> reset_keys;
  // Per new node, set when nobody could see it enter: it appears without animation. Decided only
  // when asked for, from the per-node visible flags of the last paint; the commit clears the request.
  std::vector<std::uint8_t> unseen_marks;
  bool unseen_presence_request = false;

  std::unordered_set<types::NodeId, kivra_motion::props::NodeIdHash> entered_now;

  // The elements of the nodes kept behind the new ones while they leave, by id, as they were
  // when they left: paint draws them through their exit. The commit renews the list and the
  // sweep drops the entries of nodes that went.
  std::vector<std::pair<types::NodeId, el::El>> leaving_elements;

  // --- Leaving texts. Beside `leaving_elements`, by id: the text a kept leaving node was last
  // laid out to, how it was cut and its text insets (left, top, right, bottom, points), so that
  // its text shows where and as it was through its exit. Renewed by each commit, dropped by the
  // sweep with the node.
  struct LeavingText {
    types::NodeId id;
    text::SharedLayout layout;
    std::optional<text_layout::Elision> elision;
    std::array<float, 4> insets{};
  };
  std::vector<LeavingText> leaving_texts;

  bool hide_unseen = false;  // the commit clears it at its end
};

}  // namespace kivra::runtime::records
