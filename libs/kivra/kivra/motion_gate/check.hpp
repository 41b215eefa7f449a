#pragma once
// The motion gate's recording and its checks. A headless run records every frame: one track per
// element (its box, opacity, flags, texts and paint) and per frame why the view ran, whether a
// scroll moved, the tooltip's box and a coarse raster of the composited frame. `check` judges the
// finished recording against the rule table and returns one finding per motion fault.
//
// Geometry is in window points, the display list in pixels; recorded paints are linear RGBA with
// straight alpha. Every threshold with a rule name is read from `RULES` where it is used.

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kivra/motion_gate/raster.hpp"
#include "kivra/motion_gate/series.hpp"

namespace kivra::motion_gate::check {

// x, y, width, height in points.
using Rect = std::array<float, 4>;

namespace paint {

// Linear RGBA, straight alpha.
using Colour = std::array<float, 4>;

// What the runtime painted for one element in one frame.
struct Paint {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> image;  // the drawn image's identity
  Colour fill{};
  Colour border{};
  Colour text_color{};
  Colour shadow{};
  Colour gradient{};
  Colour gradient_end{};
  Colour outline{};
  std::array<float, 2> fill_pair{};  // the hover and press amounts over the fill
  std::optional<std::array<float, 4>> effect;
  float radius = 0.0F;
  float border_width = 0.0F;
  float blur = 0.0F;
  float backdrop_blur = 0.0F;
  float shadow_blur = 0.0F;
  std::uint32_t z_order = 0;
  std::uint16_t allow = 0;    // motion-intent bits of the element and its ancestors
  std::uint16_t at_once = 0;  // bit k: channel k changes at once
  bool instant = false;
};

// Over-black L, a, b, then over-white L, a, b, with the lightness toe, in units of one noticeable
// step (0.08 × √2).
using Lab = std::array<float, 6>;
using Measure = std::array<float, 6>;

Lab lab(const Colour& colour);
Lab lab(const std::array<float, 3>& rgb, float alpha);
// The mean of the signatures of the gradient's two colours.
Lab gradient_lab(const Paint& paint);
// 0 below 16 square points, else (area / 1600)^(1/4) within [0.5, 2.5].
float size_weight(const Rect& rect);
// The same weight of an area.
float area_weight(float area);
// Six numbers far apart for different images, equal for one image.
Measure image_vector(std::uint64_t i1, std::uint64_t i2);

struct Channel {
  std::string_view name;
  Measure (*measure)(const Paint&);
  float (*weight)(const Paint&, float w, float h);
};
// The thirteen painted channels; channel k is bit k of `at_once`.
extern const std::array<Channel, 13> CHANNELS;

// A channel's printed value; the empty text for a name that is no channel.
std::string value(const Paint& paint, std::string_view channel);
// The channels a paint change applies at once, given the element's at-once flag and its
// transition's choice.
std::uint16_t at_once(bool flag, std::optional<bool> choice);
// "#rrggbbaa", red, green and blue sRGB-encoded.
std::string colour_text(const Colour& colour);

}  // namespace paint

// Flag bits of a snap.
inline constexpr std::uint8_t kExiting = 1U << 0;
inline constexpr std::uint8_t kScrolling = 1U << 1;
inline constexpr std::uint8_t kCarried = 1U << 2;
inline constexpr std::uint8_t kIntent = 1U << 3;
inline constexpr std::uint8_t kEmpty = 1U << 4;
inline constexpr std::uint8_t kText = 1U << 5;
inline constexpr std::uint8_t kShows = 1U << 7;

// One frame of an element.
struct Snap {
  Rect rect{};
  Rect visible{};  // `rect` inside the element's clips; never negative in w and h
  std::array<float, 2> scroll{};
  float opacity = 1.0F;
  float scale = 1.0F;
  float loop_phase = 0.0F;  // not a number without a loop
  std::uint8_t flags = 0;
};

// A track's paints, one entry per snap, stored as runs: an entry equal to the one before it (bit
// for bit) shares its value, as every empty entry shares one, so an element that keeps its paint
// costs an index a frame, and a reader compares two entries' `run` before their fields. Entries
// read as they were written.
class PaintColumn {
 public:
  using Entry = std::optional<paint::Paint>;
  PaintColumn() = default;
  PaintColumn(std::initializer_list<Entry> entries);

  std::size_t size() const { return run_of_.size(); }
  bool empty() const { return run_of_.empty(); }
  const Entry& operator[](std::size_t i) const { return values_[run_of_[i]]; }
  // Entries with one run hold one value; entries with two runs may still be equal.
  std::uint32_t run(std::size_t i) const { return run_of_[i]; }
  // Every value some entry holds or held, in the order first written.
  std::span<const Entry> values() const { return values_; }

  void push_back(const Entry& entry);
  void emplace_back(const paint::Paint& paint) { push(&paint); }
  // The same from a pointer, null for an empty entry: the paint is copied only when it starts a run.
  void push(const paint::Paint* paint);
  // The same for a caller that compared the paint with the last entry itself (bit for bit, as
  // `push` does): `same_as_last` continues the last run without reading its value.
  void push_known(const paint::Paint* paint, bool same_as_last);
  // Pads with empty entries, or drops the last ones.
  void resize(std::size_t n);
  void set(std::size_t i, const Entry& entry);

 private:
  void start_run(const paint::Paint* paint);

  // The run index first: an append writes it and the vector's end beside it.
  std::vector<std::uint32_t> run_of_;
  std::vector<Entry> values_;
  std::optional<std::uint32_t> empty_;  // the run of the empty value, once there is one
};

// Whether two paints are the same bit for bit, every field.
bool same_bits(const paint::Paint& a, const paint::Paint& b);

// What a frame appends to comes first (the snaps and the paints), so that a frame's sample
// reads a track's lists from one place.
struct Track {
  std::vector<std::pair<std::uint64_t, Snap>> snaps;
  PaintColumn paints;  // entry i belongs to snap i
  std::optional<std::size_t> parent;
  std::string name;
  std::vector<std::pair<std::uint64_t, std::string>> texts;
  std::vector<std::pair<std::uint64_t, std::string>> values;
  std::optional<std::string> first_text;
};

// No name given: the element's track is looked up by its path.
inline constexpr std::uint32_t kNoName = ~0U;

// One element of a frame's listing as the recording reads it, parents before children.
struct Element {
  std::string path;
  std::optional<std::size_t> parent;  // index into the same list
  bool exiting = false;
  std::optional<std::string> text;
  std::string role;
  bool focusable = false;
  Rect rect{};
  Rect visible{};
  std::array<float, 2> scroll{};
  float opacity = 1.0F;
  float scale = 1.0F;
  std::optional<double> loop_phase;
  float fill_alpha = 0.0F;
  bool scrolling = false;    // inside a scroll container that scrolls
  bool carried = false;      // moved by an animating ancestor or a text flight
  std::uint16_t intent = 0;  // motion-intent bits of the element and its ancestors
  bool empty = false;        // a leaf that neither draws, shows text nor takes input
  // A number its lister gave the path, one per distinct path (`kNoName`: none): a frame finds
  // the element's track by it without reading the path.
  std::uint32_t name_id = kNoName;
};

struct PaintKey {
  std::string path;
  bool exiting = false;
  friend bool operator==(const PaintKey&, const PaintKey&) = default;
};
struct PaintKeyHash {
  std::size_t operator()(const PaintKey& k) const {
    return std::hash<std::string>{}(k.path) ^ (k.exiting ? 0x9e3779b97f4a7c15ULL : 0ULL);
  }
};
using PaintMap = std::unordered_map<PaintKey, paint::Paint, PaintKeyHash>;

// Track names looked up as they are, without a copy.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

struct Recording {
  Recording(float view_w, float view_h, double hz);

  std::optional<std::uint64_t> ended;
  std::vector<Track> tracks;
  std::vector<std::pair<std::uint64_t, std::string>> inputs;
  std::vector<std::uint64_t> loads;
  std::vector<bool> changed;
  std::vector<std::pair<bool, std::uint16_t>> commits;
  std::vector<bool> instant;
  std::vector<std::shared_ptr<const raster::Grid>> grids;
  std::vector<std::optional<Rect>> tooltips;
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> track_index;
  std::vector<std::size_t> last_tracks;  // the track each place of the last frame's elements went to
  // What sampling a frame works in, kept from frame to frame for its room.
  struct SampleRoom {
    std::unordered_set<std::string_view> live;
    std::vector<char> has_children;
    std::vector<char> shows;
    std::vector<std::optional<std::size_t>> track_of;
    std::string leaving;
    // Per track, beside the tracks so that a frame reads them in one run of memory: the frame + 1
    // of its last snap taken here, its parent, whether it has its first text, its last text entry
    // and its last paint entry.
    struct Hot {
      std::uint64_t sampled = 0;
      std::optional<std::size_t> parent;
      bool first_text = false;
      bool texted = false;  // `last_text` is the text of the last entry of the track's texts
      std::string last_text;
      bool paint_known = false;  // `last_paint` is the last entry of the track's paints
      PaintColumn::Entry last_paint;
      // The track's snaps and paints, those held back included.
      std::size_t snaps = 0;
      std::size_t paints = 0;
    };
    std::vector<Hot> hot;
    // Track + 1 by name number, of the plain name and of the leaving copy's (0: not known yet).
    std::array<std::vector<std::uint32_t>, 2> by_name;
    // Snaps and paints held back, in the order taken, while `held` (see `hold`).
    struct Held {
      std::uint32_t track = 0;
      std::uint8_t paint = 0;  // 0 none, 1 the track's last paint again, 2 `fresh[fresh_at]`
      std::uint32_t fresh_at = 0;
      std::pair<std::uint64_t, Snap> snap;
    };
    std::vector<Held> held_back;
    std::vector<PaintColumn::Entry> fresh;
    std::vector<std::uint32_t> order;  // `settle`'s room: where each track's entries start
    std::vector<std::uint32_t> sorted;  // and the held entries by track
    std::uint64_t held_frames = 0;
  };
  SampleRoom room;
  float view_w = 0.0F;
  float view_h = 0.0F;
  double hz = 60.0;
  std::uint64_t frames = 0;
  std::uint64_t warmup = 0;
  bool digits_matter = false;

  // The frame's view-run reasons: bits 0 to 3 kept with the scroll flag, bit 9 as `instant`.
  void push_commit(bool scrolling, std::uint16_t reasons);
  // Samples one frame's elements; counts the frame.
  void sample_with(std::span<const Element> elements, const PaintMap* paints);
  // The same with each element's paint already found: `paints[k]` is element k's (null, or past
  // the span's end: none).
  void sample_aligned(std::span<const Element> elements, std::span<const paint::Paint* const> paints);
  // Lets sampling hold a frame's snaps and paints back and hand them to their tracks a few
  // frames at a time, each track's together, instead of writing into every track's lists each
  // frame. A holding recording's tracks are complete only after `settle`.
  void hold(bool on);
  // Hands the held snaps and paints to their tracks.
  void settle();
  bool holding() const { return holding_; }
  // The grid of the frame just sampled.
  void grid(std::shared_ptr<const raster::Grid> grid);
  // The tooltip of the frame just sampled.
  void tooltip(std::optional<Rect> box);

 private:
  bool holding_ = false;
};

struct Rule {
  std::string_view name;
  std::string_view why;
  float limit = 0.0F;
};
extern const std::array<Rule, 27> RULES;
// The rule's limit; +∞ for a name the table lacks.
float limit(std::string_view name);

struct Finding {
  std::string element;
  std::string detail;
  std::string_view kind;  // one of the rule names
  std::uint64_t frame = 0;
  // "{kind:<16} {element:<44} @{frame:<4} {detail}", padded by code points.
  std::string text() const;
  friend bool operator==(const Finding&, const Finding&) = default;
};

// The short name of a track: from the second-to-last piece not beginning with "#" on.
std::string short_name(std::string_view name);

// --- Shared building blocks of the checks.
using Sample = std::pair<std::uint64_t, Snap>;
float visible_area(const Snap& snap, float view_w, float view_h);
// Per gap in a track's frames: (the frame it vanished at, the frame it came back at).
std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps(std::span<const Sample> samples);
// The tracks of `list` none of whose ancestors is in `set`.
std::vector<std::size_t> topmost(const Recording& rec, std::span<const std::size_t> list,
                                 const std::unordered_set<std::size_t>& set);
bool transitioning(const Recording& rec, std::size_t track, std::uint64_t a, std::uint64_t b);
std::vector<const Snap*> snaps_between(const Track& track, std::uint64_t a, std::uint64_t b);
const Snap* sample_at(const Track& track, std::uint64_t frame);
// The index of the track's sample at `frame`, or none.
std::optional<std::size_t> sample_index(const Track& track, std::uint64_t frame);
std::string digits_as_hash(std::string_view text);

// What the driver hands the check families.
struct Context {
  const Recording& rec;
  std::vector<std::uint64_t> input_frames;
  std::unordered_set<std::size_t> parents;
  std::unordered_set<std::size_t> looping;
  // Frame → (track, its last snap) of the elements that popped out then.
  std::unordered_map<std::uint64_t, std::vector<std::pair<std::size_t, Snap>>> vanished;
  // (track, frame) of the returns a vanish-and-return flicker reported: not judged again as mounts.
  std::unordered_set<std::uint64_t> returned;
  static std::uint64_t return_key(std::size_t track, std::uint64_t frame) { return (std::uint64_t{track} << 32) ^ frame; }
  bool input_in(std::uint64_t from, std::uint64_t to) const;  // an input frame in [from, to]
  bool is_ancestor(std::size_t ancestor, std::size_t track) const;
};
using TrackFindings = std::vector<std::pair<std::size_t, Finding>>;

// The element checks, each family appending to its list.
void unmounts(Context& cx, std::span<const std::pair<std::uint64_t, std::vector<std::size_t>>> frames,
              std::vector<Finding>& out);
void mounts(Context& cx, std::span<const std::pair<std::uint64_t, std::vector<std::size_t>>> frames,
            std::vector<Finding>& out);
void edge_steps(const Context& cx, std::size_t track, std::size_t edge, TrackFindings& out);
void travel(const Context& cx, std::size_t track, std::size_t edge, TrackFindings& out);
void opacity_and_text(const Context& cx, std::size_t track, TrackFindings& out);
void load_motion(const Context& cx, std::vector<Finding>& out);
void never_settles(const Context& cx, std::vector<Finding>& out);
void wakes_after_end(const Context& cx, std::vector<Finding>& out);
void identity(const Context& cx, std::vector<Finding>& out);

// The check families that work across tracks, and their shared parts.
namespace loops {
// The tracks that run a loop: the other checks leave them alone.
std::unordered_set<std::size_t> looping(const Recording& rec);
// "loop-jump": a loop whose phase restarts or skips.
void loop_jumps(const Context& cx, std::vector<Finding>& out);
// The (frame, phase) of the snaps that carry a loop phase.
std::vector<std::pair<std::uint64_t, float>> phases(std::span<const Sample> snaps);
bool carries_loop(const Track& track, std::uint64_t frames);
// More than three turns on one channel, none within `half` frames after an input.
bool oscillates(const Track& track, std::span<const std::uint64_t> inputs, std::uint64_t half);
}  // namespace loops
namespace commits {
// "scroll-commit": scrolls on many of whose frames the app ran its view.
void scroll_commits(const Context& cx, std::vector<Finding>& out);
}  // namespace commits
namespace kicks {
// "stop-start": edges that travel in kicks.
void kicks(const Context& cx, std::vector<Finding>& out);
// The track, its parent, its parent's parent, … to the root.
std::vector<std::size_t> chain(std::span<const Track> tracks, std::size_t track);
}  // namespace kicks
namespace painted {
// Painted snaps, flashes and changes-twice per channel, then z-order swaps.
TrackFindings painted(const Recording& rec, const std::unordered_set<std::size_t>& looping);
// Whether the track's paint at the frame before (frame 0 at 0) or at the frame allows the kind.
bool excused(const Track& track, std::uint64_t frame, std::string_view kind);
// Drops the findings that an element's declared motion allowances excuse.
void drop_allowed(const Recording& rec, std::vector<Finding>& findings);
// Whether two paints differ in a compared field (colours, sizes, blurs, effect, image); not the
// fill pair, z-order, allowances, at-once bits or instant flag.
bool paints_differ(const paint::Paint& a, const paint::Paint& b);

// A frame in which the track's paint is judged: none where it is absent.
struct Shown {
  const paint::Paint* paint = nullptr;
  const Snap* snap = nullptr;
  std::uint32_t run = 0;  // the paint's run in the track's column
};
std::vector<Shown> shown_frames(const Recording& rec, const Track& track);
// The same into `out`, written over.
void shown_frames_into(const Recording& rec, const Track& track, std::vector<Shown>& out);

struct SolidSurface {
  std::uint64_t track = 0;
  std::uint32_t z_order = 0;
  Rect visible{};
  friend bool operator==(const SolidSurface&, const SolidSurface&) = default;
};
// The track's sample in `frame` as an opaque surface of the paint order, or none.
std::optional<SolidSurface> solid_surface(const Recording& recording, std::uint64_t frame, std::uint64_t track_index,
                                          const Track& track);
// The same of the track's snap at index `at`.
std::optional<SolidSurface> solid_surface_of(const Recording& recording, std::size_t at, std::uint64_t track_index,
                                             const Track& track);
// The surfaces of a frame, in track order.
std::vector<SolidSurface> surfaces(const Recording& rec, std::uint64_t frame);
}  // namespace painted
namespace regions {
inline constexpr std::uint8_t kMoving = 0x01;
inline constexpr std::uint8_t kFlashAllowed = 0x02;
inline constexpr std::uint8_t kSnapAllowed = 0x04;
inline constexpr std::uint8_t kTwiceAllowed = 0x08;
inline constexpr std::uint8_t kElementChanged = 0x10;
// One byte per grid cell, row by row.
using Mask = std::vector<std::uint8_t>;
using MaskOf = std::function<const Mask&(std::uint64_t)>;

// Regions of the window raster that snap, flash or change twice where nothing explains it.
std::vector<Finding> regions(const Recording& rec, const std::unordered_set<std::size_t>& looping,
                             std::span<const Finding> found);
// What explains a change of each cell in frame f.
Mask frame_mask(const Recording& rec, const std::unordered_set<std::size_t>& looping, std::uint64_t f, std::size_t cols,
                std::size_t rows);
// Sets `bit` on the cells a box widened by `margin` touches.
void mark(Mask& mask, std::size_t cols, std::size_t rows, const Rect& box, float margin, std::uint8_t bit);
std::array<float, 6> region_value(const raster::PackedLab& cell);
std::vector<std::optional<std::array<float, 6>>> cell_series(const Recording& rec, std::size_t cell);
bool paint_changed(const Track& track, std::uint64_t f);
std::optional<std::size_t> top_element(std::span<const Track> tracks, std::uint64_t f, const Rect& region);
// The cells of one (kind, frame) whose change no mask bit explains.
std::map<std::size_t, series::Event> unexplained_cells(std::span<const std::pair<std::size_t, series::Event>> cells,
                                                       std::string_view kind, std::uint64_t at, const MaskOf& masks,
                                                       const Recording& rec);
}  // namespace regions

// The motion faults of a recording, sorted by frame and kind.
std::vector<Finding> check(const Recording& recording);

}  // namespace kivra::motion_gate::check
