#include "base/json_record.hpp"

#include <vector>

#include "base/panic.hpp"

namespace base::json::detail {

namespace {

// "struct X", "tuple struct X": what a type error says was expected.
std::string expected_form(const RecordTable& table) { return std::string(table.form) + " " + std::string(table.name); }

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The first own field named `key` (or aliased so), in declaration order.
std::size_t field_named(const std::vector<FieldSpec>& fields, std::string_view key) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldSpec& f = fields[i];
    if (f.is_flattened) continue;
    if (f.key == key || (!f.alias_key.empty() && f.alias_key == key)) return i;
  }
  return kNone;
}

bool has_flattened(const RecordTable& table) {
  for (const FieldSpec& f : table.fields) {
    if (f.is_flattened) return true;
  }
  return false;
}

void* field_member(const FieldSpec& f, void* record) { return static_cast<unsigned char*>(record) + f.offset; }

Result<void> read_field(const RecordTable& table, const FieldSpec& f, const Node& value, void* out) {
  if (!f.read) base::fatal("field `" + std::string(f.key) + "` of " + expected_form(table) + " has no reader");
  return f.read(f, value, field_member(f, out));
}

}  // namespace

FieldBase::FieldBase(std::string_view key, std::ptrdiff_t offset, MemberRule rule) {
  spec_.key = key;
  spec_.offset = offset;
  spec_.read = rule.read;
  spec_.write = rule.write;
}

RecordTable record_table(std::string_view name, std::initializer_list<const FieldBase*> fields) {
  RecordTable table{name, {}};
  table.fields.reserve(fields.size());
  for (const FieldBase* f : fields) table.fields.push_back(f->spec());
  table.keys_distinct = !has_flattened(table);
  for (std::size_t i = 0; i < table.fields.size() && table.keys_distinct; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (table.fields[j].key == table.fields[i].key) table.keys_distinct = false;
    }
  }
  return table;
}

RecordBase::RecordBase(RecordTable table, Erased reader) : table_(std::move(table)), read_(reader) {}
RecordBase::RecordBase(const RecordBase&) = default;
RecordBase& RecordBase::operator=(const RecordBase&) = default;
RecordBase::~RecordBase() = default;

Result<void> read_record(const RecordTable& table, const Node& node, void* out) {
  const std::vector<FieldSpec>& fields = table.fields;
  const std::size_t n = fields.size();

  if (node.is_object() && !table.is_tuple) {
    std::vector<bool> seen(n, false);
    for (const Member& member : node.members()) {
      const std::size_t i = field_named(fields, member.key);
      if (i == kNone) continue;  // unknown members are skipped
      if (seen[i]) return std::unexpected(duplicate_field(member, fields[i].key));
      auto done = read_field(table, fields[i], member.value, out);
      if (!done) return std::unexpected(std::move(done).error().within(Segment::of_key(member.key)));
      seen[i] = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!seen[i] && fields[i].is_required && !fields[i].is_flattened) {
        return std::unexpected(missing_field(node, fields[i].key));
      }
    }
    for (const FieldSpec& f : fields) {
      if (!f.is_flattened) continue;
      auto done = read_field(table, f, node, out);
      if (!done) return done;
    }
    return {};
  }

  if (!node.is_array() || has_flattened(table)) {
    return std::unexpected(node.invalid_type(expected_form(table)));
  }
  auto items = node.items();
  for (std::size_t i = 0; i < n && i < items.size(); ++i) {
    auto done = read_field(table, fields[i], items[i], out);
    if (!done) return std::unexpected(std::move(done).error().within(Segment::of_index(i)));
  }
  if (items.size() > n) return std::unexpected(trailing_elements(node, n));
  for (std::size_t i = items.size(); i < n; ++i) {
    // A tuple has no optional tail: every element is required.
    if (fields[i].is_required || table.is_tuple) {
      return std::unexpected(
          invalid_length(node, i, expected_form(table) + " with " + std::to_string(n) + " elements"));
    }
  }
  return {};
}

Result<Value> write_record(const RecordTable& table, const void* value) {
  if (table.is_tuple) {
    Value out = Value::array();
    for (const FieldSpec& f : table.fields) {
      const void* member = static_cast<const unsigned char*>(value) + f.offset;
      Result<Value> got = f.write(f, member);
      if (!got) return got;
      out.push_back(std::move(*got));
    }
    return out;
  }
  Value out = Value::object();
  // An object's members sit in a vector whose elements (const key, value) are copied, not moved,
  // when it grows: room for every field up front keeps nested records from being copied deeply
  // at each growth.
  Value::object_t& members = *out.get_ptr<Value::object_t*>();
  members.reserve(table.fields.size());
  for (const FieldSpec& f : table.fields) {
    if (!f.is_written) continue;
    const void* member = static_cast<const unsigned char*>(value) + f.offset;
    if (f.skip && f.skip(f, member)) continue;
    if (!f.write) base::fatal("field `" + std::string(f.key) + "` of struct " + std::string(table.name) + " has no writer");
    Result<Value> got = f.write(f, member);
    if (!got) return got;
    // The settings record and every record within it come this way on each save: an append
    // spares the search of the members so far, and the key's second copy.
    if (table.keys_distinct) {
      members.emplace_back(std::string(f.key), std::move(*got));
      continue;
    }
    if (!f.is_flattened) {
      out[std::string(f.key)] = std::move(*got);
      continue;
    }
    if (!got->is_object()) return std::unexpected(Error("can only flatten structs and maps"));
    for (auto& [key, item] : got->items()) out[key] = std::move(item);
  }
  return out;
}

Result<void> read_union(const UnionTable& table, const Node& node, void* out) {
  if (table.tag.empty()) {
    for (const Alternative& alternative : table.alternatives) {
      if (alternative.read(node, out)) return {};
    }
    return std::unexpected(union_error(
        node, Error("data did not match any variant of untagged enum " + std::string(table.name))));
  }

  if (!node.is_object()) {
    return std::unexpected(node.invalid_type("internally tagged enum " + std::string(table.name)));
  }
  const Member* tag = nullptr;
  for (const Member& member : node.members()) {
    if (member.key != table.tag) continue;
    if (tag) return std::unexpected(duplicate_field(member, table.tag));
    tag = &member;
  }
  if (!tag) return std::unexpected(missing_field(node, table.tag));
  if (!tag->value.is_string()) return std::unexpected(tag->value.invalid_type("variant identifier"));
  std::size_t chosen = kNone;
  for (std::size_t i = 0; i < table.words.size(); ++i) {
    if (table.words[i] == tag->value.string()) chosen = i;
  }
  if (chosen == kNone) return std::unexpected(unknown_variant(tag->value, tag->value.string(), table.words));
  auto done = table.alternatives[chosen].read(node, out);
  if (!done) return std::unexpected(union_error(node, done.error()));
  return {};
}

Result<void> read_alternative(const UnionTable& table, std::size_t index, const Node& node, void* out) {
  if (index >= table.alternatives.size()) {
    base::fatal("union " + std::string(table.name) + " has no alternative " + std::to_string(index));
  }
  return table.alternatives[index].read(node, out);
}

Result<Value> write_union(const UnionTable& table, std::size_t index, const void* value) {
  auto body = table.alternatives.at(index).write(value);
  if (!body || table.tag.empty()) return body;
  Value out = Value::object();
  out[std::string(table.tag)] = std::string(table.words[index]);
  if (body->is_object()) {
    for (auto& [key, member] : body->items()) out[key] = std::move(member);
  }
  return out;
}

}  // namespace base::json::detail
