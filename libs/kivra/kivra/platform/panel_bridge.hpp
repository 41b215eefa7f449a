#pragma once
// The panel bridge's records on X11. A panel is the window library's own window here, so nothing
// is forwarded and no view is ever lost; the registries stay, so that a window's source and a
// view's pointer state can be found, and the hit test answers by the input-region rule. Main
// thread only: the registries are the thread's own.

#include <cstdint>
#include <memory>
#include <optional>

#include "kivra/platform/panel_input.hpp"

namespace kivra::platform::x11::panel_bridge {

struct Source {
  unsigned long view = 0;
  unsigned long panel = 0;
  bool adopted = false;  // a desktop window, not an overlay
};

// Held by its panel; dropping it takes the window's source and the view's pointer state out.
class Bridge {
 public:
  Bridge(bool has_pointer, unsigned long view, unsigned long window)
      : has_pointer_(has_pointer), view_(view), window_(window) {}
  Bridge(Bridge&& other) noexcept;
  Bridge& operator=(Bridge&&) = delete;
  ~Bridge();

 private:
  bool has_pointer_ = false;
  unsigned long view_ = 0;
  unsigned long window_ = 0;  // 0 once moved from
};

// Records the window's source and, for an overlay, the view's pointer state; always succeeds.
std::optional<Bridge> install(unsigned long window, unsigned long panel, unsigned long view,
                              std::shared_ptr<PointerState> pointer, bool adopted);

std::optional<Source> source(unsigned long window);
// Whether a point of the view (points from its top-left) takes the click: while a press is
// captured or the input is `All` it does, in `Regions` inside a region, otherwise it falls through
// to the window below. A view without a pointer state takes every click.
bool hit_test(unsigned long view, float x, float y);
// The lost-view repair: X11 never takes a panel's contents out of it, so there is nothing to
// reattach.
bool reattach(unsigned long panel);
std::uint64_t repairs();

}  // namespace kivra::platform::x11::panel_bridge
