// The command-line parser: the definitions, the parse result, reading values, and parsing with
// clap 4's rules and error texts.

#include "base/command_line.hpp"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>
#include <utility>

#include "base/command_line_layout.hpp"
#include "base/panic.hpp"
#include "base/unicode_text.hpp"

namespace base::cli {

// ---- definitions -------------------------------------------------------------------------

Arg::Arg(std::string id, ArgKind kind) : id_(std::move(id)), kind_(kind) {
  value_name_ = unicode::ascii_upper(id_);
  if (kind_ != ArgKind::positional) {
    long_ = id_;
    std::ranges::replace(long_, '_', '-');
  }
}

Arg Arg::flag(std::string id) { return Arg(std::move(id), ArgKind::flag); }
Arg Arg::option(std::string id) { return Arg(std::move(id), ArgKind::option); }
Arg Arg::positional(std::string id) { return Arg(std::move(id), ArgKind::positional); }

Arg& Arg::long_name(std::string name) { long_ = std::move(name); return *this; }
Arg& Arg::short_name(char letter) { short_ = letter; return *this; }
Arg& Arg::value_name(std::string name) { value_name_ = std::move(name); return *this; }
Arg& Arg::help(std::string text) { help_ = std::move(text); return *this; }
Arg& Arg::type(ValueType type) { type_ = type; return *this; }
Arg& Arg::range(std::int64_t min, std::int64_t max) {
  type_ = ValueType::ranged_i64;
  min_ = min;
  max_ = max;
  return *this;
}
Arg& Arg::choices(std::vector<PossibleValue> values) {
  type_ = ValueType::choice;
  choices_ = std::move(values);
  return *this;
}
Arg& Arg::default_value(std::string text) { default_ = std::move(text); return *this; }
Arg& Arg::required(bool yes) { required_ = yes; return *this; }
Arg& Arg::conflicts_with(std::string id) { conflicts_.push_back(std::move(id)); return *this; }
Arg& Arg::multiple(bool yes) { multiple_ = yes; return *this; }
Arg& Arg::last(bool yes) { last_ = yes; return *this; }
Arg& Arg::trailing_var_arg(bool yes) { trailing_var_arg_ = yes; return *this; }
Arg& Arg::allow_hyphen_values(bool yes) { allow_hyphen_values_ = yes; return *this; }
Arg& Arg::append(bool yes) { append_ = yes; return *this; }
Arg& Arg::delimiter(char c) { delimiter_ = c; return *this; }

Command::Command(std::string name) : name_(std::move(name)) {}

Command& Command::version(std::string text) { version_ = std::move(text); return *this; }
Command& Command::about(std::string text) { about_ = std::move(text); return *this; }
Command& Command::long_about(std::string text) { long_about_ = std::move(text); return *this; }
Command& Command::after_help(std::string text) { after_help_ = std::move(text); return *this; }
Command& Command::alias(std::string name) { aliases_.push_back(std::move(name)); return *this; }
Command& Command::visible_alias(std::string name) { visible_aliases_.push_back(std::move(name)); return *this; }
Command& Command::hide(bool yes) { hidden_ = yes; return *this; }
Command& Command::subcommand_required(bool yes) { subcommand_required_ = yes; return *this; }
Command& Command::args_conflicts_with_subcommands(bool yes) { args_conflicts_ = yes; return *this; }
Command& Command::arg(Arg arg) { args_.push_back(std::move(arg)); return *this; }
Command& Command::subcommand(Command command) { subcommands_.push_back(std::move(command)); return *this; }

const Command* Command::find_subcommand(std::string_view name) const {
  for (const auto& sub : subcommands_) {
    if (sub.name_ == name || std::ranges::find(sub.aliases_, name) != sub.aliases_.end() ||
        std::ranges::find(sub.visible_aliases_, name) != sub.visible_aliases_.end()) {
      return &sub;
    }
  }
  return nullptr;
}

Command* Command::find_subcommand_mut(std::string_view name) {
  return const_cast<Command*>(std::as_const(*this).find_subcommand(name));
}

const Arg* Command::find_arg(std::string_view id) const {
  for (const auto& arg : args_) {
    if (arg.id() == id) return &arg;
  }
  return nullptr;
}

// ---- parse result ------------------------------------------------------------------------

namespace {

std::size_t value_index(ValueType type, bool is_flag) {
  if (is_flag) return Value(std::in_place_type<bool>).index();
  switch (type) {
    case ValueType::text:
    case ValueType::choice: return Value(std::in_place_type<std::string>).index();
    case ValueType::path: return Value(std::in_place_type<std::filesystem::path>).index();
    case ValueType::u64: return Value(std::in_place_type<std::uint64_t>).index();
    case ValueType::ranged_i64: return Value(std::in_place_type<std::int64_t>).index();
    case ValueType::f32: return Value(std::in_place_type<float>).index();
  }
  return 0;
}

std::string_view type_name(std::size_t index) {
  constexpr std::string_view names[] = {"bool", "std::string", "std::filesystem::path", "std::uint64_t",
                                        "std::int64_t", "float"};
  return index < std::size(names) ? names[index] : "unknown";
}

}  // namespace

Matches::Matches() = default;
Matches::~Matches() = default;
Matches::Matches(Matches&&) noexcept = default;
Matches& Matches::operator=(Matches&&) noexcept = default;

const Matches::Entry* Matches::find(std::string_view id) const {
  for (const auto& e : entries_) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

bool Matches::contains(std::string_view id) const {
  const Entry* e = find(id);
  return e && !e->values.empty();
}

std::optional<ValueSource> Matches::value_source(std::string_view id) const {
  const Entry* e = find(id);
  if (!e) return std::nullopt;
  return e->source;
}

const std::vector<Value>* Matches::peek(std::string_view id, std::size_t wanted) const {
  const Entry* e = find(id);
  if (!e) return nullptr;
  if (e->index != wanted) {
    base::fatal("Mismatch between definition and access of `" + std::string(id) + "`. Could not downcast to " +
                std::string(type_name(wanted)) + ", need to downcast to " + std::string(type_name(e->index)));
  }
  return &e->values;
}

std::optional<std::vector<Value>> Matches::take(std::string_view id, std::size_t wanted) {
  if (!peek(id, wanted)) return std::nullopt;
  auto it = std::ranges::find_if(entries_, [&](const Entry& e) { return e.id == id; });
  std::vector<Value> values = std::move(it->values);
  entries_.erase(it);
  return values;
}

void Matches::add(std::string_view id, ValueType type, bool is_flag, ValueSource source, Value value) {
  auto it = std::ranges::find_if(entries_, [&](const Entry& e) { return e.id == id; });
  if (it == entries_.end()) {
    entries_.push_back(Entry{std::string(id), value_index(type, is_flag), source, {}});
    it = std::prev(entries_.end());
  }
  it->values.push_back(std::move(value));
}

void Matches::set_subcommand(SubcommandMatch match) {
  subcommand_ = std::make_unique<SubcommandMatch>(std::move(match));
}

std::optional<SubcommandMatch> Matches::remove_subcommand() {
  if (!subcommand_) return std::nullopt;
  SubcommandMatch out = std::move(*subcommand_);
  subcommand_.reset();
  return out;
}

// ---- reading records -----------------------------------------------------------------------

ReadError ReadError::missing_argument(std::string_view id) {
  return {"the following required argument was not provided: " + std::string(id)};
}
ReadError ReadError::missing_subcommand() { return {"a subcommand is required but one was not provided"}; }
ReadError ReadError::unrecognized_subcommand(std::string_view name) {
  return {"the subcommand '" + std::string(name) + "' wasn't recognized"};
}

std::expected<bool, ReadError> read_flag(Matches& matches, std::string_view id) {
  return read_required<bool>(matches, id);
}

std::expected<SubcommandMatch, ReadError> read_subcommand(Matches& matches) {
  auto sub = matches.remove_subcommand();
  if (!sub) return std::unexpected(ReadError::missing_subcommand());
  return std::move(*sub);
}

// ---- paths ---------------------------------------------------------------------------------

std::optional<std::string_view> file_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "." components do not count, as Rust's component iterator skips them.
  while (true) {
    if (path == "." || path.empty() || path == "/") return std::nullopt;
    std::size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == ".") {
      path = path.substr(0, slash);
      while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
      continue;
    }
    if (last == ".." || last.empty()) return std::nullopt;
    return last;
  }
}

std::optional<std::string_view> file_stem(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name->substr(0, dot);
}

// ---- parsing -------------------------------------------------------------------------------

namespace {

enum class IntError { empty, invalid_digit, pos_overflow, neg_overflow };

std::string_view int_error_text(IntError e) {
  switch (e) {
    case IntError::empty: return "cannot parse integer from empty string";
    case IntError::invalid_digit: return "invalid digit found in string";
    case IntError::pos_overflow: return "number too large to fit in target type";
    case IntError::neg_overflow: return "number too small to fit in target type";
  }
  return "";
}

std::expected<std::uint64_t, IntError> parse_u64(std::string_view s) {
  if (s.empty()) return std::unexpected(IntError::empty);
  if (s[0] == '+') {
    s.remove_prefix(1);
    if (s.empty()) return std::unexpected(IntError::invalid_digit);
  }
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::unexpected(IntError::invalid_digit);
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::unexpected(IntError::pos_overflow);
    }
    value = value * 10 + digit;
  }
  return value;
}

std::expected<std::int64_t, IntError> parse_i64(std::string_view s) {
  if (s.empty()) return std::unexpected(IntError::empty);
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
    if (s.empty()) return std::unexpected(IntError::invalid_digit);
  }
  std::int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::unexpected(IntError::invalid_digit);
    int digit = c - '0';
    if (negative) {
      if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
        return std::unexpected(IntError::neg_overflow);
      }
      value = value * 10 - digit;
    } else {
      if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
        return std::unexpected(IntError::pos_overflow);
      }
      value = value * 10 + digit;
    }
  }
  return value;
}

// Rust's float grammar: a sign, then inf, infinity, nan (any case) or digits with an optional
// fraction and exponent. Parsed in the C locale so the decimal point is always ".".
std::expected<float, std::string_view> parse_f32(std::string_view s) {
  if (s.empty()) return std::unexpected("cannot parse float from empty string");
  std::string_view body = s;
  if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
  bool ok = false;
  if (unicode::equals_ignoring_ascii_case(body, "inf") || unicode::equals_ignoring_ascii_case(body, "infinity") ||
      unicode::equals_ignoring_ascii_case(body, "nan")) {
    ok = true;
  } else {
    std::size_t i = 0;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++int_digits;
    if (i < body.size() && body[i] == '.') {
      ++i;
      while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++frac_digits;
    }
    ok = int_digits + frac_digits > 0;
    if (ok && i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
      ++i;
      if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
      std::size_t exp_digits = 0;
      while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++exp_digits;
      ok = exp_digits > 0;
    }
    ok = ok && i == body.size();
  }
  if (!ok) return std::unexpected("invalid float literal");
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  std::string text(s);
  return strtof_l(text.c_str(), nullptr, c_locale);
}

struct ErrorText {
  std::string message;
  std::vector<std::string> similar;  // "a similar argument exists: '--force'"
  std::vector<std::string> tips;
  std::optional<std::string> usage;
};

Exit error_exit(const ErrorText& e) {
  std::string s = "error: " + e.message;
  bool suggested = false;
  for (const auto& line : e.similar) {
    s += "\n";
    if (!suggested) s += "\n";
    suggested = true;
    s += "  tip: " + line;
  }
  if (!e.tips.empty()) {
    if (!suggested) s += "\n";
    for (const auto& tip : e.tips) s += "\n  tip: " + tip;
  }
  if (e.usage) s += "\n\nUsage: " + *e.usage;
  s += "\n\nFor more information, try '--help'.\n";
  return Exit{std::move(s), Stream::err, 2};
}

std::string values_list(std::string_view heading, const std::vector<std::string>& values) {
  if (values.empty()) return {};
  std::string s = "\n  [" + std::string(heading) + ": ";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) s += ", ";
    s += detail::quoted_if_spaced(values[i]);
  }
  return s + "]";
}

// Jaro similarity, as clap's suggestions use it.
double jaro(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  std::size_t range = std::max(a.size(), b.size()) / 2;
  range = range > 0 ? range - 1 : 0;
  std::vector<bool> a_flags(a.size()), b_flags(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t lo = i > range ? i - range : 0;
    std::size_t hi = std::min(b.size(), i + range + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (a[i] == b[j] && !b_flags[j]) {
        a_flags[i] = b_flags[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_flags[i]) continue;
    while (!b_flags[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  transpositions /= 2;
  auto m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          static_cast<double>(matches - transpositions) / m) /
         3.0;
}

// The candidates similar enough to `value`, least similar first (clap's order).
std::vector<std::string> did_you_mean(std::string_view value, const std::vector<std::string>& candidates) {
  std::vector<std::pair<double, std::string>> scored;
  for (const auto& c : candidates) {
    double confidence = jaro(value, c);
    if (confidence > 0.7) scored.emplace_back(confidence, c);
  }
  std::ranges::stable_sort(scored, {}, &std::pair<double, std::string>::first);
  std::vector<std::string> out;
  for (auto& s : scored) out.push_back(std::move(s.second));
  return out;
}

std::vector<std::string> all_subcommand_names(const Command& command) {
  std::vector<std::string> names;
  for (const auto& sub : command.subcommands()) {
    names.push_back(sub.name());
    for (const auto& a : sub.visible_aliases()) names.push_back(a);
    for (const auto& a : sub.aliases()) names.push_back(a);
  }
  if (!command.subcommands().empty() && !command.find_subcommand("help")) names.emplace_back("help");
  return names;
}

std::vector<std::string> long_names(const Command& command) {
  std::vector<std::string> names;
  for (const auto& arg : command.args()) {
    if (!arg.long_name().empty()) names.push_back(arg.long_name());
  }
  names.emplace_back("help");
  if (!command.get_version().empty()) names.emplace_back("version");
  return names;
}

// Parses the words of one command; a subcommand's words are handed to a parser of its own.
class Level {
 public:
  Level(const Command& command, std::string name, std::span<const std::string> words)
      : cmd_(command), name_(std::move(name)), words_(words) {
    for (const auto& arg : cmd_.args()) {
      if (arg.kind() == ArgKind::positional) positionals_.push_back(&arg);
    }
  }

  std::expected<Matches, Exit> run() {
    std::size_t i = 0;
    std::optional<std::pair<const Command*, std::size_t>> sub;
    for (; i < words_.size(); ++i) {
      const std::string& word = words_[i];
      if (!trailing_) {
        if (!in_positional_) {
          if (const Command* found = possible_subcommand(word)) {
            sub = {found, i};
            break;
          }
          if (word == "help" && has_help_subcommand() && subcommands_allowed()) {
            return std::unexpected(help_walk(i + 1));
          }
        }
        if (word == "--") {
          if (!hyphen_value_pending()) {
            trailing_ = true;
            if (auto r = resolve_pending(); !r) return std::unexpected(r.error());
            continue;
          }
        } else if (word.starts_with("--")) {
          auto r = long_arg(word);
          if (!r) return std::unexpected(r.error());
          if (*r) continue;
        } else if (word.size() > 1 && word[0] == '-') {
          auto r = short_args(word);
          if (!r) return std::unexpected(r.error());
          if (*r) continue;
        }
        if (pending_) {
          const Arg* arg = std::exchange(pending_, nullptr);
          if (auto r = complete_option(*arg, word); !r) return std::unexpected(r.error());
          continue;
        }
      }
      if (auto r = positional(word); !r) return std::unexpected(r.error());
    }

    if (auto r = resolve_pending(); !r) return std::unexpected(r.error());
    if (sub) {
      auto [command, at] = *sub;
      Level child(*command, name_ + " " + command->name(), words_.subspan(at + 1));
      auto matches = child.run();
      if (!matches) return matches;
      matches_.set_subcommand(SubcommandMatch{command->name(), std::move(*matches)});
    }
    add_defaults();
    if (auto r = validate(sub.has_value()); !r) return std::unexpected(r.error());
    return std::move(matches_);
  }

 private:
  using Step = std::expected<bool, Exit>;  // true: the word was consumed

  bool has_help_subcommand() const { return !cmd_.subcommands().empty() && !cmd_.find_subcommand("help"); }
  bool subcommands_allowed() const { return !(cmd_.is_args_conflicts_with_subcommands() && valid_arg_found_); }

  const Command* possible_subcommand(std::string_view word) const {
    if (!subcommands_allowed() || !unicode::is_valid_utf8(word)) return nullptr;
    return cmd_.find_subcommand(word);
  }

  bool hyphen_value_pending() const {
    return (pending_ && pending_->allows_hyphen_values()) || (in_positional_ && in_positional_->allows_hyphen_values());
  }

  const Arg* current_positional() const {
    if (in_positional_) return in_positional_;
    return pos_counter_ < positionals_.size() ? positionals_[pos_counter_] : nullptr;
  }

  bool positional_takes_hyphens() const {
    const Arg* p = current_positional();
    return p && p->allows_hyphen_values() && !p->is_last();
  }

  Exit help_exit(bool long_help) const {
    return Exit{detail::help_page(cmd_, name_, long_help), Stream::out, 0};
  }

  Exit version_exit() const { return Exit{cmd_.name() + " " + cmd_.get_version() + "\n", Stream::out, 0}; }

  // `help a b`: the long help of the named subcommand.
  Exit help_walk(std::size_t from) const {
    const Command* command = &cmd_;
    std::string name = name_;
    for (std::size_t k = from; k < words_.size(); ++k) {
      const std::string& word = words_[k];
      const Command* next = unicode::is_valid_utf8(word) ? command->find_subcommand(word) : nullptr;
      if (!next && word == "help" && !command->subcommands().empty()) next = &detail::help_subcommand();
      if (!next) {
        return error_exit({"unrecognized subcommand '" + unicode::utf8_lossy_subparts(word) + "'", {}, {}, detail::help_usage(*command, name)});
      }
      command = next;
      name += " " + next->name();
    }
    return Exit{detail::help_page(*command, name, true), Stream::out, 0};
  }

  bool given(const Arg& arg) const { return std::ranges::find(used_, arg.id()) != used_.end(); }
  void mark_used(const Arg& arg) {
    if (!given(arg)) used_.push_back(arg.id());
  }

  Exit repeated(const Arg& arg) const {
    std::string display = detail::arg_display(arg);
    return error_exit({"the argument '" + display + "' cannot be used multiple times", {}, {},
                       detail::help_usage(cmd_, name_)});
  }

  Exit empty_value(const Arg& arg) const {
    std::vector<std::string> names;
    for (const auto& v : arg.choices()) names.push_back(v.name);
    return error_exit({"a value is required for '" + detail::arg_display(arg) + "' but none was supplied" +
                           values_list("possible values", names),
                       {}, {}, std::nullopt});
  }

  Exit invalid_value(const Arg& arg, const std::string& value) const {
    if (value.empty()) return empty_value(arg);
    std::vector<std::string> names;
    for (const auto& v : arg.choices()) names.push_back(v.name);
    ErrorText e{"invalid value '" + value + "' for '" + detail::arg_display(arg) + "'" +
                    values_list("possible values", names),
                {}, {}, std::nullopt};
    auto similar = did_you_mean(value, names);
    if (!similar.empty()) e.similar.push_back("a similar value exists: '" + similar.back() + "'");
    return error_exit(e);
  }

  Exit validation(const Arg& arg, std::string_view value, std::string_view reason) const {
    return error_exit({"invalid value '" + std::string(value) + "' for '" + detail::arg_display(arg) + "': " +
                           std::string(reason),
                       {}, {}, std::nullopt});
  }

  Exit invalid_utf8() const {
    return error_exit({"invalid UTF-8 was detected in one or more arguments", {}, {}, detail::help_usage(cmd_, name_)});
  }

  std::expected<Value, Exit> parse_value(const Arg& arg, const std::string& raw) const {
    switch (arg.type()) {
      case ValueType::text:
        if (!unicode::is_valid_utf8(raw)) return std::unexpected(invalid_utf8());
        return Value(raw);
      case ValueType::path:
        if (raw.empty()) return std::unexpected(empty_value(arg));
        return Value(std::filesystem::path(raw));
      case ValueType::u64: {
        if (!unicode::is_valid_utf8(raw)) return std::unexpected(invalid_utf8());
        auto n = parse_u64(raw);
        if (!n) return std::unexpected(validation(arg, raw, int_error_text(n.error())));
        return Value(*n);
      }
      case ValueType::ranged_i64: {
        if (!unicode::is_valid_utf8(raw)) return std::unexpected(invalid_utf8());
        auto n = parse_i64(raw);
        if (!n) return std::unexpected(validation(arg, raw, int_error_text(n.error())));
        if (*n < arg.min() || *n > arg.max()) {
          std::string shown = std::to_string(*n);
          return std::unexpected(validation(
              arg, shown, shown + " is not in " + std::to_string(arg.min()) + "..=" + std::to_string(arg.max())));
        }
        return Value(*n);
      }
      case ValueType::choice: {
        if (!unicode::is_valid_utf8(raw)) return std::unexpected(invalid_value(arg, unicode::utf8_lossy_subparts(raw)));
        for (const auto& v : arg.choices()) {
          if (v.name == raw) return Value(raw);
        }
        return std::unexpected(invalid_value(arg, raw));
      }
      case ValueType::f32: {
        if (!unicode::is_valid_utf8(raw)) return std::unexpected(invalid_utf8());
        auto f = parse_f32(raw);
        if (!f) return std::unexpected(validation(arg, raw, f.error()));
        return Value(*f);
      }
    }
    return std::unexpected(invalid_utf8());
  }

  std::expected<void, Exit> add_values(const Arg& arg, const std::string& raw, ValueSource source) {
    std::vector<std::string> pieces;
    if (arg.value_delimiter() != 0) {
      std::size_t start = 0;
      while (true) {
        std::size_t at = raw.find(arg.value_delimiter(), start);
        pieces.push_back(raw.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
      }
    } else {
      pieces.push_back(raw);
    }
    for (const auto& piece : pieces) {
      auto value = parse_value(arg, piece);
      if (!value) return std::unexpected(value.error());
      matches_.add(arg.id(), arg.type(), false, source, std::move(*value));
    }
    return {};
  }

  std::expected<void, Exit> complete_option(const Arg& arg, std::optional<std::string> raw) {
    if (!raw) return std::unexpected(empty_value(arg));
    if (given(arg) && !arg.is_append()) return std::unexpected(repeated(arg));
    mark_used(arg);
    return add_values(arg, *raw, ValueSource::command_line);
  }

  std::expected<void, Exit> resolve_pending() {
    if (!pending_) return {};
    const Arg* arg = std::exchange(pending_, nullptr);
    return complete_option(*arg, std::nullopt);
  }

  std::expected<void, Exit> set_flag(const Arg& arg) {
    if (auto r = resolve_pending(); !r) return r;
    if (given(arg)) return std::unexpected(repeated(arg));
    mark_used(arg);
    matches_.add(arg.id(), arg.type(), true, ValueSource::command_line, Value(true));
    return {};
  }

  const Arg* by_long(std::string_view name) const {
    for (const auto& arg : cmd_.args()) {
      if (arg.kind() != ArgKind::positional && arg.long_name() == name) return &arg;
    }
    return nullptr;
  }

  const Arg* by_short(char c) const {
    for (const auto& arg : cmd_.args()) {
      if (arg.kind() != ArgKind::positional && arg.short_name() == c) return &arg;
    }
    return nullptr;
  }

  bool known_short(char c) const { return c == 'h' || (c == 'V' && !cmd_.get_version().empty()) || by_short(c); }

  Step long_arg(const std::string& word) {
    if (hyphen_value_pending()) return false;
    std::string_view body = std::string_view(word).substr(2);
    std::size_t eq = body.find('=');
    std::string_view name = body.substr(0, eq);
    std::optional<std::string> attached;
    if (eq != std::string_view::npos) attached = std::string(body.substr(eq + 1));

    if (unicode::is_valid_utf8(name) && !name.empty()) {
      if (name == "help") {
        if (auto r = resolve_pending(); !r) return std::unexpected(r.error());
        return std::unexpected(help_exit(true));
      }
      if (name == "version" && !cmd_.get_version().empty()) {
        if (auto r = resolve_pending(); !r) return std::unexpected(r.error());
        return std::unexpected(version_exit());
      }
      if (const Arg* arg = by_long(name)) {
        valid_arg_found_ = true;
        if (arg->kind() == ArgKind::flag) {
          if (attached) {
            std::vector<std::string> used = used_;
            pending_ = nullptr;
            return std::unexpected(error_exit({"unexpected value '" + unicode::utf8_lossy_subparts(*attached) + "' for '" +
                                                   detail::arg_display(*arg) + "' found; no more were expected",
                                               {}, {}, detail::smart_usage(cmd_, name_, used)}));
          }
          if (auto r = set_flag(*arg); !r) return std::unexpected(r.error());
          return true;
        }
        if (auto r = resolve_pending(); !r) return std::unexpected(r.error());
        if (attached) {
          if (auto r = complete_option(*arg, attached); !r) return std::unexpected(r.error());
        } else {
          pending_ = arg;
        }
        return true;
      }
    }
    if (positional_takes_hyphens()) return false;
    pending_ = nullptr;
    return std::unexpected(unknown_long(unicode::utf8_lossy_subparts(name)));
  }

  Exit unknown_long(const std::string& name) {
    ErrorText e{"unexpected argument '--" + name + "' found", {}, {}, std::nullopt};
    std::vector<std::string> used = used_;
    auto similar = did_you_mean(name, long_names(cmd_));
    std::optional<std::string> in_subcommand;
    if (similar.empty()) {
      // A flag of a subcommand named later on the command line.
      std::optional<std::size_t> best;
      for (const auto& sub : cmd_.subcommands()) {
        auto candidates = did_you_mean(name, long_names(sub));
        if (candidates.empty()) continue;
        auto at = std::ranges::find(words_, sub.name());
        if (at == words_.end()) continue;
        auto score = static_cast<std::size_t>(at - words_.begin());
        if (!best || score < *best) {
          best = score;
          in_subcommand = "'" + sub.name() + " --" + candidates.back() + "' exists";
        }
      }
    }
    bool trailing_tip = (similar.empty() || std::ranges::any_of(positionals_, [](const Arg* p) {
                          return p->is_last() || p->is_trailing_var_arg();
                        })) &&
                        !trailing_ && !positionals_.empty();
    if (trailing_tip) e.tips.push_back("to pass '--" + name + "' as a value, use '-- --" + name + "'");
    if (!similar.empty()) {
      e.similar.push_back("a similar argument exists: '--" + similar.back() + "'");
      if (const Arg* arg = by_long(similar.back())) {
        if (std::ranges::find(used, arg->id()) == used.end()) used.push_back(arg->id());
      }
    } else if (in_subcommand) {
      e.tips.push_back(*in_subcommand);
    }
    e.usage = detail::smart_usage(cmd_, name_, used);
    return error_exit(e);
  }

  Step short_args(const std::string& word) {
    if (hyphen_value_pending()) return false;
    if (positional_takes_hyphens()) {
      bool all_known = std::ranges::all_of(word.substr(1), [&](char c) { return known_short(c); });
      if (!all_known) return false;
    }
    for (std::size_t k = 1; k < word.size();) {
      const unicode::Decoded d = unicode::decode_first(std::string_view(word).substr(k));
      if (!d.valid || d.length != 1) {
        pending_ = nullptr;
        std::string shown = d.valid ? word.substr(k, d.length) : unicode::utf8_lossy_subparts(std::string_view(word).substr(k));
        return std::unexpected(unknown_short("-" + shown));
      }
      char c = word[k];
      ++k;
      if (c == 'h') {
        if (auto r = resolve_pending(); !r) return std::unexpected(r.error());
        return std::unexpected(help_exit(false));
      }
      if (c == 'V' && !cmd_.get_version().empty()) {
        if (auto r = resolve_pending(); !r) return std::unexpected(r.error());
        return std::unexpected(version_exit());
      }
      const Arg* arg = by_short(c);
      if (!arg) {
        pending_ = nullptr;
        return std::unexpected(unknown_short(std::string("-") + c));
      }
      valid_arg_found_ = true;
      if (arg->kind() == ArgKind::flag) {
        if (auto r = set_flag(*arg); !r) return std::unexpected(r.error());
        continue;
      }
      if (auto r = resolve_pending(); !r) return std::unexpected(r.error());
      if (k < word.size()) {
        std::string rest = word.substr(k);
        if (rest[0] == '=') rest.erase(0, 1);
        if (auto r = complete_option(*arg, rest); !r) return std::unexpected(r.error());
      } else {
        pending_ = arg;
      }
      return true;
    }
    return true;
  }

  Exit unknown_short(const std::string& shown) const {
    ErrorText e{"unexpected argument '" + shown + "' found", {}, {}, detail::help_usage(cmd_, name_)};
    if (!trailing_ && !positionals_.empty()) {
      e.tips.push_back("to pass '" + shown + "' as a value, use '-- " + shown + "'");
    }
    return error_exit(e);
  }

  std::expected<void, Exit> positional(const std::string& word) {
    const Arg* target = current_positional();
    if (trailing_ && !in_positional_) {
      auto last = std::ranges::find_if(positionals_, [](const Arg* p) { return p->is_last(); });
      if (last != positionals_.end()) target = *last;
    }
    if (!target) return std::unexpected(no_positional(word));
    if (target->is_last() && !trailing_) {
      return std::unexpected(error_exit(
          {"unexpected argument '" + unicode::utf8_lossy_subparts(word) + "' found", {}, {}, detail::help_usage(cmd_, name_)}));
    }
    if (target->is_trailing_var_arg()) trailing_ = true;
    if (auto r = add_values(*target, word, ValueSource::command_line); !r) return r;
    mark_used(*target);
    valid_arg_found_ = true;
    if (target->is_multiple()) {
      in_positional_ = target;
    } else {
      ++pos_counter_;
    }
    return {};
  }

  Exit no_positional(const std::string& word) const {
    std::string shown = unicode::utf8_lossy_subparts(word);
    if (trailing_ && unicode::is_valid_utf8(word) && cmd_.find_subcommand(word) && subcommands_allowed()) {
      return error_exit({"unexpected argument '--' found",
                         {},
                         {"subcommand '" + shown + "' exists; to use it, remove the '--' before it"},
                         detail::help_usage(cmd_, name_)});
    }
    if (!cmd_.subcommands().empty()) {
      if (!subcommands_allowed()) {
        std::string message = "the subcommand '" + shown + "' cannot be used with";
        std::vector<std::string> others;
        for (const auto& id : used_) others.push_back(detail::arg_display(*cmd_.find_arg(id)));
        if (others.empty()) {
          message += " one or more of the other specified arguments";
        } else if (others.size() == 1) {
          message += " '" + others[0] + "'";
        } else {
          message += ":";
          for (const auto& o : others) message += "\n  " + o;
        }
        return error_exit({message, {}, {}, detail::help_usage(cmd_, name_)});
      }
      auto similar = did_you_mean(shown, all_subcommand_names(cmd_));
      if (!similar.empty()) {
        std::string line = similar.size() == 1 ? "a similar subcommand exists: " : "some similar subcommands exist: ";
        for (std::size_t k = 0; k < similar.size(); ++k) line += (k ? ", '" : "'") + similar[k] + "'";
        return error_exit({"unrecognized subcommand '" + shown + "'",
                           {line},
                           {"to pass '" + shown + "' as a value, use '" + name_ + " -- " + shown + "'"},
                           detail::help_usage(cmd_, name_)});
      }
      if (positionals_.empty()) {
        return error_exit({"unrecognized subcommand '" + shown + "'", {}, {}, detail::help_usage(cmd_, name_)});
      }
    }
    ErrorText e{"unexpected argument '" + shown + "' found", {}, {}, detail::help_usage(cmd_, name_)};
    if (!trailing_ && !positionals_.empty() && word.starts_with("-")) {
      e.tips.push_back("to pass '" + shown + "' as a value, use '-- " + shown + "'");
    }
    return error_exit(e);
  }

  void add_defaults() {
    for (const auto& arg : cmd_.args()) {
      if (matches_.contains(arg.id())) continue;
      if (arg.kind() == ArgKind::flag) {
        matches_.add(arg.id(), arg.type(), true, ValueSource::default_value, Value(false));
      } else if (arg.default_value()) {
        if (auto r = add_values(arg, *arg.default_value(), ValueSource::default_value); !r) {
          base::fatal("the default value of `" + arg.id() + "` does not parse: " + r.error().text);
        }
      }
    }
  }

  std::expected<void, Exit> validate(bool has_subcommand) {
    if (cmd_.is_subcommand_required() && !has_subcommand) {
      if (used_.empty()) return std::unexpected(Exit{detail::help_page(cmd_, name_, false), Stream::err, 2});
      std::vector<std::string> names;
      for (const auto& sub : cmd_.subcommands()) {
        if (!sub.is_hidden()) names.push_back(sub.name());
      }
      if (has_help_subcommand()) names.emplace_back("help");
      return std::unexpected(error_exit({"'" + name_ + "' requires a subcommand but one was not provided" +
                                             values_list("subcommands", names),
                                         {}, {}, detail::help_usage(cmd_, name_)}));
    }

    for (const auto& id : used_) {
      const Arg* arg = cmd_.find_arg(id);
      std::vector<std::string> conflicting;
      for (const auto& other_id : used_) {
        if (other_id == id) continue;
        const Arg* other = cmd_.find_arg(other_id);
        bool conflict = std::ranges::find(arg->conflicts(), other_id) != arg->conflicts().end() ||
                        std::ranges::find(other->conflicts(), id) != other->conflicts().end();
        if (conflict) conflicting.push_back(other_id);
      }
      if (conflicting.empty()) continue;
      std::string message = "the argument '" + detail::arg_display(*arg) + "' cannot be used with";
      if (conflicting.size() == 1) {
        message += " '" + detail::arg_display(*cmd_.find_arg(conflicting[0])) + "'";
      } else {
        message += ":";
        for (const auto& c : conflicting) message += "\n  " + detail::arg_display(*cmd_.find_arg(c));
      }
      std::vector<std::string> rest;
      for (const auto& u : used_) {
        if (std::ranges::find(conflicting, u) == conflicting.end()) rest.push_back(u);
      }
      return std::unexpected(error_exit({message, {}, {}, detail::smart_usage(cmd_, name_, rest)}));
    }

    std::vector<const Arg*> missing;
    std::size_t highest = 0;
    for (const auto& arg : cmd_.args()) {
      if (arg.is_required() && !given(arg)) {
        missing.push_back(&arg);
        if (arg.kind() == ArgKind::positional && !arg.is_last()) {
          auto index = static_cast<std::size_t>(std::ranges::find(positionals_, &arg) - positionals_.begin());
          highest = std::max(highest, index);
        }
      }
    }
    if (missing.empty()) return {};
    // The positionals before a missing one are named too, so the list reads in order.
    for (std::size_t k = 0; k < highest && k < positionals_.size(); ++k) {
      const Arg* p = positionals_[k];
      if (!given(*p) && std::ranges::find(missing, p) == missing.end()) missing.push_back(p);
    }
    std::string message = "the following required arguments were not provided:";
    std::vector<std::string> used = used_;
    for (const auto* arg : missing) {
      if (arg->kind() != ArgKind::positional) message += "\n  " + detail::arg_display_required(*arg);
    }
    for (const Arg* p : positionals_) {
      if (std::ranges::find(missing, p) != missing.end()) message += "\n  " + detail::arg_display_required(*p);
    }
    for (const auto* arg : missing) used.push_back(arg->id());
    return std::unexpected(error_exit({message, {}, {}, detail::smart_usage(cmd_, name_, used)}));
  }

  const Command& cmd_;
  std::string name_;
  std::span<const std::string> words_;
  std::vector<const Arg*> positionals_;
  Matches matches_;
  std::vector<std::string> used_;  // ids given on the command line, first occurrence order
  std::size_t pos_counter_ = 0;
  bool trailing_ = false;
  bool valid_arg_found_ = false;
  const Arg* pending_ = nullptr;        // an option waiting for its value
  const Arg* in_positional_ = nullptr;  // a positional taking many values
};

}  // namespace

std::expected<Matches, Exit> parse(const Command& command, std::span<const std::string> args) {
  std::string name = command.name();
  if (!args.empty()) {
    if (auto file = file_name(args[0]); file && unicode::is_valid_utf8(*file)) name = std::string(*file);
  }
  Level level(command, std::move(name), args.empty() ? args : args.subspan(1));
  return level.run();
}

Exit usage_error(const Command& command, std::string_view message) {
  return error_exit({std::string(message), {}, {}, detail::help_usage(command, command.name())});
}

std::string render_help(const Command& command, bool long_help) {
  return detail::help_page(command, command.name(), long_help);
}

}  // namespace base::cli
