#pragma once
// What lies under the pointer, as the accessibility interface names it: the clipping that every
// label an agent reads goes through, and the prober that looks up clicks and strokes on a worker
// of its own while a capture runs, so that input handling never waits for a lookup.

#include <atomic>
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
// with `set_process_lookup`; until the desktop's accessibility lookup is installed it finds
// nothing.
Prober& process_prober();
void set_process_lookup(Lookup lookup);

// Where a finished ink stroke is probed: its centre, or 8 points above a flat line's top.
std::optional<std::pair<double, double>> stroke_probe_point(const std::vector<std::int32_t>& points, double x,
                                                            double y, double width, double height);

// Writes a finished session's hits into its clicks, drags and ink strokes.
void apply(const Results& results, std::vector<model::InteractionEvent>& events, std::vector<model::Stroke>& strokes);

}  // namespace marvex_capture::ax
