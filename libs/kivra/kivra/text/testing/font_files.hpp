#pragma once
// The font files the text tests register by path, each with the Debian package that installs it,
// so that a missing file fails with a message naming what to install.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kivra::text::testing {

struct FontFile {
  const char* path;
  const char* package;
};

inline constexpr FontFile INTER_REGULAR{"/usr/share/fonts/opentype/inter/Inter-Regular.otf", "fonts-inter"};
inline constexpr FontFile NOTO_SANS{"/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", "fonts-noto-core"};
inline constexpr FontFile NOTO_HEBREW{"/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf", "fonts-noto-core"};
inline constexpr FontFile NOTO_MATH{"/usr/share/fonts/truetype/noto/NotoSansMath-Regular.ttf", "fonts-noto-core"};
inline constexpr FontFile NOTO_SYMBOLS{"/usr/share/fonts/truetype/noto/NotoSansSymbols-Regular.ttf", "fonts-noto-core"};
inline constexpr FontFile NOTO_SYMBOLS2{"/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf", "fonts-noto-core"};
inline constexpr FontFile NOTO_EMOJI{"/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf", "fonts-noto-color-emoji"};
inline constexpr FontFile NOTO_CJK{"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "fonts-noto-cjk"};
inline constexpr FontFile DEJAVU_SANS{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "fonts-dejavu-core"};
inline constexpr FontFile DEJAVU_MONO{"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "fonts-dejavu-core"};

// The file's path, after asserting that it is there.
inline std::string need(const FontFile& file) {
  EXPECT_TRUE(std::filesystem::exists(file.path))
      << file.path << " is missing: install the package " << file.package << " (scripts/setup)";
  return file.path;
}

}  // namespace kivra::text::testing
