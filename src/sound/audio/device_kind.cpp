#include "audio/device_kind.hpp"

namespace tavrin::audio {

using device::fourcc;

InputKind classify_input(const device::Device& device) {
  const auto uid = device.unique_id();
  if (!uid) return InputKind::other;
  const auto transport = device.transport_type();
  if (!transport) return InputKind::other;
  switch (*transport) {
    case fourcc("blue"):
    case fourcc("blea"): return InputKind::bluetooth;
    case fourcc("bltn"): {
      if (uid->find("HeadphoneInput") != std::string::npos) return InputKind::other;
      const auto source = device.input_data_source();
      if (source && (*source == fourcc("emic") || *source == fourcc("line"))) return InputKind::other;
      return InputKind::builtin_microphone;
    }
    case fourcc("ccwd"):
    case fourcc("ccwl"): return InputKind::continuity_capture;
    case fourcc("grup"):
    case fourcc("fgrp"):
    case fourcc("virt"): return InputKind::aggregate_or_virtual;
    default: return InputKind::other;
  }
}

}  // namespace tavrin::audio
