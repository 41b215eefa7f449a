#include "kivra/el/drop.hpp"

namespace kivra::el::drop {

std::pair<Paths, Paths> DropSpec::split(const Paths& paths) const {
  std::pair<Paths, Paths> out;
  for (const auto& path : paths) {
    const bool accepted = on_drop_files && (!accept || (*accept)(path));
    (accepted ? out.first : out.second).push_back(path);
  }
  return out;
}

}  // namespace kivra::el::drop
