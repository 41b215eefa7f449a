#pragma once
// Table checks of a JSON word set (an enum written as words).

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.hpp"

namespace support {

// Every word reads, as text and as a parsed value, to its value and is written as itself; the
// table names every word of the set.
template <class E>
void expect_words(std::initializer_list<std::pair<const char*, E>> table) {
  ASSERT_EQ(base::json::words_of<E>().size(), table.size()) << "no word more, none less";
  for (const auto& [word, value] : table) {
    SCOPED_TRACE(word);
    const std::string quoted = "\"" + std::string(word) + "\"";
    EXPECT_EQ(base::json::read_text<E>(quoted).value(), value);
    EXPECT_EQ(base::json::read_value<E>(base::json::Value(word)).value(), value);
    EXPECT_EQ(base::json::write_text(value).value(), quoted);
    EXPECT_EQ(base::json::write_value(value).value(), base::json::Value(word));
  }
}

// The error text of reading `text` as E; empty when it read.
template <class E>
std::string word_refusal(std::string_view text) {
  auto read = base::json::read_text<E>(text);
  return read ? std::string() : read.error().text();
}

}  // namespace support
