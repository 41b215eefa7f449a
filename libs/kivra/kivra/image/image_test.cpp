#include "kivra/image/image.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "kivra/image/app_icon.hpp"
#include "kivra/image/image_fixtures_test.hpp"
#include "support/error_text.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivra::image {
namespace {

std::vector<std::uint8_t> image_bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

Straight straight_or_fail(const std::expected<Straight, Error>& result) {
  if (!result) ADD_FAILURE() << result.error().message();
  return result.value_or(Straight{});
}

// A decoder that holds every job until released, counting them.
struct HeldDecoder {
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;
  std::atomic<int> calls{0};

  Decoder decoder() {
    return [this](const ImageSource& source) {
      ++calls;
      std::unique_lock guard(lock);
      changed.wait(guard, [&] { return released; });
      return decode_source(source);
    };
  }
  void release() {
    {
      const std::lock_guard guard(lock);
      released = true;
    }
    changed.notify_all();
  }
};

TEST(ImageCache, TheSameBytesShareOneDecodeWhileAHandleLivesAndDecodeAgainAfter) {
  HeldDecoder held;
  std::atomic<int> reported{0};
  ImageCache cache([&] { ++reported; }, held.decoder());
  const std::string png = fixtures::png(2, 2, fixtures::gradient(2, 2));
  std::optional<Image> first = cache.load(image_bytes_of(png));
  std::optional<Image> second = cache.load(image_bytes_of(png));
  EXPECT_TRUE(first->shares(*second));
  EXPECT_FALSE(first->is_ready());
  EXPECT_EQ(first->pixels()->size(), (std::pair<std::uint32_t, std::uint32_t>{0, 0})) << "empty while pending";
  EXPECT_EQ(first->pixels(), second->pixels()) << "one decode, one image";
  held.release();
  EXPECT_EQ(second->wait(), (std::pair<std::uint32_t, std::uint32_t>{2, 2}));
  EXPECT_TRUE(first->is_ready());
  EXPECT_EQ(first->pixels()->size(), (std::pair<std::uint32_t, std::uint32_t>{2, 2}));
  EXPECT_EQ(first->pixels()->frame().decoded, first->decoded()) << "the pixels hold the decoded chain";
  EXPECT_EQ(held.calls, 1);

  // The same bytes as raw pixels are another image.
  const Image raw = cache.request_rgba8(2, 2, image_bytes_of(png.substr(0, 16)));
  EXPECT_FALSE(raw.shares(*first));

  // Once a decode is reported, its worker holds the image no more: dropping the handles kills it.
  ASSERT_TRUE(support::eventually([&] { return reported >= 2; }));
  first.reset();
  second.reset();
  EXPECT_EQ(cache.entries(), 2U);  // the dead entry stays until a miss sweeps it
  const Image again = cache.load(image_bytes_of(png));
  EXPECT_TRUE(again.wait().has_value());
  // The raw pixels' decode may still be starting on another worker.
  (void)raw.wait();
  EXPECT_EQ(held.calls, 3);
  const Image other = cache.load(image_bytes_of(fixtures::png(1, 1, {1, 2, 3, 4})));
  EXPECT_EQ(cache.entries(), 3U);
}

TEST(ImageCache, ADecoderThatThrowsFailsItsJobAndTheWorkerDecodesTheNext) {
  std::atomic<int> finished{0};
  bool thrown = false;
  ImageCache cache([&] { ++finished; }, [&](const ImageSource& source) -> std::expected<Decoded, Error> {
    if (!std::exchange(thrown, true)) throw std::runtime_error("bad table");
    return decode_source(source);
  });
  const Image broken = cache.request_rgba8(1, 1, {1, 2, 3, 255});
  EXPECT_EQ(support::as_text(broken.wait()), std::unexpected(std::string("image decoder panicked: bad table")));
  EXPECT_EQ(broken.error(), "image decoder panicked: bad table");
  EXPECT_EQ(broken.pixels()->size(), (std::pair<std::uint32_t, std::uint32_t>{0, 0})) << "empty after a failure";
  const Image next = cache.request_rgba8(1, 1, {9, 9, 9, 255});
  EXPECT_TRUE(next.wait().has_value());
  EXPECT_EQ(next.error(), std::nullopt);
}

TEST(ImageMips, LevelsHalveDownToOnePixelAndLevelZeroIsPremultipliedInLinearLight) {
  const struct {
    const char* name;
    std::uint32_t width, height;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> levels;
  } cases[] = {
      {"one pixel", 1, 1, {{1, 1}}},
      {"odd width", 3, 2, {{3, 2}, {1, 1}}},
      {"square", 8, 8, {{8, 8}, {4, 4}, {2, 2}, {1, 1}}},
      {"a row", 5, 1, {{5, 1}, {2, 1}, {1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = build_mips(c.width, c.height, fixtures::gradient(c.width, c.height));
    ASSERT_TRUE(decoded) << decoded.error().message();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> levels;
    for (const Mip& m : decoded->mips) levels.emplace_back(m.width, m.height);
    EXPECT_EQ(levels, c.levels);
    // Opaque input is level 0 unchanged.
    EXPECT_EQ(decoded->mips[0].bytes, fixtures::gradient(c.width, c.height));
  }
  // Transparent pixels lose their colour; half-covered ones darken in linear light, not in bytes.
  const auto mixed = build_mips(2, 1, std::vector<std::uint8_t>{200, 100, 50, 0, 255, 255, 255, 128});
  ASSERT_TRUE(mixed);
  const std::vector<std::uint8_t> expected0{0, 0, 0, 0, srgb_encode(128.0F / 255.0F), srgb_encode(128.0F / 255.0F),
                                            srgb_encode(128.0F / 255.0F), 128};
  EXPECT_EQ(mixed->mips[0].bytes, expected0);
  EXPECT_EQ(expected0[0 + 4], 188);
  // The 1 × 1 level averages the covered pixel with the empty one: a quarter of white, alpha 64.
  EXPECT_EQ(mixed->mips[1].bytes, (std::vector<std::uint8_t>{srgb_encode(0.25098F), srgb_encode(0.25098F),
                                                             srgb_encode(0.25098F), 64}));
}

// A handed-over buffer and a borrowed one give the same chain, opaque or not, and every opaque
// 2 × 2 block of a level averages its four pixels in linear light.
TEST(ImageMips, AHandedOverBufferGivesTheChainABorrowedOneGives) {
  const auto pixels = [](std::uint32_t w, std::uint32_t h, int translucent_at) {
    std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < out.size(); ++i) {
      seed = seed * 1103515245U + 12345U;
      out[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(seed >> 16U);
    }
    if (translucent_at >= 0) out[static_cast<std::size_t>(translucent_at) * 4 + 3] = 90;
    return out;
  };
  const struct {
    const char* name;
    std::uint32_t width, height;
    int translucent_at;
  } cases[] = {{"opaque, even sides", 8, 8, -1}, {"opaque, odd sides", 7, 5, -1}, {"one translucent pixel", 8, 8, 9},
               {"translucent, odd sides", 5, 3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> straight = pixels(c.width, c.height, c.translucent_at);
    const auto borrowed = build_mips(c.width, c.height, std::span<const std::uint8_t>(straight));
    const auto handed = build_mips(c.width, c.height, std::vector<std::uint8_t>(straight));
    ASSERT_TRUE(borrowed && handed);
    ASSERT_EQ(borrowed->mips.size(), handed->mips.size());
    for (std::size_t l = 0; l < borrowed->mips.size(); ++l) EXPECT_EQ(borrowed->mips[l].bytes, handed->mips[l].bytes) << "level " << l;
  }
  const std::vector<std::uint8_t> opaque = pixels(4, 4, -1);
  const auto chain = build_mips(4, 4, std::vector<std::uint8_t>(opaque));
  ASSERT_TRUE(chain);
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 2; ++x) {
      for (std::uint32_t ch = 0; ch < 3; ++ch) {
        float sum = 0.0F;
        for (std::uint32_t dy = 0; dy < 2; ++dy) {
          for (std::uint32_t dx = 0; dx < 2; ++dx) sum += srgb_decode(opaque[((2 * y + dy) * 4 + 2 * x + dx) * 4 + ch]);
        }
        EXPECT_EQ(chain->mips[1].bytes[(y * 2 + x) * 4 + ch], srgb_encode(sum / 4.0F)) << x << "," << y << " channel " << ch;
      }
      EXPECT_EQ(chain->mips[1].bytes[(y * 2 + x) * 4 + 3], 255);
    }
  }
}

TEST(ImageMips, TheSrgbEncodingGivesTheNearestByteForEveryByte) {
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(srgb_encode(srgb_decode(static_cast<std::uint8_t>(i))), i);
  }
  EXPECT_EQ(srgb_encode(-1.0F), 0);
  EXPECT_EQ(srgb_encode(2.0F), 255);
}

TEST(ImageMips, BadSizesAndLengthsAreRefused) {
  const struct {
    const char* name;
    std::uint32_t width, height;
    std::size_t length;
  } cases[] = {
      {"too wide", 8193, 1, 8193 * 4}, {"no width", 0, 1, 0}, {"a byte short", 2, 2, 15}, {"a byte over", 2, 2, 17}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_mips(c.width, c.height, std::vector<std::uint8_t>(c.length)).error().message(),
              "RGBA image dimensions or byte length are invalid");
  }
  ImageCache cache([] {});
  EXPECT_EQ(cache.request_rgba8(8193, 1, std::vector<std::uint8_t>(8193 * 4)).wait().error().message(),
            "RGBA image dimensions or byte length are invalid");
}

TEST(ImageDecode, JpegOrientationTurnsThePictureAndOversizedHeadersFailFirst) {
  const Straight upright = straight_or_fail(decode_raster(fixtures::jpeg(40, 20, 1)));
  EXPECT_EQ(upright.width, 40U);
  const Straight turned = straight_or_fail(decode_raster(fixtures::jpeg(40, 20, 6)));
  ASSERT_EQ(turned.width, 20U);
  ASSERT_EQ(turned.height, 40U);
  // The source's bright right edge is at the bottom after a quarter turn clockwise.
  EXPECT_LT(turned.rgba[0], 30);
  EXPECT_GT(turned.rgba[(std::size_t{39} * 20) * 4], 220);
  const Straight no_exif = straight_or_fail(decode_raster(fixtures::jpeg(40, 20, 0)));
  EXPECT_EQ(no_exif.width, 40U);

  const auto huge = decode_raster(fixtures::png_header_only(9000, 10));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "image of 9000 × 10 pixels exceeds the image limits");
  EXPECT_FALSE(decode_raster("GIF89a....").has_value());
  EXPECT_TRUE(decode_raster(fixtures::jpeg(40, 20, 1).substr(0, 200)).error().message().starts_with("JPEG: "));
}

TEST(ImageDecode, ExifOrientationsMapEveryPixel) {
  // A 2 × 1 picture: pixel values 1 (left) and 2 (right).
  const Straight source{2, 1, {1, 0, 0, 255, 2, 0, 0, 255}};
  const struct {
    std::uint16_t orientation;
    std::uint32_t width;
    std::vector<std::uint8_t> reds;
  } cases[] = {{1, 2, {1, 2}}, {2, 2, {2, 1}}, {3, 2, {2, 1}}, {4, 2, {1, 2}},
               {5, 1, {1, 2}}, {6, 1, {1, 2}}, {7, 1, {2, 1}}, {8, 1, {2, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    const Straight out = apply_orientation(source, c.orientation);
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ((std::vector<std::uint8_t>{out.rgba[0], out.rgba[4]}), c.reds);
  }
}

TEST(ImageDecode, SvgIsSniffedAndDrawnAtTwiceItsNaturalSizeAndReachesNoFile) {
  EXPECT_TRUE(sniff_svg("  \n<svg/>"));
  EXPECT_TRUE(sniff_svg("\xEF\xBB\xBF<svg/>"));
  EXPECT_TRUE(sniff_svg("\x1F\x8B..."));
  EXPECT_FALSE(sniff_svg("\x89PNG"));
  EXPECT_FALSE(sniff_svg("   "));

  ImageCache cache([] {});
  const std::string small = R"(   <svg xmlns="http://www.w3.org/2000/svg" width="10" height="5"><rect width="10" height="5" fill="#f00"/></svg>)";
  const Image drawn = cache.load(image_bytes_of(small));
  EXPECT_EQ(drawn.wait(), (std::pair<std::uint32_t, std::uint32_t>{20, 10}));
  const Mip& level = drawn.decoded()->mips[0];
  EXPECT_EQ((std::vector<std::uint8_t>(level.bytes.begin(), level.bytes.begin() + 4)),
            (std::vector<std::uint8_t>{255, 0, 0, 255}));

  const std::string wide = R"(<svg xmlns="http://www.w3.org/2000/svg" width="5000" height="100"/>)";
  EXPECT_EQ(straight_or_fail(rasterise_svg(wide, 0)).width, 4096U);
  EXPECT_EQ(straight_or_fail(rasterise_svg(small, 100)).width, 100U);

  support::TempDir dir;
  const std::string picture = fixtures::png(4, 4, fixtures::gradient(4, 4));
  std::ofstream(dir / "secret.png", std::ios::binary) << picture;
  const std::string linked = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="4" height="4"><image width="4" height="4" xlink:href="file://)" +
                             (dir / "secret.png").string() + R"("/></svg>)";
  const Straight without = straight_or_fail(rasterise_svg(linked, 0));
  ASSERT_EQ(without.width, 8U);
  for (std::size_t i = 3; i < without.rgba.size(); i += 4) ASSERT_EQ(without.rgba[i], 0) << i;

  EXPECT_TRUE(rasterise_svg("<svg", 0).error().message().starts_with("SVG: "));
  EXPECT_EQ(rasterise_svg(std::string(33 * 1024 * 1024, ' '), 0).error().message(), "SVG is too large");
}

TEST(ImageDecode, IcnsTakesItsLargestPngWithinTheLimit) {
  const std::string small = fixtures::png(16, 16, fixtures::gradient(16, 16));
  const std::string middle = fixtures::png(512, 512, fixtures::gradient(512, 512));
  const std::string large = fixtures::png(1024, 1024, fixtures::gradient(1024, 1024));
  ImageCache cache([] {});
  EXPECT_EQ(cache.load(image_bytes_of(fixtures::icns({small, large, middle}))).wait(),
            (std::pair<std::uint32_t, std::uint32_t>{1024, 1024}));
  // An entry announcing 10,000 pixels is passed over, leaving none.
  std::string too_large = small;
  too_large[16 + 2] = static_cast<char>(10000 >> 8);
  too_large[16 + 3] = static_cast<char>(10000 & 0xFF);
  const std::string invalid = "invalid ICNS container or no supported PNG representation";
  EXPECT_EQ(decode_icns(fixtures::icns({too_large})).error().message(), invalid);
  std::string wrong_length = fixtures::icns({small});
  wrong_length.push_back('x');
  EXPECT_EQ(decode_icns(wrong_length).error().message(), invalid);
  EXPECT_EQ(decode_icns("icns").error().message(), invalid);
}

TEST(ImageDecode, FileUrlsBecomePathsAndOtherUrlsAreRefused) {
  const std::string web = ": only web fetches URLs; on native fetch the bytes and call ImageCache::load";
  const struct {
    const char* url;
    std::expected<std::string, std::string> path;
  } cases[] = {
      {"file:///tmp/a%20b.png", "/tmp/a b.png"},
      {"FILE:///tmp/x", "/tmp/x"},
      {"file://localhost/tmp/x.png", "/tmp/x.png"},
      {"file:/tmp/x.png", "/tmp/x.png"},
      {"C:x", "C:x"},
      {"/plain/path.png", "/plain/path.png"},
      {"https://example.com/a.png", std::unexpected("https://example.com/a.png" + web)},
      {"file:", std::unexpected("file:" + web)},
      {"file://host/x", std::unexpected("file://host/x" + web)},
      {"file:///bad%zz", std::unexpected(std::string("file:///bad%zz: not a valid file URL"))},
      {"file:///bad%FF", std::unexpected(std::string("file:///bad%FF: not a valid file URL"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(support::as_text(path_from_url(c.url)), c.path);
  }
}

TEST(ImageDecode, FilesAndFileUrlsDecodeAndTheirFailuresNameThePath) {
  support::TempDir dir;
  std::ofstream(dir / "a b.png", std::ios::binary) << fixtures::png(3, 3, fixtures::gradient(3, 3));
  std::ofstream(dir / "icon.SVG", std::ios::binary) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="2"/>)";
  ImageCache cache([] {});
  const std::string url = "file://" + dir.path().string() + "/a%20b.png";
  EXPECT_EQ(cache.request(encoded_key(image_bytes_of(url)), source::FileUrl{url, 0}).wait(),
            (std::pair<std::uint32_t, std::uint32_t>{3, 3}));
  EXPECT_EQ(decode_source(source::File{(dir / "icon.SVG").string(), 32})->mips[0].width, 32U);
  const std::string missing = (dir / "missing.png").string();
  EXPECT_EQ(decode_source(source::File{missing, 0}).error().message(), missing + ": No such file or directory");
}

TEST(ImageAppIcon, TheThemeIconIsDrawnAt256AndScaledAndBadSizesFail) {
  support::TempDir dir;
  const auto apps = dir.path() / "icons/hicolor/512x512/apps";
  std::filesystem::create_directories(apps);
  std::ofstream(apps / "tavrin-test.png", std::ios::binary) << fixtures::png(512, 512, fixtures::gradient(512, 512));
  std::ofstream(dir / "tavrin-test.desktop") << "[Desktop Entry]\nName=Test\nIcon=tavrin-test\n";
  const support::ScopedEnv data("XDG_DATA_DIRS", dir.path().string());
  const support::ScopedEnv home("HOME", dir.path().string());
  const auto icon = app_icon_rgba((dir / "tavrin-test.desktop").string(), 64);
  ASSERT_TRUE(icon) << icon.error().message();
  EXPECT_EQ(icon->width, 64U);
  EXPECT_EQ(icon->rgba.size(), 64U * 64U * 4U);
  EXPECT_EQ(app_icon_rgba((dir / "tavrin-test.desktop").string(), 300)->width, 300U);
  for (const std::uint32_t size : {0U, 1025U}) {
    EXPECT_EQ(app_icon_rgba((dir / "tavrin-test.desktop").string(), size).error().message(),
              "app icon size must be between 1 and 1024 pixels");
  }
  EXPECT_EQ(app_icon_rgba("/x/\xFF", 64).error().message(), "app icon path is not UTF-8");
  EXPECT_EQ(app_icon_rgba((dir / "plain.txt").string(), 64).error().message(), "the icon theme returned no icon");
}

TEST(ImageAppIcon, ResamplingAveragesCoveredPixelsOnly) {
  // Half transparent black, half opaque white, to one pixel: white at half cover, no grey fringe.
  const Straight two{2, 1, {0, 0, 0, 0, 255, 255, 255, 255}};
  const Straight one = resample(two, 1, 1);
  EXPECT_EQ(one.rgba, (std::vector<std::uint8_t>{255, 255, 255, 128}));
}

}  // namespace
}  // namespace kivra::image
