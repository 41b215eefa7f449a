#pragma once
// Font files built for the text tests: a real font with tables added to it.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kivra::text::testing {

// A font file with more tables: the directory is rebuilt in tag order, the old tables move down by
// the records added, and the new ones follow at the end.
inline std::string with_tables(const std::string& font, const std::map<std::uint32_t, std::vector<std::uint8_t>>& extra) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(font.data());
  auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(b[at] << 8 | b[at + 1]); };
  auto u32 = [&](std::size_t at) { return u16(at) << 16 | u16(at + 2); };
  struct Record {
    std::uint32_t tag, sum, at, length;
  };
  std::vector<Record> records;
  const std::size_t count = u16(4);
  const std::uint32_t shift = static_cast<std::uint32_t>(16 * extra.size());
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t r = 12 + 16 * k;
    records.push_back({u32(r), u32(r + 4), u32(r + 8) + shift, u32(r + 12)});
  }
  std::string out = font.substr(0, 12);
  std::string body = font.substr(12 + 16 * count);
  while (body.size() % 4 != 0) body.push_back('\0');
  for (const auto& [tag, table] : extra) {
    const auto at = static_cast<std::uint32_t>(12 + 16 * (count + extra.size()) + body.size());
    records.push_back({tag, 0, at, static_cast<std::uint32_t>(table.size())});
    body.append(table.begin(), table.end());
    while (body.size() % 4 != 0) body.push_back('\0');
  }
  std::ranges::sort(records, {}, &Record::tag);
  auto put16 = [&](std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
  };
  out[4] = static_cast<char>(records.size() >> 8);
  out[5] = static_cast<char>(records.size());
  for (const Record& r : records) {
    for (const std::uint32_t v : {r.tag, r.sum, r.at, r.length}) {
      put16(v >> 16);
      put16(v & 0xFFFF);
    }
  }
  return out + body;
}

}  // namespace kivra::text::testing
