#pragma once
// The focus model's free rules: what a node's focus spec and role say about groups, the text
// inputs' focus sync, and the small geometric and list rules that input routing shares.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kivra/growth/grow_track.hpp"
#include "kivra/runtime/nodes/types.hpp"

namespace kivra::el {
struct El;
struct InputSpec;
}
namespace kivra::states {
class States;
}

namespace kivra::runtime::focus {

// The nearest ancestor of `node` (the node itself excluded) that is a focus group.
std::optional<std::uint32_t> focus_group_of(const std::vector<types::Node>& nodes, std::uint32_t node);
// The element bits of `Node::flags` for a node committed from `element` (with `has_parent` clear).
std::uint32_t node_flags(const el::El& element);
// Whether the node's role lets arrow keys move inside it: "list", "tree", "grid", "menu" or
// "listbox".
bool arrow_role(std::string_view role);
// Brings one text input's edit model in line with its element and the focus: its line mode, a
// secure request (never turned off again) and the focused flag. Answers whether the secure or
// the focused flag changed.
bool sync_input_focus(const el::InputSpec& input, bool single_line, states::States& states, bool focused);

}  // namespace kivra::runtime::focus

namespace kivra::runtime::help {
// Rectangles as left, top, right, bottom.
using Rect4 = std::array<float, 4>;
// The parts of `a` that `b` does not cover: the bands above and below, then the pieces to the
// left and to the right, each only when it has area.
std::vector<Rect4> subtract(const Rect4& a, const Rect4& b);
// The same parts appended to `out`, which keeps its capacity from one call to the next.
void subtract_into(const Rect4& a, const Rect4& b, std::vector<Rect4>& out);
}  // namespace kivra::runtime::help

namespace kivra::runtime::motion {

// A scroll offset that follows a growing or folding row, until its growth track settles.
struct FoldHold {
  std::string container;             // the key of the scroll container it adjusts
  std::optional<std::string> track;  // the growth track it follows; none for no named track
  std::string anchor;                // the row it keeps in place
  float offset = 0.0F;
};
using TrackNames = std::unordered_map<types::NodeId, std::string, kivra_motion::props::NodeIdHash>;
// The growth tracks by node; fold release reads their fold share, shown height and target.
using FoldTracks = std::unordered_map<types::NodeId, growth::GrowTrack, kivra_motion::props::NodeIdHash>;
using ScrollStates = std::unordered_map<types::NodeId, types::ScrollState, kivra_motion::props::NodeIdHash>;
// Releases the holds whose track has nearly finished folding while their container sits at its
// end; the holds that stay keep their order.
void release_fold_holds(std::vector<FoldHold>& holds, const TrackNames& names, const FoldTracks& tracks,
                        const types::PathIds& ids, const ScrollStates& scrolls);
// The same with the tracks looked up by node: none where a node has no track.
using TrackOf = std::function<const growth::GrowTrack*(types::NodeId)>;
void release_fold_holds(std::vector<FoldHold>& holds, const TrackNames& names, const TrackOf& track_of,
                        const types::PathIds& ids, const ScrollStates& scrolls);

}  // namespace kivra::runtime::motion
