#!/usr/bin/env python3
"""Checks that process-wide state has one home per library and a reason everywhere.

A slot of process-wide state is one of:
  - a free setter: a function at namespace scope (not a member, not file-local: neither `static`
    nor in an anonymous namespace) whose name begins with `set_` or `install_`, that returns
    nothing, a bool or a result of nothing (a setter answers at most whether it took), and that
    takes no non-const reference or pointer (a function that changes what it is handed changes
    that, not the process);
  - a namespace-scope atomic: a variable at namespace scope (anonymous or not, but not
    `thread_local`) whose type is a `std::atomic`.
Test code is left out: *_test.cpp, *_test.hpp, *_fuzz.cpp and anything in a testing/ folder.

In each library of libs/, its slots live in one header named process_state.hpp (anywhere in the
library), each after a comment that says why it is process-wide; the header's own .cpp beside it
may define them, and a module's .cpp may define a setter or atomic the header declares. In the
app (src/), a slot is a seam to hand down instead, unless src/process_state.txt names it (its
header, or its .cpp when it has none, and its name) with the reason it must be process-wide.

The check fails on:
  - a slot of a library outside its process_state.hpp, or a library with two of them;
  - a slot in process_state.hpp without a comment on the line above it;
  - a slot of the app that src/process_state.txt does not name;
  - a row of the table without a reason, or one that names no slot (the slot went or moved).
With --report it also lists every slot: those in the homes, by library, and those the table
names, each with its reason; and the counts.

Usage: process_state.py [--report] ROOT   (ROOT holds src/ and libs/)
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_includes import table_rows  # noqa: E402

SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".inc")
TEST_SUFFIXES = ("_test.cpp", "_test.hpp", "_fuzz.cpp")
HOME = "process_state"
TABLE = "process_state.txt"
# What the rule above takes for a setter but is no process-wide state, with the reason.
NOT_PROCESS_STATE = {
    "base::set_current_thread_name": "names the calling thread: each thread's own state",
}


# --- Reading C++ -------------------------------------------------------------------------------

def strip_code(text):
    """The text with comments, string and character literals and preprocessor lines blanked
    (strings become ""), line breaks kept, so that braces and semicolons are the code's own."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = ")" + m.group(1) + '"'
            j = text.find(end, i + m.end())
            j = n if j < 0 else j + len(end)
            out.append('""' + re.sub(r"[^\n]", "", text[i + 2:j]))
            i = j
        elif c == '"' or (c == "'" and not (i > 0 and (text[i - 1].isalnum()))):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append('""')
            i = j + 1
        else:
            out.append(c)
            i += 1
    lines = "".join(out).split("\n")
    kept = []
    continued = False
    for line in lines:
        if continued or line.lstrip().startswith("#"):
            continued = line.rstrip().endswith("\\")
            kept.append("")
        else:
            kept.append(line)
    return "\n".join(kept)


# A nested name may hold inline parts (`namespace a::inline b {`).
NAMESPACE_HEAD = re.compile(r'(?:^|\s)(?:inline\s+)?namespace(?:\s+([\w:]+(?:\s*inline\s+[\w:]+)*))?\s*(?:\[\[[^\]]*\]\]\s*)?$')
LINKAGE_HEAD = re.compile(r'(?:^|\s)extern\s*""\s*$')


def namespace_statements(code):
    """Each statement at namespace scope: (line, text, namespace, anonymous). A statement ends
    at a ';' or at the '{' of what it opens (a function's body, a class, an initializer)."""
    stack = []  # ("ns", name, anonymous) or ("other",)
    start = 0
    line = 1
    head_line = 1

    def at_namespace_scope():
        return all(entry[0] == "ns" for entry in stack)

    def current():
        names = [entry[1] for entry in stack if entry[0] == "ns" and entry[1]]
        return "::".join(names), any(entry[0] == "ns" and entry[2] for entry in stack)

    for i, c in enumerate(code):
        if c == "\n":
            line += 1
            if not code[start:i].strip():
                head_line = line
            continue
        if c not in "{};":
            continue
        head = " ".join(code[start:i].split())
        if c == "{":
            ns = NAMESPACE_HEAD.search(head) if at_namespace_scope() else None
            if ns:
                # Names in an inline namespace are named without it.
                name = re.sub(r"\s*inline\s+\w+(?:::)?", "", ns.group(1) or "").strip(":")
                stack.append(("ns", name, ns.group(1) is None))
            elif at_namespace_scope() and LINKAGE_HEAD.search(head):
                stack.append(("ns", "", False))
            else:
                if at_namespace_scope():
                    yield (head_line, head) + current()
                stack.append(("other",))
        elif c == "}":
            if stack:
                stack.pop()
        elif at_namespace_scope():
            yield (head_line, head) + current()
        start = i + 1
        head_line = line


def split_depth0(text, separator=","):
    """`text` split at `separator` outside (), <> and []."""
    parts, depth, current = [], 0, []
    for c in text:
        if c in "(<[":
            depth += 1
        elif c in ")>]" and depth > 0:
            depth -= 1
        if c == separator and depth == 0:
            parts.append("".join(current))
            current = []
        else:
            current.append(c)
    parts.append("".join(current))
    return [part.strip() for part in parts if part.strip()]


def closing(text, at, opening="(", closing_char=")"):
    """The index of the bracket that closes the one at `at`."""
    depth = 0
    for j in range(at, len(text)):
        if text[j] == opening:
            depth += 1
        elif text[j] == closing_char:
            depth -= 1
            if depth == 0:
                return j
    return len(text)


def angle_depth_at(text, index):
    depth = 0
    for c in text[:index]:
        if c == "<":
            depth += 1
        elif c == ">" and depth > 0:
            depth -= 1
    return depth


SPECIFIERS = re.compile(r"^(?:(?:inline|static|extern|constexpr|constinit|volatile|\[\[[^\]]*\]\])\s*)+")
TEMPLATE = re.compile(r"^template\s*<")
SETTER_NAME = re.compile(r"(?<![\w.>:])((?:\w+::)*)((?:set|install)_\w*)\s*\(")
SETTER_RETURNS = re.compile(r"^(?:void|bool|(?:base::)?Result<void>|std::expected<void\s*,.*>)$")
ATOMIC_TYPE = re.compile(r"^std::atomic(?:_\w+)?\b")


def without_template(head):
    if TEMPLATE.match(head):
        end = closing(head, head.index("<"), "<", ">")
        return head[end + 1:].strip()
    return head


def changes_what_it_is_handed(parameter):
    """A parameter that is a non-const reference or pointer (a forwarding && is taken whole)."""
    declared = split_depth0(parameter, "=")[0] if "=" in parameter else parameter
    outside = re.sub(r"<[^<>]*(?:<[^<>]*>[^<>]*)*>", "", declared)
    if "&&" in outside:
        return False
    if "&" not in outside and "*" not in outside:
        return False
    before = re.split(r"[&*]", outside)[0]
    return not re.search(r"\bconst\b", before)


def setter_in(head):
    """(qualifier, name) when the statement declares or defines a free setter."""
    head = without_template(head)
    if re.match(r"^(using|typedef|friend|return|static_assert)\b", head):
        return None
    for m in SETTER_NAME.finditer(head):
        if angle_depth_at(head, m.start()) != 0:
            continue
        before = head[:m.start()].strip()
        if not before or "=" in before or "(" in before:
            return None
        if re.search(r"\bstatic\b", before):
            return None  # file-local
        qualifier = [part for part in m.group(1).split("::") if part]
        if any(part[0].isupper() for part in qualifier):
            return None  # a member defined outside its class
        returns = SPECIFIERS.sub("", before).strip()
        if not SETTER_RETURNS.match(returns):
            return None
        opening = m.end() - 1
        parameters = head[opening + 1:closing(head, opening)]
        if any(changes_what_it_is_handed(p) for p in split_depth0(parameters)):
            return None
        return "::".join(qualifier), m.group(2)
    return None


def atomic_in(head):
    """The variable's name when the statement declares a namespace-scope atomic."""
    head = without_template(head)
    if re.match(r"^(using|typedef|friend|return|static_assert|class|struct|union|enum)\b", head):
        return None
    if re.search(r"\bthread_local\b", head):
        return None  # each thread's own
    typed = SPECIFIERS.sub("", head)
    m = ATOMIC_TYPE.match(typed)
    if not m:
        return None
    rest = typed[m.end():].lstrip()
    if rest.startswith("<"):
        rest = rest[closing(rest, 0, "<", ">") + 1:].lstrip()
    declarator = re.match(r"^([&*]?)\s*(\w+)\s*(.*)$", rest)
    if not declarator:
        return None
    indirection, name, after = declarator.groups()
    if after.startswith("(") and (indirection or re.match(r"^\(\s*(\)|\w+(::\w+)*\s*[&*]?\s+\w+)", after)):
        return None  # a function that answers with an atomic
    return name


class Slot:
    def __init__(self, kind, path, line, namespace, qualifier, name, anonymous):
        self.kind = kind  # "setter" or "atomic"
        self.path = path
        self.line = line
        self.anonymous = anonymous
        scope = [part for part in (namespace, qualifier) if part]
        self.qualified = "::".join(scope + [name])
        self.name = name

    def where(self):
        return f"{self.path}:{self.line}"

    def describe(self):
        return f"{'free setter' if self.kind == 'setter' else 'namespace-scope atomic'} {self.qualified}"


def comment_above(lines, line):
    """Whether the line above `line` (1-based) is a comment (the slot's reason)."""
    return line >= 2 and lines[line - 2].strip().startswith("//")


def slots_of(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
        text = source.read()
    found = []
    for line, head, namespace, anonymous in namespace_statements(strip_code(text)):
        setter = setter_in(head)
        if setter and not anonymous:
            found.append(Slot("setter", path, line, namespace, setter[0], setter[1], anonymous))
        name = atomic_in(head)
        if name:
            found.append(Slot("atomic", path, line, namespace, "", name, anonymous))
    return found, text.split("\n")


def is_test(path):
    return path.endswith(TEST_SUFFIXES) or "/testing/" in path


def sources(root, top):
    base = os.path.join(root, top)
    for folder, folders, files in os.walk(base):
        folders.sort()
        for name in sorted(files):
            path = os.path.relpath(os.path.join(folder, name), root)
            if name.endswith(SOURCE_SUFFIXES) and not is_test(path):
                yield path


# --- The check ----------------------------------------------------------------------------------

def stem(path):
    return os.path.splitext(path)[0]


def read_table(path):
    """src/process_state.txt: {(path under src/, name): (reason, line)} and the table's problems."""
    rows, problems = {}, []
    if not os.path.isfile(path):
        return rows, problems
    for number, parts in table_rows(path):
        if len(parts) != 3 or not parts[0] or not parts[1]:
            problems.append(f"{path}:{number}: expected 'file | name | reason'")
            continue
        if not parts[2]:
            problems.append(f"{path}:{number}: {parts[1]} needs the reason it must be process-wide")
            continue
        rows[(parts[0], parts[1])] = (parts[2], number)
    return rows, problems


def one_per_slot(found):
    """A slot declared in a header and defined in a .cpp is one slot, named by its header (an
    anonymous namespace's slots are their file's own)."""
    by_name = {}
    for slot in found:
        key = (slot.path if slot.anonymous else "", slot.qualified)
        by_name.setdefault(key, []).append(slot)
    chosen = []
    for sites in by_name.values():
        headers = [slot for slot in sites if not slot.path.endswith(".cpp")]
        chosen.append((headers or sites)[0])
    return sorted(chosen, key=lambda slot: (slot.path, slot.line))


def check_library(root, library, problems):
    """The library's slots: [(slot, home or None)], with problems appended."""
    found = []
    files = {}
    for path in sources(root, os.path.join("libs", library)):
        slots, lines = slots_of(root, path)
        files[path] = lines
        found.extend(slots)
    homes = sorted(path for path in files if os.path.basename(path) == HOME + ".hpp")
    if len(homes) > 1:
        problems.append(f"libs/{library}: two homes of process-wide state: {', '.join(homes)}")
    home = homes[0] if homes else None
    declared = {slot.qualified for slot in found if home and slot.path == home}
    placed = []
    for slot in one_per_slot(found):
        if slot.qualified in NOT_PROCESS_STATE:
            continue
        if home and slot.path == home:
            if not comment_above(files[slot.path], slot.line):
                problems.append(f"{slot.where()}: {slot.describe()} needs a comment above it saying why it is "
                                "process-wide")
            placed.append((slot, home))
        elif home and (stem(slot.path) == stem(home) or (not slot.anonymous and slot.qualified in declared)):
            continue  # the definition of what the home declares
        else:
            wanted = home or f"one libs/{library}/…/{HOME}.hpp"
            problems.append(f"{slot.where()}: {slot.describe()} is outside {wanted}: hand it to what uses it, "
                            "or move it there with the reason it is process-wide")
            placed.append((slot, None))
    return placed


def check_app(root, problems):
    """The app's slots with their table reasons, with problems appended."""
    table_path = os.path.join(root, "src", TABLE)
    rows, table_problems = read_table(table_path)
    problems.extend(table_problems)
    found = []
    for path in sources(root, "src"):
        found.extend(slots_of(root, path)[0])
    named = set()
    listed = []
    for slot in one_per_slot(found):
        key = (os.path.relpath(slot.path, "src"), slot.name)
        if key in rows:
            named.add(key)
            listed.append((slot, rows[key][0]))
        else:
            problems.append(f"{slot.where()}: {slot.describe()} is process-wide state in the app: hand it to "
                            f"what uses it, or name it in src/{TABLE} with the reason it must be process-wide")
            listed.append((slot, None))
    for key, (_, number) in sorted(rows.items(), key=lambda row: row[1][1]):
        if key not in named:
            problems.append(f"src/{TABLE}:{number}: {key[0]} holds no slot named {key[1]} any more")
    return listed


def libraries(root):
    base = os.path.join(root, "libs")
    if not os.path.isdir(base):
        return []
    return sorted(name for name in os.listdir(base) if os.path.isdir(os.path.join(base, name)))


def report(library_slots, app_slots):
    setters = sum(1 for slots in library_slots.values() for slot, _ in slots if slot.kind == "setter")
    setters += sum(1 for slot, _ in app_slots if slot.kind == "setter")
    atomics = sum(1 for slots in library_slots.values() for slot, _ in slots if slot.kind == "atomic")
    atomics += sum(1 for slot, _ in app_slots if slot.kind == "atomic")
    print(f"process-wide state: {setters} free setters and {atomics} namespace-scope atomics")
    print("in the libraries' homes:")
    for library, slots in library_slots.items():
        homed = [slot for slot, home in slots if home]
        if not homed:
            continue
        print(f"  {homed[0].path}: {sum(s.kind == 'setter' for s in homed)} setters, "
              f"{sum(s.kind == 'atomic' for s in homed)} atomics")
        for slot in homed:
            print(f"    {slot.line}: {slot.describe()}")
    print(f"in the app, named by src/{TABLE}:")
    for slot, reason in sorted(app_slots, key=lambda item: (item[0].path, item[0].line)):
        print(f"  {slot.where()}: {slot.describe()} — {reason or 'NOT NAMED'}")


def main(argv):
    show = "--report" in argv
    arguments = [a for a in argv if a != "--report"]
    if len(arguments) != 1 or not os.path.isdir(arguments[0]):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    root = arguments[0]
    problems = []
    library_slots = {library: check_library(root, library, problems) for library in libraries(root)}
    app_slots = check_app(root, problems) if os.path.isdir(os.path.join(root, "src")) else []
    if show:
        report(library_slots, app_slots)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
