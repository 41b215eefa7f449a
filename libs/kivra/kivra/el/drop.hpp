#pragma once
// What an element does with files dragged onto it.

#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "kivra/el/handler_kinds.hpp"

namespace kivra::el::drop {

using Paths = std::vector<std::filesystem::path>;

struct DropSpec {
  handler_kinds::Files on_drop_files;
  Rc<const std::function<bool(const std::filesystem::path&)>> accept;
  handler_kinds::FlagTx on_drop_hover;
  handler_kinds::Files on_drop_rejected;
  handler_kinds::FlagTx on_drop_rejected_hover;
  handler_kinds::RectTx on_drop_move;  // local x, y and window x, y

  // (accepted, refused), each in the dragged order: nothing is accepted without an on-drop
  // handler, and everything is when no filter is set.
  std::pair<Paths, Paths> split(const Paths& paths) const;
};

}  // namespace kivra::el::drop
