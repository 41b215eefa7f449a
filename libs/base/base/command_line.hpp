#pragma once
// A small command-line parser that behaves like clap 4: a declarative command tree, help pages in
// clap's default layout, and clap's usage errors. Parsing never prints or exits; it returns the
// parse result or the text to print with its stream and exit status, so callers decide.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace base::cli {

// How a value is read. Text must be valid UTF-8; a path is taken as given (any bytes) but must
// not be empty; numbers are decimal with one optional leading "+".
enum class ValueType : unsigned char {
  text,
  path,
  u64,         // unsigned 64-bit
  ranged_i64,  // signed 64-bit that must lie in [min, max]
  choice,      // one of the possible values, exactly, case included
  f32,         // a decimal number read as the nearest 32-bit float
};

struct PossibleValue {
  std::string name;
  std::string help;  // shown in long help only; empty for none
};

enum class ArgKind : unsigned char { flag, option, positional };

class Arg {
 public:
  // The id is the name the value is read back under. Flags and options get the id with hyphens
  // for underscores as their long name, positionals the id in upper case as their value name.
  static Arg flag(std::string id);
  static Arg option(std::string id);
  static Arg positional(std::string id);

  Arg& long_name(std::string name);
  Arg& short_name(char letter);
  Arg& value_name(std::string name);
  Arg& help(std::string text);
  Arg& type(ValueType type);
  Arg& range(std::int64_t min, std::int64_t max);  // also sets ranged_i64
  Arg& choices(std::vector<PossibleValue> values);  // also sets choice
  Arg& default_value(std::string text);
  Arg& required(bool yes = true);
  Arg& conflicts_with(std::string id);
  // A positional that takes one or more values.
  Arg& multiple(bool yes = true);
  // A positional reachable only after "--".
  Arg& last(bool yes = true);
  // Once this positional has a value, every further word is a value of it.
  Arg& trailing_var_arg(bool yes = true);
  // Words that look like unknown flags are taken as values of this positional.
  Arg& allow_hyphen_values(bool yes = true);
  // An option that may be repeated, its values appended.
  Arg& append(bool yes = true);
  // Each value is split at this character.
  Arg& delimiter(char c);

  const std::string& id() const { return id_; }
  ArgKind kind() const { return kind_; }
  const std::string& long_name() const { return long_; }
  char short_name() const { return short_; }
  const std::string& value_name() const { return value_name_; }
  const std::string& help() const { return help_; }
  ValueType type() const { return type_; }
  std::int64_t min() const { return min_; }
  std::int64_t max() const { return max_; }
  const std::vector<PossibleValue>& choices() const { return choices_; }
  const std::optional<std::string>& default_value() const { return default_; }
  bool is_required() const { return required_; }
  const std::vector<std::string>& conflicts() const { return conflicts_; }
  bool is_multiple() const { return multiple_; }
  bool is_last() const { return last_; }
  bool is_trailing_var_arg() const { return trailing_var_arg_; }
  bool allows_hyphen_values() const { return allow_hyphen_values_; }
  bool is_append() const { return append_; }
  char value_delimiter() const { return delimiter_; }

 private:
  Arg(std::string id, ArgKind kind);

  std::string id_;
  ArgKind kind_;
  std::string long_;
  char short_ = 0;
  std::string value_name_;
  std::string help_;
  ValueType type_ = ValueType::text;
  std::int64_t min_ = 0;
  std::int64_t max_ = 0;
  std::vector<PossibleValue> choices_;
  std::optional<std::string> default_;
  bool required_ = false;
  std::vector<std::string> conflicts_;
  bool multiple_ = false;
  bool last_ = false;
  bool trailing_var_arg_ = false;
  bool allow_hyphen_values_ = false;
  bool append_ = false;
  char delimiter_ = 0;
};

class Command {
 public:
  explicit Command(std::string name);

  Command& version(std::string text);  // adds -V/--version; meant for the top level only
  Command& about(std::string text);       // short help and command lists
  Command& long_about(std::string text);  // long help (--help) instead of the summary
  Command& after_help(std::string text);
  Command& alias(std::string name);          // accepted, never listed
  Command& visible_alias(std::string name);  // accepted and listed
  Command& hide(bool yes = true);
  // Without one of its subcommands the command prints its help as a usage error.
  Command& subcommand_required(bool yes = true);
  // Once one of the command's own arguments is given, no subcommand may follow.
  Command& args_conflicts_with_subcommands(bool yes = true);
  Command& arg(Arg arg);
  Command& subcommand(Command command);

  const std::string& name() const { return name_; }
  const std::string& get_version() const { return version_; }
  const std::string& get_about() const { return about_; }
  const std::string& get_long_about() const { return long_about_; }
  const std::string& get_after_help() const { return after_help_; }
  const std::vector<std::string>& aliases() const { return aliases_; }
  const std::vector<std::string>& visible_aliases() const { return visible_aliases_; }
  bool is_hidden() const { return hidden_; }
  bool is_subcommand_required() const { return subcommand_required_; }
  bool is_args_conflicts_with_subcommands() const { return args_conflicts_; }
  const std::vector<Arg>& args() const { return args_; }
  const std::vector<Command>& subcommands() const { return subcommands_; }

  // A subcommand by its name or any alias, hidden ones included.
  const Command* find_subcommand(std::string_view name) const;
  Command* find_subcommand_mut(std::string_view name);
  const Arg* find_arg(std::string_view id) const;

 private:
  std::string name_;
  std::string version_;
  std::string about_;
  std::string long_about_;
  std::string after_help_;
  std::vector<std::string> aliases_;
  std::vector<std::string> visible_aliases_;
  bool hidden_ = false;
  bool subcommand_required_ = false;
  bool args_conflicts_ = false;
  std::vector<Arg> args_;
  std::vector<Command> subcommands_;
};

// A parsed value, by its argument's type: a flag is a bool, text and choices a string, a path a
// path, u64 a std::uint64_t, ranged_i64 a std::int64_t, f32 a float.
using Value = std::variant<bool, std::string, std::filesystem::path, std::uint64_t, std::int64_t, float>;

enum class ValueSource : unsigned char { default_value, command_line };

struct SubcommandMatch;

// The parse result of one command: values by argument id, in command-line order, and the chosen
// subcommand's own result. Asking for a value under another type than its argument's is a
// programming fault and stops the process.
class Matches {
 public:
  Matches();
  ~Matches();
  Matches(Matches&&) noexcept;
  Matches& operator=(Matches&&) noexcept;

  bool contains(std::string_view id) const;
  std::optional<ValueSource> value_source(std::string_view id) const;

  // The first value under `id` taken out of the result; absent when there is none (an id that
  // the command does not define has none).
  template <class T>
  std::optional<T> remove_one(std::string_view id) {
    auto values = remove_many<T>(id);
    if (!values || values->empty()) return std::nullopt;
    return std::move(values->front());
  }
  // Every value under `id` taken out, in command-line order.
  template <class T>
  std::optional<std::vector<T>> remove_many(std::string_view id) {
    auto values = take(id, Value(std::in_place_type<T>).index());
    if (!values) return std::nullopt;
    std::vector<T> out;
    out.reserve(values->size());
    for (auto& v : *values) out.push_back(std::get<T>(std::move(v)));
    return out;
  }
  template <class T>
  std::optional<T> get_one(std::string_view id) const {
    const std::vector<Value>* values = peek(id, Value(std::in_place_type<T>).index());
    if (!values || values->empty()) return std::nullopt;
    return std::get<T>(values->front());
  }

  const SubcommandMatch* subcommand() const { return subcommand_.get(); }
  // Takes the chosen subcommand out of the result.
  std::optional<SubcommandMatch> remove_subcommand();

  // Used by the parser.
  void add(std::string_view id, ValueType type, bool is_flag, ValueSource source, Value value);
  void set_subcommand(SubcommandMatch match);

 private:
  struct Entry {
    std::string id;
    std::size_t index;  // which Value alternative the argument's type reads as
    ValueSource source;
    std::vector<Value> values;
  };
  std::optional<std::vector<Value>> take(std::string_view id, std::size_t wanted);
  const std::vector<Value>* peek(std::string_view id, std::size_t wanted) const;
  const Entry* find(std::string_view id) const;

  std::vector<Entry> entries_;
  std::unique_ptr<SubcommandMatch> subcommand_;
};

struct SubcommandMatch {
  std::string name;  // the subcommand's own name, also when an alias was typed
  Matches matches;
};

enum class Stream : unsigned char { out, err };

// What to print instead of running: help and version on standard output with status 0, usage
// errors on standard error with status 2.
struct Exit {
  std::string text;
  Stream stream = Stream::err;
  int status = 2;
};

// Parses `args`, the first being the program path (it names the program in usage lines).
std::expected<Matches, Exit> parse(const Command& command, std::span<const std::string> args);

// A failure found after parsing (while reading the result into records), printed as a usage error
// with the command's usage: "error: {message}\n\nUsage: …\n\nFor more information, try '--help'.\n".
Exit usage_error(const Command& command, std::string_view message);

// The help page of `command` as `--help` (long) or `-h` shows it, named by its own name.
std::string render_help(const Command& command, bool long_help);

// A reading failure of a record, one of three kinds.
struct ReadError {
  std::string message;

  static ReadError missing_argument(std::string_view id);  // "the following required argument was not provided: {id}"
  static ReadError missing_subcommand();                    // "a subcommand is required but one was not provided"
  static ReadError unrecognized_subcommand(std::string_view name);  // "the subcommand '{name}' wasn't recognized"
};

// Readers of record fields, each taking the value out of the result.
std::expected<bool, ReadError> read_flag(Matches& matches, std::string_view id);
template <class T>
std::expected<T, ReadError> read_required(Matches& matches, std::string_view id) {
  auto value = matches.remove_one<T>(id);
  if (!value) return std::unexpected(ReadError::missing_argument(id));
  return std::move(*value);
}
template <class T>
std::optional<T> read_optional(Matches& matches, std::string_view id) {
  return matches.remove_one<T>(id);
}
template <class T>
std::vector<T> read_list(Matches& matches, std::string_view id) {
  auto values = matches.remove_many<T>(id);
  return values ? std::move(*values) : std::vector<T>{};
}
// Takes the chosen subcommand out; none is the missing-subcommand failure.
std::expected<SubcommandMatch, ReadError> read_subcommand(Matches& matches);

// The last component of a path as Rust's Path::file_name gives it: trailing slashes ignored,
// absent for "", "/" and a final "..".
std::optional<std::string_view> file_name(std::string_view path);
// The file name without its extension (Rust's Path::file_stem): "a.b.c" gives "a.b", ".a" gives ".a".
std::optional<std::string_view> file_stem(std::string_view path);

}  // namespace base::cli
