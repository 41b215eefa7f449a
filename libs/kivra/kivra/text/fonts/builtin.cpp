#include "kivra/text/fonts/builtin.hpp"

extern "C" {
extern const std::byte kivra_inter_regular[], kivra_inter_regular_end[];
extern const std::byte kivra_inter_medium[], kivra_inter_medium_end[];
extern const std::byte kivra_inter_semibold[], kivra_inter_semibold_end[];
extern const std::byte kivra_dejavu_mono_book[], kivra_dejavu_mono_book_end[];
extern const std::byte kivra_dejavu_mono_bold[], kivra_dejavu_mono_bold_end[];
}

namespace kivra::text::fonts {

std::array<std::span<const std::byte>, 3> builtin_fonts() {
  return {std::span<const std::byte>(kivra_inter_regular, kivra_inter_regular_end),
          std::span<const std::byte>(kivra_inter_medium, kivra_inter_medium_end),
          std::span<const std::byte>(kivra_inter_semibold, kivra_inter_semibold_end)};
}

std::array<std::span<const std::byte>, 2> builtin_mono_fonts() {
  return {std::span<const std::byte>(kivra_dejavu_mono_book, kivra_dejavu_mono_book_end),
          std::span<const std::byte>(kivra_dejavu_mono_bold, kivra_dejavu_mono_bold_end)};
}

}  // namespace kivra::text::fonts
