#pragma once
// Naming the rows of a growth list: paint hands over the rows it laid out (a node index with
// whatever it keeps beside it) and gets their node ids back in the same order.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "kivra/runtime/nodes/types.hpp"

namespace kivra::runtime::growth_rows {

template <class T>
std::vector<types::NodeId> row_ids(std::span<const std::pair<std::uint32_t, T>> rows, const std::vector<types::Node>& nodes) {
  std::vector<types::NodeId> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) ids.push_back(nodes.at(row.first).id);
  return ids;
}

}  // namespace kivra::runtime::growth_rows
