#pragma once
// The shared, immutable row source of a virtual list whose rows are built on demand.

#include <cstdint>
#include <functional>
#include <string>

#include "kivra/el/states.hpp"

namespace kivra::el {
class El;
}

namespace kivra::el::virtual_rows {

struct RowSource {
  std::uint64_t count = 0;
  std::function<std::string(states::States&, std::uint64_t)> key;
  std::function<El(states::States&, std::uint64_t)> build;
};

}  // namespace kivra::el::virtual_rows
