#include "capture_run/helper_run.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "base/json_tree.hpp"
#include "base/json_value.hpp"
#include "marvex_capture/helper.hpp"

namespace capture_run {

namespace {

using base::json::Value;
namespace helper = marvex_capture::helper;

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

int print(const Value& value) {
  std::printf("%s\n", base::json::to_text(value, base::json::Style::compact, base::json::KeyOrder::sorted).c_str());
  return 0;
}

int failed(const std::string& message) {
  std::fprintf(stderr, "capture-run: %s\n", message.c_str());
  return 1;
}

int usage() {
  std::fputs("usage: capture-run helper permissions\n"
             "       capture-run helper probe MOVIE\n"
             "       capture-run helper frames MOVIE (--every MS | --at MS,MS...) [--max-edge N]\n",
             stderr);
  return 2;
}

const char* status_name(marvex_capture::permissions::Status status) {
  switch (status) {
    case marvex_capture::permissions::Status::Granted: return "granted";
    case marvex_capture::permissions::Status::Denied: return "denied";
    case marvex_capture::permissions::Status::NotDetermined: break;
  }
  return "not-determined";
}

const char* permission_name(marvex_capture::permissions::Permission permission) {
  using marvex_capture::permissions::Permission;
  switch (permission) {
    case Permission::ScreenRecording: return "screen-recording";
    case Permission::Microphone: return "microphone";
    case Permission::InputMonitoring: return "input-monitoring";
    case Permission::Accessibility: return "accessibility";
    case Permission::Camera: return "camera";
    case Permission::SpeechRecognition: break;
  }
  return "speech-recognition";
}

// The sampling and size options of `frames`, after the movie.
std::optional<std::pair<helper::FrameSampling, std::uint32_t>> frame_options(const std::vector<std::string>& args) {
  std::optional<helper::FrameSampling> sampling;
  std::uint32_t max_edge = 0;
  for (std::size_t i = 2; i + 1 < args.size(); i += 2) {
    const std::string_view option = args[i], value = args[i + 1];
    if (option == "--every") {
      const auto step = number(value);
      if (!step) return std::nullopt;
      sampling = helper::Every{*step};
    } else if (option == "--at") {
      helper::At at;
      for (std::size_t start = 0; start <= value.size();) {
        const std::size_t comma = std::min(value.find(',', start), value.size());
        const auto t = number(value.substr(start, comma - start));
        if (!t) return std::nullopt;
        at.times_ms.push_back(*t);
        start = comma + 1;
      }
      sampling = std::move(at);
    } else if (option == "--max-edge") {
      const auto edge = number(value);
      if (!edge || *edge > UINT32_MAX) return std::nullopt;
      max_edge = static_cast<std::uint32_t>(*edge);
    } else {
      return std::nullopt;
    }
  }
  if (!sampling || args.size() % 2 != 0) return std::nullopt;
  return std::pair{std::move(*sampling), max_edge};
}

}  // namespace

int run_helper(const std::vector<std::string>& args) {
  const std::string_view command = args.empty() ? "" : args[0];
  if (command == "permissions" && args.size() == 1) {
    const auto answer = helper::permissions();
    if (!answer) return failed(answer.error().message());
    Value out = Value::object();
    for (const auto& [permission, status] : *answer) out[permission_name(permission)] = status_name(status);
    return print(out);
  }
  if (command == "probe" && args.size() == 2) {
    const auto probe = helper::probe(args[1]);
    if (!probe) return failed(probe.error().message());
    Value out = Value::object();
    out["durationMs"] = probe->duration_ms;
    out["width"] = probe->width;
    out["height"] = probe->height;
    out["fps"] = probe->fps;
    out["audioTracks"] = probe->audio_tracks;
    return print(out);
  }
  if (command == "frames" && args.size() >= 2) {
    const auto options = frame_options(args);
    if (!options) return usage();
    const auto frames = helper::frames(args[1], options->first, options->second);
    if (!frames) return failed(frames.error().message());
    Value out = Value::array();
    for (const auto& frame : *frames) {
      Value item = Value::object();
      item["t"] = frame.t;
      item["width"] = frame.width;
      item["height"] = frame.height;
      item["bytes"] = frame.rgba.size();
      out.push_back(std::move(item));
    }
    return print(out);
  }
  return usage();
}

}  // namespace capture_run
