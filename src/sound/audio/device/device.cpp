#include "audio/device/device.hpp"

namespace tavrin::audio::device {

std::string_view format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::i8: return "i8";
    case SampleFormat::i16: return "i16";
    case SampleFormat::i24: return "i24";
    case SampleFormat::i32: return "i32";
    case SampleFormat::u8: return "u8";
    case SampleFormat::u16: return "u16";
    case SampleFormat::u32: return "u32";
    case SampleFormat::f32: return "f32";
    case SampleFormat::f64: return "f64";
  }
  return "unknown";
}

std::size_t sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::i8:
    case SampleFormat::u8: return 1;
    case SampleFormat::i16:
    case SampleFormat::u16: return 2;
    case SampleFormat::i24: return 3;
    case SampleFormat::i32:
    case SampleFormat::u32:
    case SampleFormat::f32: return 4;
    case SampleFormat::f64: return 8;
  }
  return 1;
}

}  // namespace tavrin::audio::device
