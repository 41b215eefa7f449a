#pragma once
// What handlers ask of their window, carried out after each handler turn in one fixed order:
// closing, URLs, the clipboard, pop-up menus, file dialogs, text settings, focus release, the
// title and the caret style. The requests are taken out of the transaction as they are served,
// so a transaction is served once.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivra::el::tx {
class Tx;
struct UrlRequest;
}  // namespace kivra::el::tx

namespace kivra::runtime {
class RuntimeCore;
}

namespace kivra::runtime::window_requests {

// The window's title as handlers asked for it. The host shows the text when `changed` is set and
// clears the flag.
struct Title {
  std::optional<std::string> text;
  bool changed = false;
  // Replaces the title and marks it changed, unless it already reads `text`.
  void set(std::string text);
  // Gives a title without text its first one, without marking it changed.
  void start(std::string text);
};

// Serves every request of `tx` against `runtime`.
void serve(RuntimeCore& runtime, el::tx::Tx& tx);

}  // namespace kivra::runtime::window_requests

namespace kivra::open_url {
// Why the platform did not open a web address, as its display text.
struct OpenUrlError {
  std::string text;
  // The text is no link.
  static OpenUrlError invalid() { return {"not a valid link"}; }
  // The link could not be handed to an application, for `reason`.
  static OpenUrlError failed(std::string_view reason) { return {"couldn't open the link: " + std::string(reason)}; }
};
// The opener of a runtime that no host gave one: it opens nothing and says so. The window hosts
// install the platform's (`kivra/platform/open_url.hpp`).
std::optional<OpenUrlError> no_opener(std::string_view url);
}  // namespace kivra::open_url
