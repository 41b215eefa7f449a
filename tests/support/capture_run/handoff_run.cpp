#include "capture_run/handoff_run.hpp"

#include <cstdio>
#include <string>

#include "marvex_capture/handoff.hpp"
#include "platform/x11_clipboard.hpp"

namespace capture_run {
namespace {

// Reads the selection where a target application would, at each paste.
class PrintingClipboard final : public marvex_capture::handoff::Clipboard {
 public:
  base::Result<void> paste() override {
    auto reader = BASE_TRY(::platform::x11::Clipboard::open());
    const auto content = BASE_TRY(reader->read_targets({{"image/png", 64 << 20}, {"UTF8_STRING", 1 << 20}}));
    for (const auto& target : content.targets) {
      if (target.name == "image/png") {
        std::printf("paste png: %zu bytes\n", target.data.size());
        return {};
      }
    }
    for (const auto& target : content.targets) {
      std::string shown;
      for (const auto c : target.data) shown += c == '\n' ? std::string("\\n") : std::string(1, static_cast<char>(c));
      std::printf("paste text: %s\n", shown.c_str());
      return {};
    }
    std::printf("paste nothing\n");
    return {};
  }
};

}  // namespace

int run_handoff(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  base::Result<void> done;
  if (args[0] == "copy") {
    done = marvex_capture::handoff::copy_bundle_to_clipboard(args[1]);
  } else if (args[0] == "paste") {
    PrintingClipboard clipboard;
    done = marvex_capture::handoff::paste_bundle_with(args[1], clipboard);
  } else if (args[0] == "open") {
    done = marvex_capture::handoff::open_path(args[1]);
  } else {
    return 2;
  }
  std::fflush(stdout);
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().alternate().c_str());
    return 1;
  }
  return 0;
}

}  // namespace capture_run
