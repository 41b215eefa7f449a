#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "marvex_capture/model.hpp"
#include "marvex_capture/publish.hpp"
#include "marvex_capture/render.hpp"
#include "support/pattern.hpp"
#include "support/temp_dir.hpp"

namespace marvex_capture::render::png_tests {
namespace {

std::uint32_t be32(const std::string& s, std::size_t at) {
  return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint8_t(s[at + 3]);
}

struct Decoded {
  std::uint32_t width = 0, height = 0;
  int colour_type = -1, bit_depth = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes with libpng; empty on any error.
std::optional<Decoded> decode(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  Decoded d;
  d.width = image.width, d.height = image.height;
  d.colour_type = bytes.size() > 25 ? std::uint8_t(bytes[25]) : -1;
  d.bit_depth = bytes.size() > 24 ? std::uint8_t(bytes[24]) : 0;
  image.format = PNG_FORMAT_RGBA;
  d.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, d.rgba.data(), 0, nullptr)) return std::nullopt;
  return d;
}

// The chunk names in order, and the filter byte of every row of the inflated image data.
struct Chunks {
  std::vector<std::string> names;
  std::vector<std::uint8_t> filters;
};
Chunks chunks_of(const std::string& png, std::uint32_t width, std::uint32_t height) {
  Chunks c;
  std::string idat;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const auto length = be32(png, at);
    c.names.push_back(png.substr(at + 4, 4));
    if (c.names.back() == "IDAT") idat += png.substr(at + 8, length);
    at += 12 + length;
  }
  const std::size_t stride = std::size_t(width) * 4 + 1;
  std::vector<std::uint8_t> raw(stride * height);
  uLongf size = raw.size();
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK) return c;
  for (std::uint32_t y = 0; y < height; ++y) c.filters.push_back(raw[y * stride]);
  return c;
}

RgbaFrame noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::mt19937 random(seed);
  RgbaFrame f;
  f.width = w, f.height = h;
  f.rgba.resize(std::size_t(w) * h * 4);
  for (auto& b : f.rgba) b = static_cast<std::uint8_t>(random());
  return f;
}

TEST(PngEncoding, RefusesFramesThatAreNotWhole) {
  struct Case {
    std::uint32_t w, h;
    std::size_t bytes;
    const char* message;
  };
  const Case cases[] = {{0, 10, 0, "PNG dimensions must be nonzero"},
                        {0, 10, 40, "PNG dimensions must be nonzero"},
                        {3, 0, 12, "PNG dimensions must be nonzero"},
                        {2, 2, 15, "Invalid RGBA buffer length"},
                        {2, 2, 17, "Invalid RGBA buffer length"},
                        {0x80000000u, 0x80000000u, 16, "Invalid RGBA buffer length"}};
  for (const auto& c : cases) {
    RgbaFrame f;
    f.width = c.w, f.height = c.h;
    f.rgba.resize(c.bytes);
    const auto png = encode_png(f);
    ASSERT_FALSE(png) << c.w << "x" << c.h;
    EXPECT_EQ(png.error().message(), c.message);
  }
}

TEST(PngEncoding, DecodesBackByteForByte) {
  RgbaFrame clear;
  clear.width = clear.height = 1;
  clear.rgba = {0, 0, 0, 0};
  std::vector<RgbaFrame> frames = {clear, noise(1, 1, 1), noise(7, 3, 2), noise(64, 33, 3), noise(300, 2, 4)};
  for (const auto& f : frames) {
    const auto png = encode_png(f);
    ASSERT_TRUE(png) << png.error().message();
    const auto d = decode(*png);
    ASSERT_TRUE(d) << f.width << "x" << f.height;
    EXPECT_EQ(d->width, f.width);
    EXPECT_EQ(d->height, f.height);
    EXPECT_EQ(d->colour_type, 6);
    EXPECT_EQ(d->bit_depth, 8);
    EXPECT_EQ(d->rgba, f.rgba) << f.width << "x" << f.height;
    const auto c = chunks_of(*png, f.width, f.height);
    EXPECT_EQ(c.names.front(), "IHDR");
    EXPECT_EQ(c.names.back(), "IEND");
    for (std::size_t i = 1; i + 1 < c.names.size(); ++i) EXPECT_EQ(c.names[i], "IDAT");
    // Every row uses the Sub filter; one pixel wide, libpng writes the same bytes as None.
    EXPECT_EQ(c.filters, std::vector<std::uint8_t>(f.height, f.width > 1 ? 1 : 0)) << f.width << "x" << f.height;
  }
}

TEST(PngEncoding, SavesPrivately) {
  support::TempDir dir;
  const auto path = dir / "frame.png";
  support::write_file(path, "old and longer than the new picture, readable by all");
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(save_png(noise(4, 4, 5), path));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  EXPECT_EQ(decode(support::read_file(path))->rgba, noise(4, 4, 5).rgba);
  const auto missing = save_png(noise(1, 1, 1), dir / "nowhere" / "x.png");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().alternate().find("nowhere"), std::string::npos);
}

// --- Bundle files ---

model::MarvexBundle minimal_record(std::size_t frames) {
  model::MarvexBundle b;
  b.id = "marvex-1-2";
  b.contact_sheet = "contact-sheet.png";
  for (std::size_t i = 0; i < frames; ++i) {
    model::Keyframe k;
    k.index = i + 1;
    k.file = "frames/frame-0" + std::to_string(i + 1) + ".png";
    b.keyframes.push_back(k);
  }
  return b;
}

std::vector<KeyframePair> pairs_of(const model::MarvexBundle& b) {
  std::vector<KeyframePair> out;
  for (std::size_t i = 0; i < b.keyframes.size(); ++i) out.emplace_back(b.keyframes[i], noise(8, 6, unsigned(i)));
  return out;
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(BundleFiles, WritesThePicturesThenPublishes) {
  support::TempDir dir;
  const auto folder = dir / "b.marvex";
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  const auto record = minimal_record(3);
  const auto pairs = pairs_of(record);
  ASSERT_TRUE(capture::write_bundle_files(folder, record, pairs, noise(20, 10, 9), "# Summary"));
  ASSERT_TRUE(capture::publish_manifest(folder, record));

  const auto manifest = support::read_file(folder / "marvex.json");
  ASSERT_FALSE(manifest.empty());
  EXPECT_EQ(manifest.back(), '}');
  const auto keys = support::find_all(manifest, R"re(\n  "([A-Za-z]+)":)re", 1);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "id", "createdAtMs", "durationMs", "target", "transcript",
                                            "strokes", "marks", "events", "keyframes", "contactSheet"}));

  EXPECT_EQ(mode_of(folder), 0700U);
  const auto published = std::filesystem::last_write_time(folder / "marvex.json");
  for (const auto& k : record.keyframes) {
    EXPECT_EQ(decode(support::read_file(folder / k.file))->rgba, pairs[k.index - 1].second.rgba) << k.file;
    EXPECT_EQ(mode_of(folder / k.file), 0600U);
    EXPECT_LE(std::filesystem::last_write_time(folder / k.file), published);
  }
  EXPECT_EQ(decode(support::read_file(folder / "contact-sheet.png"))->width, 20U);
  EXPECT_EQ(support::read_file(folder / "summary.md"), "# Summary");
  for (const char* name : {"contact-sheet.png", "summary.md", "marvex.json"}) {
    EXPECT_EQ(mode_of(folder / name), 0600U) << name;
    EXPECT_LE(std::filesystem::last_write_time(folder / name), published) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(folder / ".marvex.json.tmp"));
}

TEST(BundleFiles, StopsAtTheFirstFailure) {
  const auto record = minimal_record(3);
  const auto pairs = pairs_of(record);
  {
    // "frames" taken by a regular file: nothing else is written.
    support::TempDir dir;
    support::write_file(dir / "frames", "");
    const auto written = capture::write_bundle_files(dir.path(), record, pairs, noise(4, 4, 1), "s");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "could not create " + dir.path().string());
    EXPECT_FALSE(written.error().causes().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "contact-sheet.png"));
    EXPECT_FALSE(std::filesystem::exists(dir / "summary.md"));
    const auto prepared = capture::write_prepared_files(dir.path(), record, "png", {}, "s");
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message(), "could not create " + dir.path().string());
  }
  {
    // A worker that throws is reported as panicked, after every worker has finished: the slow
    // one's file is there when the call returns.
    support::TempDir dir;
    std::atomic<int> calls{0};
    const capture::PngSaver save = [&](const RgbaFrame& f, const std::filesystem::path& path) -> base::Result<void> {
      ++calls;
      if (f.rgba == pairs[0].second.rgba) throw std::runtime_error("encoder broke");
      if (f.rgba == pairs[2].second.rgba) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return save_png(f, path);
    };
    const auto written = capture::write_bundle_files_with(dir.path(), record, pairs, noise(4, 4, 1), "s", save);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "PNG encoding worker panicked");
    EXPECT_EQ(calls.load(), 4);
    EXPECT_TRUE(std::filesystem::exists(dir / record.keyframes[2].file));
    EXPECT_FALSE(std::filesystem::exists(dir / "summary.md"));
  }
  {
    // The prepared form writes in its order and stops at the first error.
    support::TempDir dir;
    const std::vector<capture::PreparedPng> frames = {
        {"frames/frame-01.png", "one"}, {"frames/missing/frame-02.png", "two"}, {"frames/frame-03.png", "three"}};
    const auto written = capture::write_prepared_files(dir.path(), record, "sheet", frames, "s");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message().find("frame-02.png"), std::string::npos);
    EXPECT_EQ(support::read_file(dir / "contact-sheet.png"), "sheet");
    EXPECT_EQ(support::read_file(dir / "frames/frame-01.png"), "one");
    EXPECT_EQ(mode_of(dir / "frames/frame-01.png"), 0600U);
    EXPECT_FALSE(std::filesystem::exists(dir / "frames/frame-03.png"));
    EXPECT_FALSE(std::filesystem::exists(dir / "summary.md"));
    EXPECT_EQ(mode_of(dir.path()), 0700U);
  }
}

}  // namespace
}  // namespace marvex_capture::render::png_tests
