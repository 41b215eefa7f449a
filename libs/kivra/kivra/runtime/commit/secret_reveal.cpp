// The commit's watch for secret text that becomes visible: a password input the user revealed, or
// a concealable text shown in full. A commit that reveals one compares every node afresh instead
// of passing over runs it found unchanged, so no part of what is drawn keeps the concealed form.

#include <algorithm>

#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/commit/steps.hpp"

namespace kivra::runtime {
namespace {

// Whether the element shows a secret concealed (`concealed`) or in full (`!concealed`).
bool secret_in_state(const el::El& e, bool concealed) {
  if (e.input_record && e.input_record->editor && e.input_record->editor->secure()) {
    return e.input_record->editor->revealed() != concealed;
  }
  return e.text_part && e.text_part->concealed && e.text_part->reveal != concealed;
}

}  // namespace

bool CommitSteps::secret_revealed(RuntimeCore& rt, const std::vector<types::Node>& old) {
  std::vector<types::NodeId>& hidden = rt.commit_.concealed_scratch;
  hidden.clear();
  const std::vector<std::uint8_t>& moved_old = rt.commit_.apply_scratch.moved_old;
  // A moved element is the old one itself, so it shows its secret as it did. The moved runs are
  // passed over whole, in old order.
  std::vector<std::pair<std::size_t, std::size_t>>& runs = rt.commit_.apply_scratch.clear_pairs;
  runs.clear();
  for (const memo_reuse::ReusedSpan& span : rt.commit_.retained_tree.reused) {
    if (span.moved && span.count > 0) runs.emplace_back(span.old_start, span.old_start + span.count);
  }
  if (!std::ranges::is_sorted(runs)) std::ranges::sort(runs);
  const std::size_t count = std::min(old.size(), rt.commit_.spare_tree.nodes.size());
  const auto scan = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < std::min(to, count); ++k) {
      if (k < moved_old.size() && moved_old[k] != 0) continue;
      if (secret_in_state(rt.commit_.spare_tree.nodes[k].element(), true)) hidden.push_back(old[k].id);
    }
  };
  std::size_t cursor = 0;
  for (const auto& [from, to] : runs) {
    scan(cursor, from);
    cursor = std::max(cursor, to);
  }
  scan(cursor, count);
  runs.clear();
  if (hidden.empty()) return false;
  std::ranges::sort(hidden);
  for (std::size_t i = 0; i < rt.arena_.nodes.size() && i < rt.commit_.retained_tree.nodes.size(); ++i) {
    if (std::ranges::binary_search(hidden, rt.arena_.nodes[i].id) &&
        secret_in_state(rt.commit_.retained_tree.nodes[i].element(), false)) {
      return true;
    }
  }
  return false;
}

}  // namespace kivra::runtime
