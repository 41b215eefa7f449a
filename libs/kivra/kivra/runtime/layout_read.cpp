// Keyed lookups of the runtime's own arena.

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

std::optional<std::uint32_t> RuntimeCore::first_keyed(std::string_view query) const {
  if (keys.valid_for(nodes, arena_generation)) return keys.first(nodes, query);
  return key_index::scan_first(nodes, query);
}

}  // namespace kivra::runtime
