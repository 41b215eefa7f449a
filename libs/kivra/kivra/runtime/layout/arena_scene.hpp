#pragma once
// The committed node arena as the layout pass reads it: the flattened tree's elements give each
// node's text, anchor, fitted image and scale, and the runtime's per-node vectors hold the slots
// and layout fields the pass fills in.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kivra/runtime/layout/layout_scene.hpp"

namespace kivra::runtime {

class RuntimeCore;
namespace records {
struct Layout;
struct VirtualRows;
}  // namespace records

// How the layout pass fits an element's image or aspect into its box; none for one it leaves as
// laid out.
std::optional<layout_pass::FitSpec> fit_of(const el::El& element);

// What the layout pass asks of each node's element, read from the elements once: the pass walks
// the nodes several times, and an element is large enough that each walk would read it again.
// The runtime keeps them from commit to commit, so that the runs a commit takes over whole in
// their places keep theirs without a read.
struct ArenaSceneFacts {
  struct Facts {
    const el::text_spec::TextSpec* text = nullptr;
    const el::Anchor* anchor = nullptr;
    std::optional<layout_pass::FitSpec> fit;
  };
  std::vector<Facts> facts;
  std::vector<std::uint32_t> parents;
  // The nodes with a text, an anchor and a fitted image, found with the facts; the lists of the
  // read before, while the next read takes the kept runs' entries from them.
  std::vector<std::uint32_t> texts;
  std::vector<std::uint32_t> anchored;
  std::vector<std::uint32_t> fitted;
  std::vector<std::uint32_t> last_texts;
  std::vector<std::uint32_t> last_anchored;
  std::vector<std::uint32_t> last_fitted;
  std::vector<std::pair<std::size_t, std::size_t>> kept;  // the kept runs of a read, [from, to)
  // The arena generation of the committed list whose tree the facts describe; none while a commit
  // reads them, until it ends. The commit that read them last.
  std::uint64_t generation = ~0ULL;
  std::uint64_t read_commit = ~0ULL;
};

class ArenaScene final : public layout_pass::LayoutScene {
 public:
  // What the layout pass writes through the scene: the runtime's facts cache, its layout fields
  // and its virtual lists, as the commit's steps hand them out (CommitSteps::scene_writes).
  struct Writes {
    ArenaSceneFacts& facts;
    records::Layout& layout;
    records::VirtualRows& virtual_rows;
  };
  explicit ArenaScene(RuntimeCore& core);

  std::size_t node_count() const override;
  std::optional<std::uint32_t> parent(std::uint32_t node) const override;
  kivra_layout::store::SlotId slot(std::uint32_t node) const override;
  std::string_view name(std::uint32_t node) const override;
  const el::text_spec::TextSpec* text(std::uint32_t node) const override;
  const el::Anchor* anchor(std::uint32_t node) const override;
  const layout_pass::FitSpec* fitted(std::uint32_t node) const override;
  float node_scale(std::uint32_t node) const override;
  bool animated(std::uint32_t node) const override;
  layout_pass::NodeLayout& layout(std::uint32_t node) override;
  void lay_out_text(std::uint32_t node, float width) override;
  layout_pass::Rect shown(std::uint32_t node, float area_width, float area_height) override;
  Marked marked() override;
  Arrays arrays() override;
  bool may_abandon() const override;

  // The runtime's virtual lists, whose rows the build mounted.
  std::size_t list_count() const override;
  layout_pass::ListWindow list(std::size_t index) override;
  bool record_row_heights() override;

 private:
  using Facts = ArenaSceneFacts::Facts;
  ArenaScene(RuntimeCore& core, Writes writes);
  RuntimeCore& core_;
  Writes writes_;
  // The runtime's facts, read for the tree being laid out.
  std::vector<Facts>& facts_;
  std::vector<std::uint32_t>& parents_;
  std::vector<std::uint32_t>& texts_;
  std::vector<std::uint32_t>& anchored_;
  std::vector<std::uint32_t>& fitted_;
};

}  // namespace kivra::runtime
