#include "kivra/text/secret_string.hpp"

#include <cstring>

namespace kivra::detail {

// explicit_bzero is not removed by the optimiser as a store before a free may be.
void wipe(void* data, std::size_t size) {
  if (size != 0) explicit_bzero(data, size);
}

}  // namespace kivra::detail
