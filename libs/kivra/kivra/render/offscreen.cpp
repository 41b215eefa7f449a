#include "kivra/render/offscreen.hpp"

#include <fcntl.h>
#include <png.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/panic.hpp"
#include "kivra/render/readback.hpp"

namespace kivra::render {

Offscreen Offscreen::with_format(const gpu::vk::Device& device, std::uint32_t width, std::uint32_t height,
                                 gpu::TextureFormat format) {
  Offscreen out;
  out.width = width;
  out.height = height;
  // Wide formats (16-bit and 32-bit floats) copy more than four bytes a pixel: a buffer sized for
  // four would be overrun by the copy.
  if (const auto block = gpu::block_info(format)) out.bytes_per_pixel = block->bytes;
  out.padded_row_bytes = width == 0 ? 0 : readback::padded_bytes_per_row(width, out.bytes_per_pixel);
  gpu::TextureDescriptor texture;
  texture.label = "offscreen";
  texture.size = {width, height, 1};
  texture.format = format;
  texture.usage = gpu::usage::RENDER_ATTACHMENT | gpu::usage::COPY_SRC | gpu::usage::COPY_DST;
  out.texture = device.create_texture(texture);
  out.view = out.texture.create_view();
  gpu::BufferDescriptor buffer;
  buffer.label = "readback";
  buffer.size = std::uint64_t{out.padded_row_bytes} * height;
  buffer.usage = gpu::buffer_usage::MAP_READ | gpu::buffer_usage::COPY_DST;
  out.readback = device.create_buffer(buffer);
  return out;
}

void Offscreen::copy(gpu::vk::CommandEncoder& encoder) const { copy_to(encoder, readback); }

void Offscreen::copy_to(gpu::vk::CommandEncoder& encoder, const gpu::vk::Buffer& buffer) const {
  gpu::TexelCopyBufferLayout layout;
  layout.bytes_per_row = padded_row_bytes;
  layout.rows_per_image = height;
  encoder.copy_texture_to_buffer(texture, 0, {}, buffer, layout, {width, height, 1});
}

std::vector<std::uint8_t> Offscreen::read(const gpu::vk::Device& device) const {
  auto result = std::make_shared<std::atomic<int>>(0);  // 0 waiting, 1 mapped, 2 failed
  readback.map_async(gpu::MapMode::Read, [result](bool ok) { result->store(ok ? 1 : 2); });
  if (device.poll(true) == gpu::vk::PollStatus::Timeout) base::fatal("poll");
  readback::mapped_or_stop(result->load() == 1);
  const auto range = readback.mapped_range(0, readback.size());
  if (range.size() < std::size_t{padded_row_bytes} * height) base::fatal("mapped range");
  auto pixels = unpad({reinterpret_cast<const std::uint8_t*>(range.data()), range.size()}, width, height,
                      padded_row_bytes, bytes_per_pixel);
  readback.unmap();
  return pixels;
}

std::vector<std::uint8_t> unpad(std::span<const std::uint8_t> padded, std::uint32_t width, std::uint32_t height,
                                std::uint32_t padded_row_bytes, std::uint32_t bytes_per_pixel) {
  const std::size_t row = std::size_t{width} * bytes_per_pixel;
  std::vector<std::uint8_t> out(row * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::memcpy(out.data() + row * y, padded.data() + std::size_t{padded_row_bytes} * y, row);
  }
  return out;
}

namespace {

struct PngWriteTarget {
  std::FILE* file = nullptr;
  int error = 0;
};

void png_write_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* target = static_cast<PngWriteTarget*>(png_get_io_ptr(png));
  if (target->error == 0 && std::fwrite(data, 1, length, target->file) != length) target->error = errno == 0 ? EIO : errno;
}

void png_flush_bytes(png_structp png) {
  auto* target = static_cast<PngWriteTarget*>(png_get_io_ptr(png));
  if (target->error == 0 && std::fflush(target->file) != 0) target->error = errno == 0 ? EIO : errno;
}

[[noreturn]] void png_fail(png_structp png, png_const_charp /*message*/) { png_longjmp(png, 1); }
void png_warn(png_structp, png_const_charp) {}

void png_append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  try {
    out->append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    // The jump leaves outside the handler, so no exception is in flight when it crosses libpng.
    out = nullptr;
  }
  if (out == nullptr) png_error(png, "could not grow the PNG buffer");
}
void png_no_flush(png_structp) {}

// 8-bit RGBA rows through `write` with an sRGB chunk; whether libpng got to the end. `unfiltered`
// skips libpng's per-row filter search. Everything between setjmp and the jump back is C data.
bool encode_rgba(png_rw_ptr write, png_flush_ptr flush, void* io, std::uint32_t width, std::uint32_t height,
                 const std::uint8_t* rgba, bool unfiltered, bool rgb = false) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &png_fail, &png_warn);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) {
    rows[y] = const_cast<png_bytep>(rgba + std::size_t{width} * (rgb ? 3 : 4) * y);  // libpng only reads rows
  }
  volatile bool encoded = false;  // set after setjmp, read after a longjmp
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_write_fn(png, io, write, flush);
    png_set_IHDR(png, info, width, height, 8, rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (unfiltered) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    encoded = true;
  }
  png_destroy_write_struct(&png, &info);
  return encoded;
}

}  // namespace

std::optional<std::string> encode_png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  std::size_t length = 0;
  if (width == 0 || height == 0 || __builtin_mul_overflow(std::size_t{width}, std::size_t{height}, &length) ||
      __builtin_mul_overflow(length, std::size_t{4}, &length) || length != rgba.size()) {
    return std::nullopt;
  }
  std::string out;
  if (!encode_rgba(&png_append_bytes, &png_no_flush, &out, width, height, rgba.data(), false)) return std::nullopt;
  return out;
}

base::file::Result<void> write_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                   std::span<const std::uint8_t> rgba) {
  using base::file::Error;
  using base::file::ErrorKind;
  if (rgba.size() < std::size_t{width} * height * 4) {
    return std::unexpected(Error(ErrorKind::io, "could not encode " + path.string(),
                                 std::make_error_code(std::errc::invalid_argument)));
  }
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(Error(ErrorKind::io, "could not create " + path.parent_path().string(), error));
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wbe"), &std::fclose);
  if (!file) return std::unexpected(Error::platform("could not create " + path.string(), errno));
  // 8 KiB of buffering between libpng's small writes and the file.
  std::setvbuf(file.get(), nullptr, _IOFBF, 8192);
  PngWriteTarget target{file.get(), 0};
  // Rows unfiltered: libpng's default tries every filter on every row, which doubles the time
  // of a frame dump, and flat interface pictures come out smaller without filters anyway.
  const bool encoded = encode_rgba(&png_write_bytes, &png_flush_bytes, &target, width, height, rgba.data(), true);
  if (target.error != 0) return std::unexpected(Error::platform("could not write " + path.string(), target.error));
  if (!encoded) {
    return std::unexpected(Error(ErrorKind::io, "could not encode " + path.string(),
                                 std::make_error_code(std::errc::invalid_argument)));
  }
  if (std::fclose(file.release()) != 0) return std::unexpected(Error::platform("could not write " + path.string(), errno));
  return {};
}

base::file::Result<void> write_png_rgb(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                       std::span<const std::uint8_t> rgb) {
  using base::file::Error;
  using base::file::ErrorKind;
  const auto invalid = [&path] {
    return std::unexpected(Error(ErrorKind::io, "could not encode " + path.string(), std::make_error_code(std::errc::invalid_argument)));
  };
  if (width == 0 || height == 0 || rgb.size() < std::size_t{width} * height * 3) return invalid();
  // A link planted at the path is refused, never followed.
  auto opened = base::file::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (!opened) return std::unexpected(opened.error());
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(::fdopen(opened->get(), "wb"), &std::fclose);
  if (!file) return std::unexpected(Error::platform("could not create " + path.string(), errno));
  (void)opened->release();  // the stream owns it now
  PngWriteTarget target{file.get(), 0};
  const bool encoded = encode_rgba(&png_write_bytes, &png_flush_bytes, &target, width, height, rgb.data(), true, true);
  if (target.error != 0) return std::unexpected(Error::platform("could not write " + path.string(), target.error));
  if (!encoded) return invalid();
  if (std::fclose(file.release()) != 0) return std::unexpected(Error::platform("could not write " + path.string(), errno));
  return {};
}

std::optional<std::vector<std::uint8_t>> read_png(const std::filesystem::path& path, std::uint32_t width,
                                                  std::uint32_t height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  if (image.width != width || image.height != height) {
    png_image_free(&image);
    return std::nullopt;
  }
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return std::nullopt;
  return pixels;
}

}  // namespace kivra::render
