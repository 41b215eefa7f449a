#include "kivra/text/families.hpp"

namespace kivra::text::families {

namespace {

struct Chosen {
  std::uint64_t epoch = 0;
  std::optional<Pair> pair;
};

Chosen& thread_chosen() {
  thread_local Chosen chosen;
  return chosen;
}

}  // namespace

void choose_families(std::string primary, std::string secondary) {
  Chosen& state = thread_chosen();
  Pair pair{std::move(primary), std::move(secondary)};
  if (state.pair == pair) return;
  state.pair = std::move(pair);
  ++state.epoch;
}

std::uint64_t epoch() { return thread_chosen().epoch; }
std::optional<Pair> chosen() { return thread_chosen().pair; }

}  // namespace kivra::text::families
