#include "calendar/native.hpp"

#include <cctype>

#include "base/log.hpp"
#include "base/process.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"

namespace tavrin::calendar::native {

namespace {

constexpr std::string_view kTarget = "tavrin::calendar::native";

}  // namespace

bool openable_link(std::string_view link) {
  // Only web links: any other scheme (javascript:, smb:, ssh:, an app's own) hands a text that
  // anyone who can send an invitation wrote to whatever program claims that scheme.
  const auto colon = link.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = base::unicode::ascii_lower(link.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  if (!link.substr(colon + 1).starts_with("//")) return false;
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
