// Help pages and usage lines in clap 4's default layout (without terminal wrapping: clap's
// default build does not wrap, and measures against a 100-column terminal).

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_line.hpp"
#include "base/command_line_layout.hpp"
#include "base/unicode_text.hpp"

namespace base::cli::detail {
namespace {

constexpr std::size_t term_width = 100;
constexpr std::size_t tab_width = 2;
constexpr std::string_view tab = "  ";
constexpr std::string_view next_line_indent = "        ";

// Columns a text takes: one per code point (every text of our trees is narrow).
std::size_t width(std::string_view s) {
  return unicode::char_count(s);
}

std::string spaces(std::size_t n) { return std::string(n, ' '); }

bool takes_value(const Arg& arg) { return arg.kind() != ArgKind::flag; }

// The value placeholder: "<NAME>" or, for an optional positional, "[NAME]"; "..." for many.
std::string value_part(const Arg& arg, bool required) {
  std::string out = arg.kind() == ArgKind::positional && !required ? "[" + arg.value_name() + "]"
                                                                   : "<" + arg.value_name() + ">";
  if (arg.kind() == ArgKind::positional && arg.is_multiple()) out += "...";
  return out;
}

std::string flag_part(const Arg& arg) {
  if (!arg.long_name().empty()) return "--" + arg.long_name();
  if (arg.short_name() != 0) return std::string("-") + arg.short_name();
  return {};
}

std::string styled(const Arg& arg, bool required) {
  std::string out = flag_part(arg);
  if (arg.kind() == ArgKind::option) out += " ";
  if (takes_value(arg)) out += value_part(arg, required);
  return out;
}

// The built-in flags, listed after the command's own arguments.
Arg help_flag(bool long_exists, bool long_help) {
  Arg arg = Arg::flag("help");
  arg.short_name('h');
  if (!long_exists) {
    arg.help("Print help");
  } else {
    arg.help(long_help ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')");
  }
  return arg;
}

Arg version_flag() {
  Arg arg = Arg::flag("version");
  arg.short_name('V');
  arg.help("Print version");
  return arg;
}

bool has_visible_subcommands(const Command& command) {
  return std::ranges::any_of(command.subcommands(), [](const Command& c) { return !c.is_hidden(); });
}

bool long_help_exists(const Command& command) {
  if (!command.get_long_about().empty()) return true;
  return std::ranges::any_of(command.args(), [](const Arg& arg) {
    return std::ranges::any_of(arg.choices(), [](const PossibleValue& v) { return !v.help.empty(); });
  });
}

bool long_possible_values(const Arg& arg, bool use_long) {
  return use_long &&
         std::ranges::any_of(arg.choices(), [](const PossibleValue& v) { return !v.help.empty(); });
}

std::string spec_values(const Arg& arg, bool use_long) {
  std::vector<std::string> parts;
  if (takes_value(arg) && arg.default_value()) {
    parts.push_back("[default: " + quoted_if_spaced(*arg.default_value()) + "]");
  }
  if (!arg.choices().empty() && !long_possible_values(arg, use_long)) {
    std::string list;
    for (const auto& v : arg.choices()) {
      if (!list.empty()) list += ", ";
      list += quoted_if_spaced(v.name);
    }
    parts.push_back("[possible values: " + list + "]");
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += use_long ? "\n" : " ";
    out += p;
  }
  return out;
}

// Indents every line after the first.
std::string indent_following(std::string_view text, std::size_t indent) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += spaces(indent);
  }
  return out;
}

bool force_next_line(std::size_t help_width, std::size_t taken) {
  return term_width >= taken && static_cast<double>(taken) / static_cast<double>(term_width) > 0.40 &&
         help_width > term_width - taken;
}

void write_args(std::string& out, const std::vector<Arg>& args, bool use_long) {
  std::size_t longest = 2;
  for (const auto& arg : args) {
    if (takes_value(arg) || !arg.long_name().empty() || arg.short_name() == 0) {
      longest = std::max(longest, width(arg_display(arg)));
    }
  }
  bool next_line = use_long;
  if (!next_line) {
    for (const auto& arg : args) {
      std::size_t taken = arg.kind() == ArgKind::positional ? longest + tab_width * 2 : longest + tab_width * 2 + 4;
      if (force_next_line(width(arg.help()) + width(spec_values(arg, use_long)), taken)) next_line = true;
    }
  }

  bool first = true;
  for (const auto& arg : args) {
    if (!first) out += next_line && use_long ? "\n\n" : "\n";
    first = false;

    out += tab;
    if (arg.short_name() != 0) {
      out += '-';
      out += arg.short_name();
    } else if (!arg.long_name().empty()) {
      out += "    ";
    }
    if (!arg.long_name().empty()) {
      if (arg.short_name() != 0) out += ", ";
      out += "--" + arg.long_name();
    }
    if (arg.kind() == ArgKind::option) out += " ";
    if (takes_value(arg)) out += value_part(arg, arg.is_required());

    bool positional = arg.kind() == ArgKind::positional;
    if (!next_line) {
      std::size_t self = width(arg_display(arg));
      std::size_t pad = positional ? tab_width : (arg.long_name().empty() ? tab_width + 4 : tab_width);
      out += spaces(longest + pad - self);
    }

    std::size_t indent = next_line ? tab.size() + next_line_indent.size()
                                   : (positional ? longest + tab_width * 2 : longest + tab_width * 2 + 4);
    std::string help = arg.help();
    std::string spec = spec_values(arg, use_long);
    if (!spec.empty()) {
      if (!help.empty()) help += use_long ? "\n\n" : " ";
      help += spec;
    }
    // An argument with nothing to say gets no empty line below it.
    if (next_line && (!help.empty() || long_possible_values(arg, use_long))) {
      out += "\n";
      out += tab;
      out += next_line_indent;
    }
    out += indent_following(help, indent);

    if (long_possible_values(arg, use_long)) {
      std::size_t name_width = 0;
      for (const auto& v : arg.choices()) name_width = std::max(name_width, width(v.name));
      if (!help.empty()) out += "\n\n" + spaces(indent);
      out += "Possible values:";
      for (const auto& v : arg.choices()) {
        out += "\n" + spaces(indent) + "- " + v.name;
        if (!v.help.empty()) out += ": " + spaces(name_width - width(v.name)) + indent_following(v.help, indent + 2);
      }
    }
  }
}

void write_subcommands(std::string& out, const Command& command) {
  struct Row {
    std::string name;
    std::string about;
    std::string spec;
  };
  std::vector<Row> rows;
  for (const auto& sub : command.subcommands()) {
    if (sub.is_hidden()) continue;
    std::string spec;
    if (!sub.visible_aliases().empty()) {
      std::string list;
      for (const auto& a : sub.visible_aliases()) {
        if (!list.empty()) list += ", ";
        list += a;
      }
      spec = "[aliases: " + list + "]";
    }
    rows.push_back({sub.name(), sub.get_about().empty() ? sub.get_long_about() : sub.get_about(), spec});
  }
  if (!command.find_subcommand("help")) rows.push_back({"help", std::string(help_subcommand_about), ""});

  std::size_t longest = 2;
  for (const auto& r : rows) longest = std::max(longest, width(r.name));
  bool next_line = std::ranges::any_of(rows, [&](const Row& r) {
    return force_next_line(width(r.about) + width(r.spec), longest + tab_width * 2);
  });

  bool first = true;
  for (const auto& r : rows) {
    if (!first) out += "\n";
    first = false;
    out += tab;
    out += r.name;
    std::size_t indent = longest + tab_width * 2 + 4;
    if (next_line) {
      out += "\n";
      out += tab;
      out += next_line_indent;
      indent = tab.size() + next_line_indent.size();
    } else {
      out += spaces(longest + tab_width - width(r.name));
    }
    std::string help = r.about;
    if (!r.spec.empty()) {
      if (!help.empty()) help += " ";
      help += r.spec;
    }
    out += indent_following(help, indent);
  }
}

// Trailing blanks of every line go, and the page ends with exactly one line end.
std::string tidy(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size() && text[start] == '\n') ++start;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    line = unicode::trim_ascii_end(line, " ");
    out += line;
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  out += '\n';
  return out;
}

}  // namespace

std::string quoted_if_spaced(std::string_view value) {
  bool spaced = std::ranges::any_of(value, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  if (!spaced) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string arg_display(const Arg& arg) { return styled(arg, arg.is_required()); }

std::string arg_display_required(const Arg& arg) { return styled(arg, true); }

std::string help_usage(const Command& command, std::string_view name) {
  std::string out(name);
  bool options_tag = std::ranges::any_of(command.args(), [](const Arg& arg) {
    return arg.kind() != ArgKind::positional && !arg.is_required();
  });
  if (options_tag) out += " [OPTIONS]";
  for (const auto& arg : command.args()) {
    if (arg.kind() != ArgKind::positional && arg.is_required()) out += " " + arg_display_required(arg);
  }
  for (const auto& arg : command.args()) {
    if (arg.kind() != ArgKind::positional) continue;
    if (arg.is_last()) {
      out += arg.is_required() ? " -- " + value_part(arg, true) : " [-- " + value_part(arg, true) + "]";
    } else {
      out += " " + value_part(arg, arg.is_required());
    }
  }
  if (has_visible_subcommands(command)) {
    if (command.is_args_conflicts_with_subcommands()) {
      out += "\n       ";
      out += name;
      out += " <COMMAND>";
    } else if (command.is_subcommand_required()) {
      out += " <COMMAND>";
    } else {
      out += " [COMMAND]";
    }
  }
  return out;
}

std::string smart_usage(const Command& command, std::string_view name, std::span<const std::string> used) {
  std::vector<const Arg*> listed;
  auto add = [&](const Arg* arg) {
    if (arg && std::ranges::find(listed, arg) == listed.end()) listed.push_back(arg);
  };
  for (const auto& arg : command.args()) {
    if (arg.is_required()) add(&arg);
  }
  for (const auto& id : used) add(command.find_arg(id));
  if (listed.empty()) return help_usage(command, name);

  std::string out(name);
  for (const Arg* arg : listed) {
    if (arg->kind() != ArgKind::positional) out += " " + arg_display_required(*arg);
  }
  for (const auto& arg : command.args()) {
    if (arg.kind() == ArgKind::positional && std::ranges::find(listed, &arg) != listed.end()) {
      out += " " + arg_display_required(arg);
    }
  }
  if (command.is_subcommand_required()) out += " <COMMAND>";
  return out;
}

const Command& help_subcommand() {
  static const Command command = [] {
    Command c("help");
    c.about(std::string(help_subcommand_about));
    Arg names = Arg::positional("subcommand");
    names.value_name("COMMAND").multiple().help("Print help for the subcommand(s)");
    c.arg(std::move(names));
    return c;
  }();
  return command;
}

std::string help_page(const Command& command, std::string_view name, bool long_help) {
  bool long_exists = long_help_exists(command);
  bool use_long = long_help && long_exists;

  std::string out;
  const std::string& about =
      use_long && !command.get_long_about().empty() ? command.get_long_about() : command.get_about();
  if (!about.empty()) out += about + "\n";
  out += "\nUsage: " + help_usage(command, name) + "\n\n";

  std::vector<std::string> sections;
  if (has_visible_subcommands(command)) {
    std::string s = "Commands:\n";
    write_subcommands(s, command);
    sections.push_back(std::move(s));
  }
  std::vector<Arg> positionals;
  std::vector<Arg> options;
  for (const auto& arg : command.args()) {
    (arg.kind() == ArgKind::positional ? positionals : options).push_back(arg);
  }
  options.push_back(help_flag(long_exists, use_long));
  if (!command.get_version().empty()) options.push_back(version_flag());
  if (!positionals.empty()) {
    std::string s = "Arguments:\n";
    write_args(s, positionals, use_long);
    sections.push_back(std::move(s));
  }
  {
    std::string s = "Options:\n";
    write_args(s, options, use_long);
    sections.push_back(std::move(s));
  }
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i != 0) out += "\n\n";
    out += sections[i];
  }
  if (!command.get_after_help().empty()) out += "\n\n" + command.get_after_help();
  return tidy(out);
}

}  // namespace base::cli::detail
