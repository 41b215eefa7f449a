#pragma once
// The HTML sanitizer for markup that comes from outside the app. It keeps a plain subset of
// elements and attributes in one pass over the input and drops what could run code or fetch from
// a foreign place; malformed markup ends the output early rather than being guessed at.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivra::clipboard::html {

std::string sanitize_html(std::string_view input);

// The pieces the rules refer to, public for their tests.
struct Attribute {
  std::string name;  // lowercased
  std::optional<std::string_view> value;  // as written, not decoded
};
struct Tag {
  std::string name;  // lowercased
  std::vector<Attribute> attributes;  // those the attribute filter kept, in order
  bool self_closing = false;
  std::size_t length = 0;  // bytes from the start of the name through the closing ">"
};
// Parses the tag whose name starts `text`; none when the text ends before its ">" or inside a
// quoted value.
std::optional<Tag> parse_tag(std::string_view text);
void write_start_tag(std::string& out, const Tag& tag);
std::string decode_entities(std::string_view text);
bool url_allowed(std::string_view value, bool image);
bool data_image_allowed(std::string_view normalised);
bool css_safe(std::string_view css);
bool css_clean(std::string_view css);

}  // namespace kivra::clipboard::html
