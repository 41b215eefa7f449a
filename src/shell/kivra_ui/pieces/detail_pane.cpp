#include "kivra_ui/pieces/detail_pane.hpp"

#include <utility>

#include "kivra_layout/style/style.hpp"
#include "kivra_ui/pieces/layout.hpp"

namespace tavrin::kivra_ui::inline pieces {

namespace {

namespace el = kivra::el;
using kivra::el::El;

}  // namespace

El detail_header(El title, std::vector<El> meta, std::vector<El> actions) {
  El header = el::group()
                  .key("detail-header")
                  .row()
                  .gap(8)
                  .child(el::group()
                             .key("title")
                             .column()
                             .grow(1)
                             .shrink()
                             .gap(3)
                             .child(std::move(title))
                             .child(el::group().key("meta").row().gap(8).items_center().children(std::move(meta))))
                  .child(el::group().key("actions").row().gap(2).mt(-2).mr(-6).items_center().children(
                      std::move(actions)));
  header.style.set_align_items(kivra_layout::style::ItemAlign::Start);
  return header;
}

El detail_pane(const ViewContext& context, std::string key, El title, std::vector<El> meta, std::vector<El> actions,
               El body) {
  return el::group()
      .key(std::move(key))
      .column()
      .grow(1)
      .min_w(0)
      .gap(12)
      .padding(16)
      .child(detail_header(std::move(title), std::move(meta), std::move(actions)))
      .child(pieces::inset_area(context, "detail-scroll", std::move(body), false, 12, 12));
}

}  // namespace tavrin::kivra_ui::pieces
