#include "kivra/text/text_spec.hpp"

#include <cstring>

#include "base/unicode_text.hpp"

namespace kivra::el::text_spec {

namespace {

bool on_boundary(std::string_view text, std::uint32_t at) { return base::unicode::is_char_boundary(text, at); }

void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

// Wipes the string and gives its block back, so nothing of it stays behind.
void wipe_and_release(std::string& s) {
  wipe(s);
  std::string().swap(s);
}

}  // namespace

std::string_view TextSpec::source_text() const {
  if (concealed && reveal) return secret.view();
  return text;
}

std::optional<std::string_view> TextSpec::source_slice(std::uint32_t start, std::uint32_t end) const {
  const std::string_view src = source_text();
  if (start > end || end > src.size() || !on_boundary(src, start) || !on_boundary(src, end)) return std::nullopt;
  return src.substr(start, end - start);
}

std::optional<std::string> TextSpec::copy_slice(std::uint32_t start, std::uint32_t end) const {
  if (concealed) return std::nullopt;
  std::string out;
  std::uint32_t at = start;
  static const std::vector<ByteRange> none;
  for (const ByteRange& cut : extras ? extras->uncopied : none) {
    if (cut.end <= at || cut.start >= end) continue;
    if (cut.start > at) {
      const auto piece = source_slice(at, cut.start);
      if (!piece) return std::nullopt;
      out += *piece;
    }
    at = std::max(at, cut.end);
  }
  if (at < end) {
    const auto piece = source_slice(at, end);
    if (!piece) return std::nullopt;
    out += *piece;
  }
  return out;
}

void TextSpec::replace_content(std::string content) {
  letter_case = applied_case;
  if (concealed) {
    // A concealed text keeps its content only in wiping storage; the shown text stays bullets.
    secret.assign(content);
    if (!content.empty()) explicit_bzero(content.data(), content.size());
  } else {
    // Zero the old bytes while the block is still ours: assignment may reuse it or free it.
    wipe(text);
    text = std::move(content);
  }
  cached_hash.reset();
}

void TextSpec::apply_case() {
  if (letter_case == 0 || letter_case == 1) {
    // In place: the text may be a secret, whose old bytes must not be left behind in a copy.
    for (char& c : text) c = letter_case == 0 ? base::unicode::ascii_upper(c) : base::unicode::ascii_lower(c);
    cached_hash.reset();
    applied_case = letter_case;
  }
  letter_case = 2;
}

void TextSpec::conceal() {
  concealed = true;
  wipe_and_release(text);
  secret.clear();
  if (extras) {
    for (EditRecord& record : extras->edit_records) {
      for (auto* field : {&record.before, &record.after, &record.inserted}) {
        if (*field) wipe_and_release(**field);
      }
    }
    extras->edit_records.clear();
  }
  // A fixed run, so that the shown text does not tell the secret's length.
  text = kConcealed;
  letter_case = 2;
  applied_case = 2;
  reveal = false;
  break_anywhere = false;
  cached_hash.reset();
}

}  // namespace kivra::el::text_spec
