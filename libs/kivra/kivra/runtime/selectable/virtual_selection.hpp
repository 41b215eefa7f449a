#pragma once
// A selection across virtual lists: the selectable texts of a row copied out of its element (so an
// end in a row that is not mounted still resolves and copies), the record that names an end by
// list, row and path within the row, and the capped appends of a copy that walks rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivra/el/virtual_list.hpp"
#include "kivra/runtime/selectable/text_selection.hpp"
#include "kivra/text/text_spec.hpp"

namespace kivra::runtime::selectable::virtual_selection {

// A copy never joins more text than this, nor builds more rows than this for one call.
inline constexpr std::uint64_t kCopyTextCap = 4194304;
inline constexpr std::uint64_t kCopyRowBudget = 10000;

// One selectable text of a virtual row, copied out of the element tree.
struct OffscreenText {
  el::text_spec::TextSpec text;  // letter case already applied
  std::string list;
  std::string row;
  std::string path;       // within the row: empty for the row's root element
  std::string full_path;  // the key path it has when mounted
  std::optional<std::string> key;
  std::optional<std::string> root;  // full path of the selectable root that holds it
  std::uint64_t row_index = 0;
  std::uint64_t ordinal = 0;  // in the walk of its row
  bool row_break = false;     // a later child of a parent that lays its children out in a row
};

// A selection end inside a virtual row.
struct VirtualEnd {
  std::string list;
  std::string row;
  std::string path;
  std::uint64_t row_index = 0;
  std::uint64_t offset = 0;
  // The key path of the end's element when its row is mounted.
  std::string full_path() const;
  friend bool operator==(const VirtualEnd&, const VirtualEnd&) = default;
};

using Texts = std::vector<Rc<OffscreenText>>;
using Formatters = std::vector<std::pair<std::string, el::virtual_list::CopyFormatter>>;

// Walks a row's element into `texts` and `formatters`: every selectable, unconcealed text outside
// a not-selectable subtree and outside editable fields, with its paths and root.
void collect_virtual_row_selection(const el::El& row, std::string_view list, std::string_view row_key,
                                   std::uint64_t row_index, const std::optional<std::string>& root, bool disabled,
                                   Texts& texts, Formatters& formatters);

// Receives what a row walk meets, each borrowed from the row's element for the length of the call.
class RowSink {
 public:
  virtual void formatter(const std::string& full_path, const el::virtual_list::CopyFormatter& format) = 0;
  // A selectable text (its letter case not yet applied) at its place in the walk; false ends the
  // walk.
  virtual bool text(const el::text_spec::TextSpec& text, const el::El& element, const std::string& full_path,
                    const std::string& path, const std::optional<std::string>& root, std::uint64_t ordinal,
                    bool row_break) = 0;

 protected:
  ~RowSink() = default;
};

// The walk behind collect_virtual_row_selection, handing what it meets to `sink`.
void walk_virtual_row(const el::El& row, std::string_view list, std::string_view row_key,
                      const std::optional<std::string>& root, bool disabled, RowSink& sink);

// Appends `text` after `separator` within `cap` bytes; true when the cap was reached (the text
// cut at a character boundary, or nothing appended when the separator would not fit).
bool push_capped(std::string& out, std::string_view text, std::optional<char> separator, std::uint64_t cap);

// `full` relative to `prefix`: empty when equal, the rest after "prefix/", else `full` itself.
std::string relative_key(std::string_view full, std::optional<std::string_view> prefix);

// The selected piece of [start, end) of a held or built text.
text_selection::SelectedText offscreen_piece(const OffscreenText& piece, std::uint64_t start, std::uint64_t end,
                                             std::optional<std::string_view> prefix);

// The pieces, joined text and budget of one copy that walks rows.
struct RowCopy {
  text_selection::TextSelection selection;
  std::optional<std::string_view> prefix;
  std::uint64_t built = 0;
  std::uint64_t taken = 0;  // texts appended, with or without a piece record
  bool keep_pieces = true;  // false: only the joined text is made
  bool capped = false;
  // Appends [start, end) of `piece`: a tab before a later field of a row laid out in a row, else a
  // line feed unless the text already ends in one. False once the cap stops the copy.
  bool append(const OffscreenText& piece, std::uint64_t start, std::uint64_t end, bool first_of_row);
  // Appends text read from a mounted node with the separator its boxes chose.
  bool append_text(text_selection::SelectedText piece, std::string_view text, bool side_by_side);
  // Appends the whole copyable text of a row's text read in place, with no piece record.
  bool append_plain(const el::text_spec::TextSpec& text, bool row_break, bool first_of_row);
  // Appends one text after the separator it takes: a tab when asked, else a line feed unless the
  // text already ends in one; nothing before the first.
  bool append_joined(std::string_view text, bool tab);
};

}  // namespace kivra::runtime::selectable::virtual_selection
