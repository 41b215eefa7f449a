#pragma once
// The rules that turn one line of text read on a call window into a person's name: the clean-up
// of a tile's label (role markers such as "(Host, me)", the call apps' own labels, stray marks
// around the text) and the stricter test a caption line must pass (no digits, no web addresses,
// no words of meeting titles). Role words and labels are listed in English, Estonian and Russian.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::vision::ocr {

// The name a tile's label holds, or none when it holds no person's name: "Anna Berg (Host, me)"
// gives "Anna Berg", "Recording" and "Powered by Teams" give none.
std::optional<std::string> clean_tile_name(std::string_view text);

// The text before a trailing group `open` … `close` made only of role words ("host", "me",
// "külaline", "гость" …, split at white space, ",", "/", "|" and "·"), or none.
std::optional<std::string> strip_role_suffix(std::string_view text, char open, char close);

// A cleaned label that also reads as a person's name: one to four words, no digits, no web
// address, mostly letters, no word of a meeting's or an organisation's title, and a capital in a
// lone word. "Jane Roe (Host)" gives "Jane Roe"; "Room 204" and "City Council Meeting" none.
std::optional<std::string> person_name(std::string_view text);

// The number of single-character insertions, deletions and substitutions, over Unicode
// characters, that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace tavrin::vision::ocr
