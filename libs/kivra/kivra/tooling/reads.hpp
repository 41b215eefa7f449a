#pragma once
// What the tooling reads of a window's runtime: one narrow interface, implemented over the real
// runtime (`reads::of`) and by fakes that unit tests fill, so that the snapshot, the crop, the
// chrome check and the script's targets never reach into the runtime's own fields.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json_fwd.hpp"
#include "kivra/render/color.hpp"

namespace kivra::runtime {
class RuntimeCore;
}

namespace kivra::tooling::reads {

// One element of the window's listing for tooling, in tree order (a parent before its children),
// then the regions of texts' parts (flight sources, links, marks), whose path is the region's id.
// Boxes are x, y, w, h in window points.
struct ElementRecord {
  std::string path;
  std::optional<std::string> key;
  std::optional<std::string> name;  // a link's target, a mark's name
  std::optional<std::string> note;  // a link's note
  std::optional<std::array<float, 4>> visible;  // a region's part inside the clips above it
  std::optional<color::Color> second_fill;      // a mark's ring
  float radius = 0.0F;
  std::optional<std::string> label;
  std::optional<std::string> text;
  std::optional<std::string> help;
  std::optional<std::string> selected;
  std::string role;
  std::optional<std::size_t> parent;
  std::array<float, 4> rect{};
  std::array<float, 4> target{};
  float opacity = 1.0F;
  float scale = 1.0F;
  float blur = 0.0F;
  float hover = 0.0F;
  float press = 0.0F;
  color::Color fill;
  std::optional<color::Color> text_color;
  std::optional<std::uint32_t> level;
  std::optional<double> loop_phase;
  std::optional<bool> expanded;
  bool focusable = false;
  bool focused = false;
  bool focus_visible = false;
  bool inert = false;
  bool exiting = false;
  bool moving = false;
  bool drag_out = false;
  bool item_selected = false;
  // The node with the element's path edits text in secure (password) mode.
  bool secure = false;

  // --- What the frame trace reads besides.
  std::optional<std::string> trace_name;                        // the element's fixed name in traces
  std::optional<std::pair<std::string, std::string>> trace_names;  // (class, host) of its namespace
  std::array<float, 2> scroll{};  // the summed offsets of its scrolling ancestors
  std::uint32_t intent = 0;       // the input intents of its and its ancestors' handlers
  bool excluded = false;          // kept out of traces
  bool empty = false;             // a leaf with no handlers that paints nothing
  // Settling into place, inside a scrolling container, carried by an animating ancestor.
  std::array<bool, 3> interaction{};

  friend bool operator==(const ElementRecord&, const ElementRecord&) = default;
};

// What a reader that lists the same window again and again (the frame trace, once a frame) keeps
// between its listings: the records of the last one, and what they were made from. A record
// whose element's entry reads the same as when it was made is taken over as it is; any other is
// made again, so that the records are the ones a listing from nothing gives.
struct KeptListingState;
struct KeptListing {
  std::vector<ElementRecord> records;  // the last listing's, the elements' then the regions'
  std::shared_ptr<KeptListingState> state;
  std::size_t reused = 0;  // the elements' records the last listing took over
  // For each of the elements' records, whether it is the record the listing before this one held
  // at the same place, taken over as it was but for its focus; empty for a reader that keeps
  // nothing.
  std::vector<bool> kept_in_place;
};

// A running motion track: the element's path (or "node:{n}"), the property, and whether more
// targets wait behind the running one.
struct RunningTrack {
  std::string element;
  std::string property;
  bool queued = false;
  friend auto operator<=>(const RunningTrack&, const RunningTrack&) = default;
};

// How far the motion scene's presented edges are from exact, and its retarget counts when it
// keeps them.
struct SceneQuality {
  std::size_t edges = 0;
  float position_error_px = 0.0F;
  std::optional<std::pair<std::uint64_t, float>> retargets;  // lanes, velocity error in pt/s
};

// A video or audio player's state as the snapshot writes it.
struct PlayerState {
  enum class Kind : std::uint8_t { video, audio };
  enum class State : std::uint8_t { loading, ready, playing, ended, failed };
  Kind kind = Kind::video;
  State state = State::loading;
  std::string error;  // the failure's message, in state failed
  double time = 0;
  std::optional<double> duration;
  std::optional<std::array<std::uint32_t, 2>> size;
  float rate = 1.0F;
  bool looping = false;
  bool muted = false;
};

struct Tooltip {
  std::string text;
  std::array<float, 4> rect{};
};

class RuntimeReads {
 public:
  virtual ~RuntimeReads() = default;
  virtual std::vector<ElementRecord> listing() const = 0;
  // The same records, in `kept.records`, made from what `kept` holds of the last listing into
  // it where that still reads the same.
  virtual const std::vector<ElementRecord>& listing_into(KeptListing& kept) const {
    kept.records = listing();
    kept.reused = 0;
    kept.kept_in_place.clear();
    return kept.records;
  }
  // The centre of the element whose key or path is the text; none when there is none.
  virtual std::optional<std::array<float, 2>> element_point(std::string_view key) const = 0;
  virtual double anim_time() const = 0;
  virtual std::array<float, 2> viewport() const = 0;
  virtual float scale() const = 0;
  virtual bool dark_system() const = 0;
  virtual bool reduced_motion() const = 0;
  virtual float time_scale() const = 0;
  virtual bool animating() const = 0;
  virtual std::vector<std::string> warnings() const = 0;
  virtual std::optional<base::json::Value> popup_menu() const = 0;
  virtual std::optional<base::json::Value> file_dialog() const = 0;
  virtual std::optional<std::string> title() const = 0;
  virtual std::optional<Tooltip> tooltip() const = 0;
  // The window's whole accessibility tree without text runs.
  virtual base::json::Value accessibility() const = 0;
  // The players' states keyed by their node's name.
  virtual std::map<std::string, PlayerState> players() const = 0;
  // The animated tracks the runtime collected since it was asked to: (node path, property,
  // running), ascending, each once; empty when it collects none.
  virtual std::vector<std::tuple<std::string, std::string, bool>> animated() const = 0;
  // The last frame's draw instances, the laid-out nodes and the glyphs drawn.
  virtual std::size_t instances() const = 0;
  virtual std::size_t layout_nodes() const = 0;
  virtual std::uint64_t glyphs() const = 0;

  // --- What the frame trace reads besides; a fake that leaves these out says nothing moves.
  // The names of the sources that keep the window animating.
  virtual std::vector<std::string> animation_sources() const { return {}; }
  // The runtime's motion is switched off (transitions do not run).
  virtual bool motion_suppressed() const { return false; }
  // A press on an element is in progress.
  virtual bool pressing() const { return false; }
  virtual std::vector<RunningTrack> running_tracks() const { return {}; }
  // The application's registered channel samples: (name, kind, value).
  virtual std::vector<std::tuple<std::string, std::string, float>> channel_samples() const { return {}; }
  // Reads the scene's sampling error and takes (resets) its counters.
  virtual SceneQuality take_scene_quality() { return {}; }
  // The event log's lines since the last take; the log is left empty.
  virtual std::vector<std::string> take_event_log() { return {}; }
};

// The reads of a window's runtime, which outlives them.
std::unique_ptr<RuntimeReads> of(const runtime::RuntimeCore& runtime);
// The same, able to take what the runtime hands over once (its event log, the scene's counters).
std::unique_ptr<RuntimeReads> of(runtime::RuntimeCore& runtime);

}  // namespace kivra::tooling::reads
