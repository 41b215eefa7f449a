#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/memo/memo.hpp"
#include "kivra/runtime/commit/memo_flatten.hpp"

namespace kivra::runtime::memo_reuse {
namespace {

using el::El;

// A recorded element and the copy a memo hands back of it, as the memo makes it: a copy from its
// bytes that holds the record, moved into the view's list, where `change` finds it.
struct HandedBack {
  std::shared_ptr<memo::Shared> shared = std::make_shared<memo::Shared>();
  std::shared_ptr<memo::Built> built = std::make_shared<memo::Built>();
  std::vector<El> list;

  HandedBack(const std::function<void(El&)>& shape, const std::function<void(El&)>& change) {
    shared->children.push_back(el::group().key("x").h(10));
    El recorded = el::group().key("row7").row().h(24).bg({0.5F, 0.5F, 0.5F, 1});
    if (shape) shape(recorded);
    recorded.memo_shared = Rc<memo::Shared>(Rc<memo::Shared>(), shared.get());
    built->record = true;
    built->element = std::make_shared<const El>(recorded);
    El out(*built->element, el::CopyAsBytes{});
    out.memo_built = built;
    list.push_back(std::move(out));
    if (change) change(list.front());
  }
  const El& now() const { return list.front(); }
  const El& recorded() const { return *built->element; }
};

// A handed-back row equals its record unless the view changed a member that flattening reads,
// whichever road answers: the byte compare for an untouched copy, the member compare for a copy
// whose compared bytes differ (a changed member, a boxed style, or only a padding byte). Each
// case changes one member: the ones left out of the byte compare (the texts, the accessible
// part's box, the rare part, the memo record), the ones beside the padding it leaves out, and the
// owning ones it reads as bytes.
TEST(SameElement, AHandedBackRowEqualsItsRecordUnlessAMemberFlatteningReadsChanged) {
  struct Case {
    const char* what;
    std::function<void(El&)> change;
    bool same;
    std::function<void(El&)> shape = {};  // of the recorded element
  };
  const Case cases[] = {
      {"nothing", {}, true},
      {"a key of the same length", [](El& e) { e.key_text = "row8"; }, false},
      {"a longer key", [](El& e) { e.key_text = "row7 and more, on the heap"; }, false},
      {"no key", [](El& e) { e.key_text.reset(); }, false},
      {"a label", [](El& e) { e.label_text = "Row"; }, false},
      {"a changed label", [](El& e) { e.label_text = "Rox"; }, false, [](El& e) { e.label_text = "Row"; }},
      {"an equal label on the heap", {}, true, [](El& e) { e.label_text = std::string(40, 'l'); }},
      {"a fixed name", [](El& e) { e.static_name = "name"; }, false},
      {"a child of its own", [](El& e) { e.kids.push_back(el::group()); }, false},
      {"the style", [](El& e) { e.style.set_width(kivra_layout::style::Length::points(3)); }, false},
      {"the same style, boxed",
       [](El& e) { e.style = kivra_layout::style::CompactStyle::boxing(e.style.to_style()); }, true},
      {"the rotation", [](El& e) { e.visual.rotation = 0.5F; }, false},
      {"a visual flag", [](El& e) { e.visual.snap_exempt = true; }, false},
      {"a cold visual part", [](El& e) { e.cold_mut().clip.children = true; }, false},
      {"the accessible level", [](El& e) { e.a11y.level = 2; }, false},
      {"the toggled state", [](El& e) { e.a11y.toggled = 1; }, false},
      {"an accessible text", [](El& e) { e.a11y.more().description = "d"; }, false},
      {"a changed accessible text", [](El& e) { e.a11y.more().description = "e"; }, false,
       [](El& e) { e.a11y.more().description = "d"; }},
      {"an equal accessible text", {}, true, [](El& e) { e.a11y.more().description = "d"; }},
      {"an input record", [](El& e) { e.input_record = el::InputRecord{}; }, false},
      {"another memo part", [](El& e) { e.memo_shared = std::make_shared<memo::Shared>(); }, false},
      {"another memo record", [](El& e) { e.memo_built = std::make_shared<memo::Built>(); }, true},
      {"a motion timing", [](El& e) { e.motion_timing = std::pair{0.3F, 0.8F}; }, false},
      {"a changed motion timing", [](El& e) { e.motion_timing->second = 0.9F; }, false,
       [](El& e) { e.motion_timing = std::pair{0.3F, 0.8F}; }},
      {"visual instant", [](El& e) { e.visual_instant = true; }, false},
      {"the motion bits", [](El& e) { e.motion_bits = 4; }, false},
      {"a live binding", [](El& e) { e.live_bindings.emplace_back(); }, false},
      {"the row estimate", [](El& e) { e.row_estimate = 20; }, false},
      {"the scroll axis", [](El& e) { e.scroll_axis = 0; }, false},
      {"a rare part", [](El& e) { e.rare_mut().edge_fade = 2; }, false},
      {"a changed rare part", [](El& e) { e.rare_mut().edge_fade = 3; }, false,
       [](El& e) { e.rare_mut().edge_fade = 2; }},
      {"an equal rare part", {}, true, [](El& e) { e.rare_mut().edge_fade = 2; }},
      {"the last flag", [](El& e) { e.last = true; }, false},
      {"the first flag", [](El& e) { e.first = true; }, false, [](El& e) { e.children_keys_exempt = true; }},
      // Flattening does not read these: a difference sends the compare down the members' road.
      {"needs measure", [](El& e) { e.needs_measure = true; }, true},
      {"a padding byte",
       [](El& e) {
         auto* byte = reinterpret_cast<unsigned char*>(&e.visual_instant) + 1;
         *byte = static_cast<unsigned char>(*byte + 1);
       },
       true},
  };
  for (const Case& c : cases) {
    const HandedBack h(c.shape, c.change);
    EXPECT_EQ(same_element(h.now(), h.recorded()), c.same) << c.what;
  }
  // An element is not compared with itself through its bytes, nor an element without a memo.
  const HandedBack h({}, {});
  EXPECT_TRUE(same_element(h.recorded(), h.recorded()));
  El plain = el::group();
  EXPECT_FALSE(same_element(plain, plain));
}

}  // namespace
}  // namespace kivra::runtime::memo_reuse
