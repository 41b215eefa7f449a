#include "calendar/native.hpp"

#include <cctype>

#include "base/log.hpp"
#include "base/process.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"

namespace tavrin::calendar::native {

namespace {

constexpr std::string_view kTarget = "tavrin::calendar::native";

bool ascii_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool openable_link(std::string_view link) {
  // RFC 3986: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ":".
  const auto colon = link.find(':');
  if (colon == std::string_view::npos || colon == 0 || !ascii_alpha(link[0])) return false;
  std::string scheme;
  for (const char c : link.substr(0, colon)) {
    if (!ascii_alpha(c) && !std::isdigit(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
    scheme.push_back(base::unicode::ascii_lower(c));
  }
  if (scheme == "file") return false;
  for (const char c : link) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

void open_meeting_link(std::string_view link) { open_meeting_link(link, {"xdg-open"}); }

void open_meeting_link(std::string_view link, const std::vector<std::string>& opener) {
  if (!openable_link(link)) {
    BASE_WARN(kTarget, "could not open the meeting link", {"error", "not a web or app link"});
    return;
  }
  std::vector<std::string> argv = opener;
  argv.emplace_back(link);
  auto child = base::process::start(argv);
  if (!child) {
    BASE_WARN(kTarget, "could not open the meeting link", {"error", child.error().alternate()});
    return;
  }
  // Nobody waits for the opener; a short thread reaps it so that it leaves no zombie behind.
  auto reaper = base::try_spawn("meeting-link", [child = std::move(*child)]() mutable { child.wait(); });
  if (reaper) reaper->detach();
}

}  // namespace tavrin::calendar::native
