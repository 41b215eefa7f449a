#include "kivra/platform/open_url.hpp"

#include <unistd.h>

#include <cstdio>
#include <fmt/format.h>
#include <utility>

#include "base/process.hpp"
#include "base/thread.hpp"
#include "platform/opener.hpp"

namespace kivra::open_url {

namespace {

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// RFC 3986's unreserved, gen-delims and sub-delims characters.
bool uri_character(char c) {
  if (alpha(c) || digit(c)) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=").find(c) != std::string_view::npos;
}

}  // namespace

std::string escaped(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

bool is_link(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !alpha(text[0])) return false;
  for (const char c : text.substr(0, colon)) {
    if (!alpha(c) && !digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  for (std::size_t i = colon + 1; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size() || !hex(text[i + 1]) || !hex(text[i + 2])) return false;
      i += 2;
    } else if (!uri_character(text[i])) {
      return false;
    }
  }
  return true;
}

std::optional<OpenUrlError> open_reporting(std::string_view url, std::function<void(std::string)> report) {
  const std::string link = escaped(url);
  if (!is_link(link)) return OpenUrlError::invalid();
  const std::string program = ::platform::opener::program();
  if (::access(program.c_str(), X_OK) != 0) return OpenUrlError::failed("xdg-open unavailable");
  auto child = base::process::start({program, link});
  if (!child) return OpenUrlError::failed("xdg-open unavailable");
  // The opener hands the link on and ends; its status says whether any application took it.
  auto reaper = base::try_spawn("kivra-open-url", [child = std::move(*child), line = std::string(url),
                                                   report = std::move(report)]() mutable {
    if (child.wait() != 0 && report) {
      report(fmt::format("kivra: open_url({}): {}\n", line, OpenUrlError::failed("no app opened it").text));
    }
  });
  // Without a thread the opener still runs; only its status goes unread.
  if (reaper) reaper->detach();
  return std::nullopt;
}

std::optional<OpenUrlError> open(std::string_view url) {
  return open_reporting(url, [](std::string line) { std::fputs(line.c_str(), stderr); });
}

}  // namespace kivra::open_url
