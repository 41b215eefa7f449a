#include "tavrin/entry.hpp"

#include <cstdio>

namespace tavrin {
int main(int, char**) {
  std::puts("tavrin");
  return 0;
}
}  // namespace tavrin
