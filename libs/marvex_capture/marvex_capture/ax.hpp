#pragma once
// What lies under the pointer, as the accessibility interface names it: the clipping that every
// label an agent reads goes through, and the prober that looks up clicks and strokes on a worker
// of its own while a capture runs, so that input handling never waits for a lookup.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "marvex_capture/model.hpp"
#include "marvex_capture/process_state.hpp"
#include "marvex_capture/window_log.hpp"

namespace marvex_capture::ax {

inline constexpr std::size_t kLabelLimit = 60;

// White-space runs become one space and the ends are trimmed; a text longer than `limit`
// characters keeps its first `limit` - 1, without trailing white space, and gets "…". Absent
// when nothing is left.
std::optional<std::string> clip(std::string_view text, std::size_t limit = kLabelLimit);

// A probed thing: an interaction event by its time, or an ink stroke by its start.
struct Target {
  enum class Kind : std::uint8_t { Event, Stroke };
  Kind kind = Kind::Event;
  std::uint64_t t = 0;
  friend auto operator<=>(const Target&, const Target&) = default;
};

struct Hit {
  std::string kind = "element";
  std::optional<std::string> label, identifier, document;
  // “Save” #save-button in Report.pdf
  std::optional<std::string> label_text() const;
  // button “Save” #save-button in Report.pdf
  std::optional<std::string> on_text() const;
};

using Lookup = std::function<std::optional<Hit>(double x, double y)>;
using Results = std::map<Target, Hit>;

class Prober {
 public:
  // Starts the detached worker "marvex-ax"; when it cannot start, probes are refused once the
  // queue is full and `finish` returns empty.
  static std::shared_ptr<Prober> start_with_capacity(Lookup lookup, std::size_t capacity);

  void begin();
  void probe(Target target, double x, double y);
  // Waits until every queued probe is handled, at most 400 ms, and takes the results.
  Results finish();

  struct Item {
    Target target;
    std::uint64_t generation = 0;
    double x = 0, y = 0;
  };

 private:
  struct Shared {
    std::atomic<std::uint64_t> generation{0};
    std::atomic<std::int64_t> pending{0};
    std::atomic<std::uint64_t> dropped{0};
    std::mutex results_lock;
    Results results;
  };
  explicit Prober(base::Sender<Item> sender, std::shared_ptr<Shared> shared)
      : sender_(std::move(sender)), shared_(std::move(shared)) {}
  base::Sender<Item> sender_;
  std::shared_ptr<Shared> shared_;
};

// The process's prober, made on first use with a queue of 64. Its lookup is the one installed
// with `set_process_lookup` (in marvex_capture/process_state.hpp), else `hit_test`.
Prober& process_prober();

// --- Hit testing ----------------------------------------------------------------------------

// One accessibility element as the hit test reads it, by the attribute names of the Mac's
// accessibility ("AXRole", "AXTitle", "AXParent"...). A missing attribute, an error or a value
// of another type is none.
class Element {
 public:
  virtual ~Element() = default;
  virtual std::optional<std::int32_t> pid() = 0;
  virtual std::optional<std::string> text(std::string_view attribute) = 0;
  // "AXParent" and "AXWindow".
  virtual std::shared_ptr<Element> element(std::string_view attribute) = 0;
  // The deepest element at a screen point, within this one (the system-wide element: anywhere).
  virtual std::shared_ptr<Element> element_at(double x, double y) = 0;
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  virtual std::shared_ptr<Element> system_wide() = 0;
  virtual std::shared_ptr<Element> application(std::int32_t pid) = 0;
};

struct HitContext {
  Accessibility* accessibility = nullptr;
  // The on-screen windows, front to back.
  std::function<std::vector<window_log::RawWindow>()> windows;
  std::int32_t own_pid = 0;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// The element at a screen point: an interactive one for a click on its text or picture, with
// the app's own overlays looked through, and no optional read once 250 ms are spent.
std::optional<Hit> hit_test_with(const HitContext& context, double x, double y);
// The same on the desktop: AT-SPI, the installed platform's window list and own process.
std::optional<Hit> hit_test(double x, double y);
// A document address as the file name it shows: "file:///a/My%20Report.pdf" is "My Report.pdf".
std::optional<std::string> document_name(std::string_view url);
// The desktop's accessibility: AT-SPI's applications, the system-wide element being the
// application of the front window in `windows` that holds the point.
std::shared_ptr<Accessibility> atspi_accessibility(std::function<std::vector<window_log::RawWindow>()> windows);
// AT-SPI's role name ("push button") as the role the hit test reads ("AXButton").
std::string role_of_atspi(std::string_view role_name);

// Where a finished ink stroke is probed: its centre, or 8 points above a flat line's top.
std::optional<std::pair<double, double>> stroke_probe_point(const std::vector<std::int32_t>& points, double x,
                                                            double y, double width, double height);

// Writes a finished session's hits into its clicks, drags and ink strokes.
void apply(const Results& results, std::vector<model::InteractionEvent>& events, std::vector<model::Stroke>& strokes);

}  // namespace marvex_capture::ax
