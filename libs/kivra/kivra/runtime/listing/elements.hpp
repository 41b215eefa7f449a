#pragma once
// The element listing: one record per node the motion scene presents, with where it is this
// frame, how it looks and what state it is in, for tooling, the interaction trace and views that
// ask from a handler. Computed from the arena and the last paint; a window that has not changed
// since answers the listing it gave last.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kivra/render/color.hpp"

namespace kivra::el {
class El;
}

namespace kivra::runtime::elements {

// x, y, width, height in window points.
using Box = std::array<float, 4>;

class ListedTexts;

// What a walk that writes a field itself passes for it: the field is left unset until then, so
// that it is not stored twice.
struct LeftUnset {};

// A text an entry lists, always present: a pointer to the text's length and bytes in storage the
// listing keeps alive, so that an entry spends one pointer on each of its texts. A caller that
// keeps it past the listing copies it.
class ListedString {
 public:
  ListedString() : at_(kEmpty) {}
  explicit ListedString(LeftUnset /*walk*/) {}  // NOLINT(cppcoreguidelines-pro-type-member-init): the walk sets it

  std::string_view view() const {
    std::uint32_t n = 0;
    std::memcpy(&n, at_, sizeof n);
    return {at_ + sizeof n, n};
  }
  operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor): reads as its text

  friend bool operator==(const ListedString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const ListedString& a, const char* b) { return a.view() == std::string_view(b); }
  friend bool operator==(const ListedString& a, const std::string& b) { return a.view() == std::string_view(b); }
  friend bool operator==(const ListedString& a, const ListedString& b) { return a.view() == b.view(); }
  friend std::ostream& operator<<(std::ostream& out, const ListedString& t);

 private:
  friend class ListedText;
  friend class ListedTexts;
  // The empty text every entry without one points at.
  static constexpr char kEmpty[sizeof(std::uint32_t)] = {};
  explicit ListedString(const char* at) : at_(at) {}
  const char* at_;
};

// A text an entry lists, or none: held as `ListedString` is. A caller that keeps it past the
// listing copies it.
class ListedText {
 public:
  constexpr ListedText() : at_(nullptr) {}
  explicit ListedText(LeftUnset /*walk*/) {}  // NOLINT(cppcoreguidelines-pro-type-member-init): the walk sets it
  constexpr ListedText(std::nullopt_t) : at_(nullptr) {}  // NOLINT(google-explicit-constructor): as an optional
  ListedText(ListedString s) : at_(s.at_) {}  // NOLINT(google-explicit-constructor): a text is one

  bool has_value() const { return at_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  std::string_view operator*() const { return has_value() ? ListedString(at_).view() : std::string_view(); }
  void reset() { at_ = nullptr; }
  // A copy of its own, for what outlives the listing.
  std::optional<std::string> copy() const {
    return has_value() ? std::optional<std::string>(std::in_place, **this) : std::nullopt;
  }

  friend bool operator==(const ListedText& a, const ListedText& b) {
    return a.has_value() == b.has_value() && *a == *b;
  }
  friend bool operator==(const ListedText& a, std::nullopt_t) { return !a.has_value(); }
  friend bool operator==(const ListedText& a, std::string_view b) { return a.has_value() && *a == b; }
  friend bool operator==(const ListedText& a, const char* b) { return a == std::string_view(b); }
  friend bool operator==(const ListedText& a, const std::string& b) { return a == std::string_view(b); }
  friend bool operator==(const ListedText& a, const std::optional<std::string>& b) {
    return b ? a == std::string_view(*b) : !a.has_value();
  }
  friend std::ostream& operator<<(std::ostream& out, const ListedText& t);

 private:
  const char* at_;  // none for no text
};

// A value an entry lists, or none, that most entries leave out: a pointer to the value in
// storage the listing keeps alive, so that an entry spends one pointer on it instead of the
// value's room. A caller that keeps it past the listing copies it.
template <class T>
class ListedValue {
 public:
  constexpr ListedValue() : at_(nullptr) {}
  explicit ListedValue(LeftUnset /*walk*/) {}  // NOLINT(cppcoreguidelines-pro-type-member-init): the walk sets it
  constexpr ListedValue(std::nullopt_t) : at_(nullptr) {}  // NOLINT(google-explicit-constructor): as an optional

  bool has_value() const { return at_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const T& operator*() const { return *at_; }
  const T* operator->() const { return at_; }
  T value_or(const T& other) const { return has_value() ? *at_ : other; }
  void reset() { at_ = nullptr; }
  // A copy of its own, for what outlives the listing.
  std::optional<T> copy() const { return has_value() ? std::optional<T>(*at_) : std::nullopt; }
  operator std::optional<T>() const { return copy(); }  // NOLINT(google-explicit-constructor): reads as its value

  friend bool operator==(const ListedValue& a, std::nullopt_t) { return !a.has_value(); }
  friend bool operator==(const ListedValue& a, const T& b) { return a.has_value() && *a == b; }

 private:
  friend class ListedTexts;
  explicit ListedValue(const T* at) : at_(at) {}
  const T* at_;
};

// An arena position an entry lists, or none, in the room of the position alone: no node sits at
// `kNone`, the arena's own "no position".
class ListedPosition {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffU;
  constexpr ListedPosition() : at_(kNone) {}
  explicit ListedPosition(LeftUnset /*walk*/) {}  // NOLINT(cppcoreguidelines-pro-type-member-init): the walk sets it
  constexpr ListedPosition(std::nullopt_t) : at_(kNone) {}  // NOLINT(google-explicit-constructor): as an optional
  ListedPosition& operator=(std::uint32_t p) {
    at_ = p;
    return *this;
  }

  bool has_value() const { return at_ != kNone; }
  explicit operator bool() const { return has_value(); }
  std::uint32_t operator*() const { return at_; }
  std::uint32_t value_or(std::uint32_t other) const { return has_value() ? at_ : other; }
  void reset() { at_ = kNone; }
  operator std::optional<std::uint32_t>() const {  // NOLINT(google-explicit-constructor): reads as its value
    return has_value() ? std::optional<std::uint32_t>(at_) : std::nullopt;
  }

  friend bool operator==(const ListedPosition& a, std::nullopt_t) { return !a.has_value(); }
  friend bool operator==(const ListedPosition& a, std::uint32_t b) { return a.has_value() && a.at_ == b; }

 private:
  std::uint32_t at_;
};

// Storage for listed texts and values, in blocks that never move: a full block is kept and a
// larger one started. Once texts are handed out the storage is only added to, so every text stays
// valid as long as the storage does.
class ListedTexts {
 public:
  // Room for about `bytes` of texts before another block.
  void reserve(std::size_t bytes) { next_block_ = std::max(next_block_, bytes); }
  // Worked in line while the block has room: a listing keeps a text for most of its texts, and a
  // call with its alignment worked out cost each about as much as copying it.
  ListedString keep(std::string_view s) {
    // An empty text is listed, not absent: it points at the static empty text.
    if (s.empty()) return {};
    const std::uint32_t n = static_cast<std::uint32_t>(s.size());
    const std::size_t bytes = sizeof n + s.size();
    char* at = nullptr;
    if (bytes <= left_) {
      at = free_;
      free_ += bytes;
      left_ -= bytes;
    } else {
      at = static_cast<char*>(room(bytes, 1));
    }
    std::memcpy(at, &n, sizeof n);
    std::memcpy(at + sizeof n, s.data(), s.size());
    return ListedString(at);
  }
  ListedText keep_text(std::string_view s) { return keep(s); }
  ListedText keep_text(const std::string& s) { return keep(std::string_view(s)); }
  ListedText keep_text(const std::optional<std::string>& s) { return s ? keep_text(*s) : ListedText(); }
  // A copy of `v`, as a listed value.
  template <class T>
  ListedValue<T> keep_value(const T& v) {
    // The storage never runs a destructor.
    static_assert(std::is_trivially_destructible_v<T> && alignof(T) <= alignof(std::max_align_t));
    return ListedValue<T>(::new (room(sizeof(T), alignof(T))) T(v));
  }
  // Texts handed out before these, which texts of these storages' holders still point at: kept
  // alive with these. How many such storages the chain holds.
  void hold_earlier(std::shared_ptr<const ListedTexts> earlier) {
    depth_ = earlier ? earlier->depth_ + 1 : 0;
    earlier_ = std::move(earlier);
  }
  std::uint32_t depth() const { return depth_; }

 private:
  // `bytes` of room at a multiple of `align`.
  void* room(std::size_t bytes, std::size_t align);

  std::shared_ptr<const ListedTexts> earlier_;
  std::uint32_t depth_ = 0;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  std::size_t left_ = 0;
  std::size_t next_block_ = 0;
};

// One entry of the listing. Its texts, and the values most entries leave out, point into storage
// the listing keeps; it holds nothing that needs freeing, so a listing of thousands is built and
// dropped without a free per entry. A listing writes every entry whole, so each is kept small:
// fields are grouped by size so that the entry carries no padding between them, and the small
// numbers share one word.
struct ElementInfo {
  // A new entry with every field as the listing's readers expect of one that says nothing.
  ElementInfo()
      : trace_name(nullptr),
        rect{},
        target{},
        visible_rect{},
        scroll_shift{},
        opacity(1.0F),
        scale(1.0F),
        blur(0.0F),
        hover(0.0F),
        press(0.0F),
        presented(0),
        paint_entry(0),
        intent(0),
        focusable(false),
        focused(false),
        focus_visible(false),
        inert(false),
        exiting(false),
        moving(false),
        settling(false),
        ancestor_scrolling(false),
        ancestor_moving(false),
        hidden_in_traces(false),
        drag_out(false),
        item_selected(false) {}
  // A new entry for a walk that writes every field but `level` and `expanded` itself: those
  // others are left unset, so that a listing of thousands does not store them twice.
  struct Unfilled {};
  explicit ElementInfo(Unfilled /*walk*/)
      : path(LeftUnset{}),
        key(LeftUnset{}),
        label(LeftUnset{}),
        text(LeftUnset{}),
        help(LeftUnset{}),
        selected(LeftUnset{}),
        role(LeftUnset{}),
        trace_namespace(LeftUnset{}),
        loop_phase(LeftUnset{}),
        color(LeftUnset{}),
        caret(LeftUnset{}),
        parent(LeftUnset{}) {}

  ListedString path;
  ListedText key;
  ListedText label;
  ListedText text;      // none for a concealed or secure text
  ListedText help;      // when it is to be shown
  ListedText selected;  // the part of the text inside the selection
  ListedString role;
  // The names the interaction trace gives the element: its fixed name and its namespace (static
  // texts, not owned).
  const char* trace_name;
  ListedValue<std::pair<const char*, const char*>> trace_namespace;
  ListedValue<double> loop_phase;   // the phase of the node's loop at its clock time
  ListedValue<color::Color> color;  // the current text or foreground colour
  ListedValue<Box> caret;
  Box rect;           // where the element is this frame
  Box target;         // its laid-out box
  color::Color fill;  // the current fill
  Box visible_rect;   // `rect` inside the node's clip; never negative
  std::array<float, 2> scroll_shift;  // the scroll offsets of the scrollers above it
  float opacity;
  float scale;
  float blur;
  float hover;
  float press;
  ListedPosition parent;  // the arena position of the node's parent
  std::optional<std::uint32_t> level;
  // The presence phase the scene gives it (a phase is a byte), 1 + the node's paint scope from
  // paint's byte-wide table (0 when paint did not reach it), and its intent bits (a handful).
  std::uint32_t presented : 8;
  std::uint32_t paint_entry : 8;
  std::uint32_t intent : 16;
  std::optional<bool> expanded;
  // The flags share one word; a walk that writes them one after another with nothing read in
  // between stores the word once.
  bool focusable : 1;
  bool focused : 1;
  bool focus_visible : 1;
  bool inert : 1;
  bool exiting : 1;
  bool moving : 1;
  bool settling : 1;
  bool ancestor_scrolling : 1;
  bool ancestor_moving : 1;
  bool hidden_in_traces : 1;
  bool drag_out : 1;
  bool item_selected : 1;
};

// The flags of an entry as one word, bit k the k-th flag in the order `ElementInfo` declares them,
// for a walk that works them out first: stored one by one, each flag took a read and a write of
// their shared word.
inline std::uint16_t flag_bits(bool focusable, bool focused, bool focus_visible, bool inert, bool exiting, bool moving,
                               bool settling, bool ancestor_scrolling, bool ancestor_moving, bool hidden_in_traces,
                               bool drag_out, bool item_selected) {
  return static_cast<std::uint16_t>(
      (focusable ? 1U : 0U) | (focused ? 2U : 0U) | (focus_visible ? 4U : 0U) | (inert ? 8U : 0U) | (exiting ? 16U : 0U) |
      (moving ? 32U : 0U) | (settling ? 64U : 0U) | (ancestor_scrolling ? 128U : 0U) | (ancestor_moving ? 256U : 0U) |
      (hidden_in_traces ? 512U : 0U) | (drag_out ? 1024U : 0U) | (item_selected ? 2048U : 0U));
}
// Stores `flag_bits` in the entry's flags in one write. The flags are the bit-fields after
// `expanded`, packed from its next byte on, lowest bit first, into two bytes whose last four bits
// are padding; elements_test.cpp checks each bit against its flag.
inline void store_flags(ElementInfo& e, std::uint16_t bits) {
  static_assert(std::is_standard_layout_v<ElementInfo>);
  constexpr std::size_t kAt = offsetof(ElementInfo, expanded) + sizeof(std::optional<bool>);
  static_assert(kAt + sizeof bits <= sizeof(ElementInfo));
  std::memcpy(reinterpret_cast<unsigned char*>(&e) + kAt, &bits, sizeof bits);
}

// The entries of one listing, in one block: a walk that asks for room for every entry it may
// write fills them in place and then says how many it wrote, with no test of the room and no
// store of the count for each entry. Entries own nothing, so a larger block takes them over
// byte for byte and none is destroyed.
class ListedEntries {
 public:
  std::size_t size() const { return size_; }
  ElementInfo* data() { return data_.get(); }
  const ElementInfo* data() const { return data_.get(); }
  ElementInfo& operator[](std::size_t i) { return data_.get()[i]; }
  const ElementInfo& operator[](std::size_t i) const { return data_.get()[i]; }

  void reserve(std::size_t n) {
    static_assert(std::is_trivially_copyable_v<ElementInfo> && std::is_trivially_destructible_v<ElementInfo>);
    if (n <= capacity_) return;
    Block grown(static_cast<ElementInfo*>(::operator new(n * sizeof(ElementInfo))));
    if (size_ > 0) std::memcpy(static_cast<void*>(grown.get()), data_.get(), size_ * sizeof(ElementInfo));
    data_ = std::move(grown);
    capacity_ = n;
  }
  // Room for n more entries, the first at the pointer answered.
  ElementInfo* room(std::size_t n) {
    if (n > capacity_ - size_) reserve(std::max(size_ + n, 2 * capacity_));
    return data_.get() + size_;
  }
  // The n entries written in the room last asked for are the listing's.
  void added(std::size_t n) { size_ += n; }

 private:
  struct Free {
    void operator()(ElementInfo* p) const { ::operator delete(p); }
  };
  using Block = std::unique_ptr<ElementInfo, Free>;
  Block data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The entries of a listing, in arena order, with the texts they list. Copies share one body of
// entries and texts, which no holder changes once the listing is built, so every entry's views
// stay valid in each copy and a copy costs no more than a pointer's.
class ElementListing {
 public:
  using value_type = ElementInfo;
  using const_iterator = const ElementInfo*;
  using iterator = const_iterator;

  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size(); }
  std::size_t size() const { return body_ ? body_->entries.size() : 0; }
  bool empty() const { return size() == 0; }
  const ElementInfo& operator[](std::size_t i) const { return body_->entries[i]; }
  const ElementInfo& front() const { return body_->entries[0]; }
  const ElementInfo* data() const { return body_ ? body_->entries.data() : nullptr; }
  // Whether two listings are one: the same body.
  bool shares(const ElementListing& other) const { return body_ == other.body_; }

  // For the listing's builder, before the listing is handed out: room for n entries and about
  // `text_bytes` of their texts, an entry to finish, a copy of a text that lives as
  // long as the listing, and texts kept elsewhere that the listing's entries point into.
  void reserve(std::size_t n, std::size_t text_bytes);
  // For a walk that writes entries in place: room for n more, written from the pointer answered
  // on, and how many of them it wrote. Nothing else adds entries in between.
  ElementInfo* room(std::size_t n) { return built().entries.room(n); }
  void added(std::size_t n) { built().entries.added(n); }
  ElementInfo& entry(std::size_t i) { return built().entries[i]; }
  ListedString keep(std::string_view s) { return built().texts.keep(s); }
  ListedText keep_text(std::string_view s) { return keep(s); }
  ListedText keep_text(const std::string& s) { return keep(std::string_view(s)); }
  ListedText keep_text(const std::optional<std::string>& s) { return s ? keep_text(*s) : ListedText(); }
  template <class T>
  ListedValue<T> keep_value(const T& v) {
    return built().texts.keep_value(v);
  }
  // Holds `texts`, which entries point into, with the listing, beside any it held already.
  void share(std::shared_ptr<const ListedTexts> texts) {
    Body& b = built();
    if (b.shared && b.shared != texts) b.held.push_back(std::move(b.shared));
    b.shared = std::move(texts);
  }
  // Whether no other listing shares this one's entries, which may then be written over.
  bool sole() const { return body_ && body_.use_count() == 1; }
  // The entries, to be written over in place by a listing that holds them alone (`sole`).
  ElementInfo* written_over() { return built().entries.data(); }

 private:
  struct Body {
    ListedEntries entries;
    ListedTexts texts;
    std::shared_ptr<const ListedTexts> shared;
    std::vector<std::shared_ptr<const ListedTexts>> held;  // earlier ones that entries still point into
  };
  Body& built() {
    if (!body_) body_ = std::make_shared<Body>();
    return *body_;
  }
  std::shared_ptr<Body> body_;
};

// One element's entry, with the texts it lists, or none: what `element_info` answers.
class ListedElement {
 public:
  ListedElement() = default;
  explicit ListedElement(ElementListing listing) : listing_(std::move(listing)) {}
  bool has_value() const { return !listing_.empty(); }
  explicit operator bool() const { return has_value(); }
  const ElementInfo& operator*() const { return listing_.front(); }
  const ElementInfo* operator->() const { return &listing_.front(); }

 private:
  ElementListing listing_;
};

// The bits of what an element does on its own, by the kinds of its handlers: the OR of the
// table's value for every handler kind it sets.
std::uint32_t intent(const el::El& element);

// An element inside a scrolling container also scrolls.
inline constexpr std::uint32_t kInsideScroller = 0x14;

}  // namespace kivra::runtime::elements
