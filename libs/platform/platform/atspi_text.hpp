#pragma once
// The focused text element of another application, read through AT-SPI (the accessibility bus),
// and the elements under a screen point that a capture's clicks land on. Read-only. Every AT-SPI call runs on one worker thread of this layer, and each call here waits
// for it only a short while: a slow or absent bus gives none, never a long wait.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::atspi {

class FocusedText {
 public:
  virtual ~FocusedText() = default;
  // Character offsets; start == end (the caret) when nothing is selected.
  struct Selection {
    std::int64_t start = 0;
    std::int64_t end = 0;
  };
  virtual std::optional<Selection> selection() = 0;
  // The text of the characters [start, end).
  virtual std::optional<std::string> text(std::int64_t start, std::int64_t end) = 0;
};

// --- Browser pages ------------------------------------------------------------------------------

// One element of an application's accessibility tree as read: web documents ("document web")
// carry their address and are not descended into.
struct Node {
  bool web_area = false;
  std::optional<std::string> title;  // the accessible name
  std::optional<std::string> url;    // a web document's "DocURL" (or "URI")
  std::vector<Node> children;
};

// Each element on the way up from the keyboard focus (at most 64): whether it is a web
// document, and its address.
struct FocusLink {
  bool web_area = false;
  std::optional<std::string> url;
};

struct AppTree {
  std::vector<Node> windows;          // the active window first, then the others, each once
  std::vector<FocusLink> focus_path;  // from the focused element up
};

// The application's windows, each read breadth first to at most `max_elements` elements and
// `max_depth` levels, and the path up from its focused element; none when no accessibility bus
// answers or the application is not on it. Waits at most a few seconds in all.
std::optional<AppTree> application_tree(std::int32_t pid, std::size_t max_elements, std::size_t max_depth);

// The application's top-level children from index `start` on that answer within 0.25 s, in
// order, as their accessible names (empty when unnamed); the others are skipped.
std::vector<std::string> accessible_windows(std::int32_t pid, std::size_t start);

// The focused element with a Text interface in the application of process `pid`; none when no
// accessibility bus answers, the application is not on it, or nothing with text is focused.
std::unique_ptr<FocusedText> focused_text(std::int32_t pid);

// --- Elements under a point ---------------------------------------------------------------------

// One accessible element held for reads and released on the layer's worker. Each read is one job
// there, waited for at most 100 ms: a slow application, or a job already running, gives none.
class Element {
 public:
  struct Held;
  explicit Element(std::shared_ptr<Held> held) : held_(std::move(held)) {}

  // The application of process `pid` on the accessibility desktop, connecting to the bus first
  // (up to a second); none when no bus answers or the process is not on it.
  static std::shared_ptr<Element> application(std::int32_t pid);

  // The deepest element showing at the screen point, from this one down (an application looks
  // in its showing windows, the active one first); none when nothing of it is there.
  std::shared_ptr<Element> at_point(double x, double y) const;
  std::shared_ptr<Element> parent() const;
  // The top-level window holding this element: its ancestor just below the application.
  std::shared_ptr<Element> window() const;

  std::optional<std::int32_t> pid() const;
  std::optional<std::string> role_name() const;  // AT-SPI's own, "push button"
  std::optional<std::string> localized_role_name() const;
  std::optional<std::string> name() const;
  std::optional<std::string> description() const;
  // The Value interface's text or current value, else the Text interface's whole contents.
  std::optional<std::string> value() const;
  // One of its object attributes ("placeholder-text", "id").
  std::optional<std::string> attribute(std::string_view key) const;
  std::optional<std::string> accessible_id() const;
  // Its Document interface's "DocURL" (or "URI").
  std::optional<std::string> document_url() const;

 private:
  std::shared_ptr<Held> held_;
};

}  // namespace platform::atspi
