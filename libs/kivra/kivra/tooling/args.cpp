#include "kivra/tooling/args.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace kivra::tooling::args {

namespace {

std::mutex rest_mutex;
std::vector<std::string> rest_cell;  // under rest_mutex

std::unexpected<Exit> malformed(std::string text) { return std::unexpected(Exit{2, "error: " + std::move(text)}); }

template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(value)) return std::nullopt;
  }
  return value;
}

std::optional<PixelSize> pixel_size(std::string_view text) {
  const auto x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto w = number<std::uint32_t>(text.substr(0, x));
  auto h = number<std::uint32_t>(text.substr(x + 1));
  if (!w || !h || *w == 0 || *h == 0) return std::nullopt;
  return PixelSize{*w, *h};
}

struct Flag {
  std::string_view name;
  bool Args::*field;
};
constexpr Flag flags[] = {
    {"--snap", &Args::snap},           {"--tree", &Args::tree},
    {"--native", &Args::native},       {"--list-scenes", &Args::list_scenes},
    {"--first-pixels", &Args::first_pixels}, {"--list-windows", &Args::list_windows},
    {"--desktop", &Args::desktop},     {"--playground", &Args::playground},
};

// Reads the value of option `name` into `args`; an error text when it does not fit.
std::optional<std::string> take_value(Args& args, std::string_view name, const std::string& value) {
  auto bad = [&] { return std::string("invalid value '") + value + "' for '" + std::string(name) + "'"; };
  if (name == "--frames") {
    auto n = number<std::uint32_t>(value);
    if (!n) return bad();
    args.frames = *n;
  } else if (name == "--duration" || name == "--at") {
    auto n = number<double>(value);
    if (!n || *n < 0) return bad();
    (name == "--duration" ? args.duration : args.at) = *n;
  } else if (name == "--scale") {
    auto n = number<float>(value);
    if (!n || *n <= 0) return bad();
    args.scale = *n;
  } else if (name == "--size") {
    auto s = pixel_size(value);
    if (!s) return bad() + " (expected WIDTHxHEIGHT in pixels)";
    args.size = *s;
  } else if (name == "--script") {
    args.script = value;
  } else if (name == "--trace") {
    args.trace = value;
  } else if (name == "--out") {
    args.out = value;
  } else if (name == "--video") {
    args.video = value;
  } else if (name == "--strip") {
    args.strip = value;
  } else if (name == "--window") {
    args.window = value;
  } else if (name == "--scene") {
    args.scene = value;
  } else if (name == "--theme") {
    args.theme = value;
  } else if (name == "--variant") {
    args.variant = value;
  } else if (name == "--scroll-bars") {
    args.scroll_bars = value;
  } else {
    return std::string("unexpected argument '") + std::string(name) + "' found";
  }
  return std::nullopt;
}

constexpr std::string_view valued[] = {"--frames", "--duration", "--at",   "--scale",   "--size",
                                       "--script", "--trace",    "--out",  "--video",   "--strip",
                                       "--window", "--scene",    "--theme", "--variant", "--scroll-bars"};

bool takes_value(std::string_view name) {
  for (auto v : valued) {
    if (v == name) return true;
  }
  return false;
}

}  // namespace

std::string usage() {
  return "Kivra tooling options:\n"
         "  --list-windows        print the app's window keys\n"
         "  --window KEY          the window to start with\n"
         "  --scene NAME          the scene to start on\n"
         "  --playground          open the playground\n"
         "  --variant NAME        the scene's variant\n"
         "  --size WxH            the window's size in pixels\n"
         "  --scale FACTOR        pixels per point (default 2 for headless runs)\n"
         "  --theme NAME          the theme\n"
         "  --scroll-bars STYLE   the scroll-bar style\n"
         "  --snap                render one frame headless\n"
         "  --tree                print the element tree\n"
         "  --frames N            dump N frames\n"
         "  --duration SECONDS    run for this long\n"
         "  --at SECONDS          the time of the snapshot\n"
         "  --script PATH         an event script\n"
         "  --trace PATH          write an interaction trace\n"
         "  --out DIR             where frames go\n"
         "  --video PATH          record a video\n"
         "  --strip SPEC          cut a strip of tiles\n"
         "  --list-scenes         print the scenes\n"
         "  --first-pixels        report the first drawn pixels\n"
         "  --desktop             run every window on a virtual desktop\n"
         "  --native              with --frames or --out: use a real window\n"
         "  -h, --help            print this help\n";
}

std::expected<Args, Exit> Args::parse(int argc, const char* const* argv) {
  std::vector<std::string> list;
  for (int i = 1; i < argc; ++i) list.emplace_back(argv[i]);
  return parse_from(list);
}

std::expected<Args, Exit> Args::parse_from(std::span<const std::string> list) {
  Args args;
  bool options_ended = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string& arg = list[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-' || arg == "-") {
      args.rest.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") return std::unexpected(Exit{0, usage()});
    std::string_view name = arg;
    std::optional<std::string> inline_value;
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      inline_value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    }
    bool matched = false;
    for (const auto& flag : flags) {
      if (flag.name != name) continue;
      if (inline_value) return malformed("unexpected value '" + *inline_value + "' for '" + std::string(name) + "'");
      args.*flag.field = true;
      matched = true;
    }
    if (matched) continue;
    if (!takes_value(name)) return malformed("unexpected argument '" + std::string(name) + "' found");
    std::string value;
    if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < list.size()) {
      value = list[++i];
    } else {
      return malformed("a value is required for '" + std::string(name) + "' but none was supplied");
    }
    if (auto problem = take_value(args, name, value)) return malformed(*problem);
  }
  {
    std::lock_guard lock(rest_mutex);
    rest_cell = args.rest;
  }
  return args;
}

std::vector<std::string> rest() {
  std::lock_guard lock(rest_mutex);
  return rest_cell;
}

void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(2);
}

}  // namespace kivra::tooling::args
