#!/usr/bin/env python3
"""Moves RuntimeCore's data members into records, one per concern, and rewrites their uses.

The steps, each run from anywhere with the tree's root as TREE:

  recordmod.py check TREE              the table against runtime.hpp: unassigned or unknown
                                       fields, accessor names that clash, nested types that move
  recordmod.py mark TREE               tags every listed field [[deprecated("kivra-record:R")]]
  (build every target that includes runtime.hpp, keeping the compiler's output: each use of a
   tagged field is a warning with its exact place, in every file, with no error to recover from)
  recordmod.py rewrite TREE LOG...     rewrites the uses the warnings name: `obj.x` becomes
                                       `obj.acc().x`, an unqualified `x` inside RuntimeCore's
                                       members `acc_.x`, the constructor's initializers become
                                       assignments in its body
  recordmod.py move TREE               moves the field declarations (with their comments and the
                                       nested types they need) into kivra/runtime/records/*.hpp,
                                       leaves accessors, private members and type aliases
  (build again)
  recordmod.py fix TREE LOG...         rewrites what the compiler still finds missing (uses the
                                       warnings could not see); repeat build and fix until clean

The table is records.txt beside this script (or --table PATH).
"""
import argparse
import json
import os
import re
import sys
import unicodedata
from collections import defaultdict

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cppscan  # noqa: E402

RUNTIME_HPP = "libs/kivra/kivra/runtime/runtime.hpp"
RECORDS_DIR = "libs/kivra/kivra/runtime/records"
RECORDS_INCLUDE = "kivra/runtime/records"
TAG = "kivra-record:"
METHOD_TAG = "kivra-record-method:"
DEPRECATED_FIELD = re.compile(r' \[\[deprecated\("' + TAG + r'\w+"\)\]\]')
DEPRECATED_METHOD = re.compile(r'\[\[deprecated\("' + METHOD_TAG + r'\w+"\)\]\] ')


class _Both:
    @staticmethod
    def sub(rep, text):
        return DEPRECATED_FIELD.sub(rep, DEPRECATED_METHOD.sub(rep, text))


DEPRECATED = _Both()
SOURCE_ROOTS = ("libs", "src", "tests", "bench", "themes", "tools", "bridges", "helper")


# --- The table.

class Table:
    def __init__(self, path):
        self.records = []  # (name, accessor, description) in order
        self.field_record = {}
        self.type_record = {}
        self.methods = {}  # member function -> (record, its name there)
        for number, raw in enumerate(open(path), 1):
            line = raw.split("#", 1)[0].strip() if not raw.lstrip().startswith("record ") else raw.strip()
            if not line:
                continue
            parts = line.split()
            if parts[0] == "record":
                self.records.append((parts[1], parts[2], " ".join(parts[3:])))
            elif parts[0] == "type":
                self.type_record[parts[1]] = parts[2]
            elif parts[0] == "method":
                self.methods[parts[1]] = (parts[2], parts[3] if len(parts) > 3 else parts[1])
            elif len(parts) == 2:
                if parts[0] in self.field_record:
                    sys.exit(f"{path}:{number}: field {parts[0]} listed twice")
                self.field_record[parts[0]] = parts[1]
            else:
                sys.exit(f"{path}:{number}: cannot read {raw!r}")
        names = {r[0] for r in self.records}
        for f, r in list(self.field_record.items()) + list(self.type_record.items()) + \
                [(f, r) for f, (r, _) in self.methods.items()]:
            if r not in names:
                sys.exit(f"{path}: {f} goes to the unknown record {r}")
        self.accessor = {r[0]: r[1] for r in self.records}

    def acc(self, field):
        if field in self.methods:
            return self.accessor[self.methods[field][0]]
        return self.accessor[self.field_record[field]]

    def record_of(self, name):
        return self.methods[name][0] if name in self.methods else self.field_record.get(name)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def field_name(m):
    return m.declarator if (m.kind == "type" and m.declarator) else m.name


def data_members(ms):
    """The class's data members (fields and static constants), by name."""
    out = {}
    for m in ms:
        if m.kind in ("field",) or (m.kind == "type" and m.declarator):
            out[field_name(m)] = m
        elif m.kind == "static":
            flat = cppscan.strip_angles(m.text)
            if "(" not in flat.split("=")[0]:
                out[m.name] = m
    return out


# --- check

def cmd_check(tree, table, quiet=False):
    text = read(os.path.join(tree, RUNTIME_HPP))
    ms = cppscan.members(text)
    data = data_members(ms)
    problems = []
    publics = [n for n in data if n != "states_"]
    unassigned = [n for n in publics if n not in table.field_record]
    unknown = [n for n in table.field_record if n not in data]
    if unassigned:
        problems.append("fields of RuntimeCore the table does not place (add a line 'FIELD RECORD'): "
                        + " ".join(unassigned))
    if unknown and not quiet:
        print("table rows for fields runtime.hpp does not have (ignored): " + " ".join(unknown))
    member_names = {m.name for m in ms if m.kind in ("function", "static", "type", "alias")}
    for name, acc, _ in table.records:
        if acc in member_names:
            problems.append(f"the accessor {acc}() of {name} clashes with a member of RuntimeCore")
        if acc + "_" in data:
            problems.append(f"the member {acc}_ of {name} clashes with a member of RuntimeCore")
    moves, conflicts = type_moves(ms, table, data)
    for h in hidden_functions(tree, table):
        print("note (a member call of it would now find the accessor): " + h)
    for t, recs in conflicts.items():
        problems.append(f"the nested type {t} is named by fields of {', '.join(sorted(recs))}: "
                        f"place it with a 'type {t} RECORD' line")
    if not quiet:
        counts = defaultdict(int)
        for f in publics:
            if f in table.field_record:
                counts[table.field_record[f]] += 1
        for name, acc, _ in table.records:
            print(f"{name:14} {acc + '()':18} {counts[name]:3} fields")
        print(f"{len(publics)} data members; nested types that move: "
              + ", ".join(f"{t}->{r}" for t, r in sorted(moves.items())))
    for p in problems:
        print("problem: " + p)
    return not problems


def hidden_functions(tree, table):
    """Functions that an accessor would hide where RuntimeCore's members call them unqualified:
    free functions of the runtime's sources with an accessor's name (a local lambda of that name
    is no problem, since a local name hides the member)."""
    out = []
    base = os.path.join(tree, "libs/kivra/kivra/runtime")
    accessors = {acc for _, acc, _ in table.records}
    for root, _, files in os.walk(base):
        for f in files:
            if not f.endswith((".cpp", ".hpp")) or f.endswith("_test.cpp"):
                continue
            p = os.path.join(root, f)
            masked = cppscan.mask(read(p))
            for m in re.finditer(r"^[\w:<>,&* ]*?\b(\w+)\s*\([^;{}]*\)\s*(?:const\s*)?\{", masked, flags=re.M):
                if m.group(1) in accessors and not re.search(r"(\.|->|::)\s*$", masked[:m.start(1)]):
                    line = masked.count("\n", 0, m.start()) + 1
                    out.append(f"{os.path.relpath(p, tree)}:{line}: a function named like the accessor {m.group(1)}()")
    return out


def type_moves(ms, table, data):
    """The nested types and aliases of RuntimeCore that move with fields: {type: record}, and the
    types that fields of more than one record name."""
    types = {m.name: m for m in ms if m.kind in ("type", "alias") and not m.declarator and m.name}
    masked = {m.name: cppscan.mask(m.text) for m in types.values()}
    needs = defaultdict(set)  # type -> records
    for name, m in data.items():
        rec = table.field_record.get(name)
        if not rec:
            continue
        words = set(cppscan.IDENT.findall(cppscan.mask(m.text)))
        for t in types:
            if t in words:
                needs[t].add(rec)
    moves = {}
    for m in ms:
        if m.kind == "function" and m.name in table.methods:
            words = set(cppscan.IDENT.findall(cppscan.mask(m.text)))
            for t in types:
                if t in words:
                    needs[t].add(table.methods[m.name][0])
    for t, recs in needs.items():
        if t in table.type_record:
            moves[t] = table.type_record[t]
        elif len(recs) == 1:
            moves[t] = next(iter(recs))
    for t, r in table.type_record.items():
        moves[t] = r
    # Types that moved types name move too.
    changed = True
    while changed:
        changed = False
        for t, r in list(moves.items()):
            if t not in masked:
                continue
            words = set(cppscan.IDENT.findall(masked[t]))
            for u in types:
                if u != t and u in words and u not in moves:
                    moves[u] = r
                    changed = True
    conflicts = {t: recs for t, recs in needs.items() if len(recs) > 1 and t not in table.type_record}
    return moves, conflicts


# --- mark

def declarator_end(masked_decl, m):
    """The offset in the declaration just past its declarator-id."""
    if m.kind == "type":
        brace = masked_decl.find("{")
        close = cppscan.match_brace(masked_decl, brace)
        mm = re.search(r"\b" + re.escape(m.declarator) + r"\b", masked_decl[close:])
        return close + mm.end()
    depth = angle = 0
    stop = len(masked_decl)
    i = 0
    while i < len(masked_decl):
        c = masked_decl[i]
        if c in "([":
            depth += 1
        elif c in ")]":
            depth -= 1
        elif c == "<":
            angle += 1
        elif c == ">":
            angle = max(0, angle - 1)
        elif c in "={;" and depth == 0 and angle == 0:
            stop = i
            break
        i += 1
    head = masked_decl[:stop]
    last = None
    for mm in re.finditer(r"\b" + re.escape(m.name) + r"\b", head):
        last = mm
    return last.end()


def cmd_mark(tree, table):
    path = os.path.join(tree, RUNTIME_HPP)
    text = read(path)
    if TAG in text:
        sys.exit("runtime.hpp is marked already")
    ms = cppscan.members(text)
    data = data_members(ms)
    inserts = []
    for name, m in data.items():
        rec = table.field_record.get(name)
        if not rec:
            continue
        masked = cppscan.mask(text[m.start:m.end])
        inserts.append((m.start + declarator_end(masked, m), f' [[deprecated("{TAG}{rec}")]]'))
    fields = len(inserts)
    for m in ms:
        if m.kind == "function" and m.name in table.methods:
            inserts.append((m.start, f'[[deprecated("{METHOD_TAG}{table.methods[m.name][0]}")]] '))
    missing = set(table.methods) - {m.name for m in ms if m.kind == "function"}
    if missing:
        sys.exit("member functions the table moves that RuntimeCore does not have: " + " ".join(sorted(missing)))
    for at, s in sorted(inserts, reverse=True):
        text = text[:at] + s + text[at:]
    write(path, text)
    print(f"marked {fields} fields and {len(inserts) - fields} member functions")


def cmd_unmark(tree):
    path = os.path.join(tree, RUNTIME_HPP)
    write(path, DEPRECATED.sub("", read(path)))


# --- Reading the compiler's output.

WARNING = re.compile(r"^(?P<file>[^\s:][^:]*):(?P<line>\d+):(?P<col>\d+): warning: [‘'`](?P<q>[^’']+)[’'] is deprecated: "
                     r"kivra-record(?P<method>-method)?:(?P<rec>\w+)")


def warned_name(q):
    """The member's own name in the warning's qualified name (a function's comes with its type)."""
    return q.split("(")[0].split()[-1].split("::")[-1]
NO_MEMBER = re.compile(r"^(?P<file>[^\s:][^:]*):(?P<line>\d+):(?P<col>\d+): error: [‘'](?:const )?(?:class|struct) "
                       r"(?P<cls>[^’']+)[’'] has no member named [‘'](?P<name>\w+)[’']")
UNDECLARED = re.compile(r"^(?P<file>[^\s:][^:]*):(?P<line>\d+):(?P<col>\d+): error: [‘'](?P<name>\w+)[’'] was not declared in this scope")


def log_paths(logs, build_dir):
    for log in logs:
        for line in open(log, encoding="utf-8", errors="replace"):
            yield line.rstrip("\n")


def resolve(path, build_dir):
    if not os.path.isabs(path):
        path = os.path.join(build_dir, path)
    return os.path.realpath(os.path.normpath(path))


def display_to_index(line, col):
    """The index in `line` of the character GCC's display column `col` (1-based) names."""
    width = 0
    for i, ch in enumerate(line):
        if width + 1 >= col:
            return i
        if ch == "\t":
            width = (width // 8 + 1) * 8
        elif unicodedata.combining(ch):
            pass
        elif unicodedata.east_asian_width(ch) in ("W", "F"):
            width += 2
        else:
            width += 1
    return len(line)


class Sources:
    """The files being rewritten, as lists of lines, with insertions queued per line."""

    def __init__(self):
        self.lines = {}
        self.edits = defaultdict(dict)  # path -> {(line, index): text to insert}
        self.replace = defaultdict(dict)  # path -> {(line, index): (length, text)}

    def get(self, path):
        if path not in self.lines:
            self.lines[path] = read(path).split("\n")
        return self.lines[path]

    def locate(self, path, line, col, name, call=False):
        """The index of the identifier `name` on the line: the one at the display column (for a
        call, the one whose parenthesis is there), else the occurrence nearest to it; None when
        the line does not name it."""
        lines = self.get(path)
        if line - 1 >= len(lines):
            return None
        text = lines[line - 1]
        at = display_to_index(text, col)
        hits = [m.start() for m in re.finditer(r"(?<![\w])" + re.escape(name) + r"(?!\w)", text)]
        if not hits:
            return None
        if at in hits:
            return at
        if call:
            for h in hits:
                if text[h + len(name):at].strip() == "":
                    return h
        return min(hits, key=lambda h: abs(h - at))

    def before(self, path, line, index):
        """The two characters before the identifier, past blanks and earlier lines."""
        lines = self.get(path)
        text = lines[line - 1][:index]
        ln = line - 1
        while True:
            stripped = re.sub(r"//.*$", "", text).rstrip() if ln != line - 1 else text.rstrip()
            if stripped:
                return stripped[-2:] if len(stripped) >= 2 else stripped
            ln -= 1
            if ln < 0:
                return ""
            text = lines[ln]

    def save(self):
        for path, lines in self.lines.items():
            edits = self.edits.get(path, {})
            reps = self.replace.get(path, {})
            if not edits and not reps:
                continue
            by_line = defaultdict(list)
            for (ln, idx), s in edits.items():
                by_line[ln].append((idx, 0, s))
            for (ln, idx), (length, s) in reps.items():
                by_line[ln].append((idx, length, s))
            for ln, items in by_line.items():
                text = lines[ln - 1]
                for idx, length, s in sorted(items, reverse=True):
                    text = text[:idx] + s + text[idx + length:]
                lines[ln - 1] = text
            write(path, "\n".join(lines))


def class_end_line(tree):
    """The line of runtime.hpp at which RuntimeCore's body ends."""
    text = read(os.path.join(tree, RUNTIME_HPP))
    _, _, close = cppscan.find_class(text, cppscan.mask(text), "RuntimeCore")
    return text.count("\n", 0, close) + 1


def plan_use(src, tree, table, path, line, col, name, runtime_hpp, class_end, report):
    """Queues the rewrite of one use of a moved field."""
    index = src.locate(path, line, col, name, call=name in table.methods)
    if index is None:
        NOISE.append(f"{path}:{line}:{col}: {name}")
        return "noise"
    text = src.get(path)[line - 1]
    if text.lstrip().startswith("#"):
        report.append(f"{path}:{line}: a use inside a preprocessor line, rewritten as a member access")
    acc = table.acc(name)
    prev = src.before(path, line, index)
    if name in table.methods:
        # A call of a member function that moves into its record, under its name there.
        new_name = table.methods[name][1]
        if prev.endswith(".") or prev.endswith("->"):
            src.replace[path][(line, index)] = (len(name), acc + "()." + new_name)
        elif path == runtime_hpp and line > class_end:
            src.replace[path][(line, index)] = (len(name), acc + "()." + new_name)
        else:
            src.replace[path][(line, index)] = (len(name), acc + "_." + new_name)
        return "call"
    if prev.endswith(".") or prev.endswith("->"):
        src.edits[path][(line, index)] = acc + "()."
        return "member"
    if prev.endswith("::"):
        # A name qualified by the class: a static constant, or a member named in `decltype`, is
        # the record's; a pointer to member is left to be done by hand.
        m = re.search(r"((?:\w+::)*RuntimeCore::)$", text[:index])
        if m and not text[:m.start(1)].rstrip().endswith("&"):
            rec = table.field_record[name]
            src.replace[path][(line, m.start(1))] = (len(m.group(1)), f"records::{rec}::")
            return "qualified"
        report.append(f"{path}:{line}:{col}: a qualified use of {name} is left to be done by hand: {text.strip()}")
        return "manual"
    if path == runtime_hpp and line > class_end:
        src.edits[path][(line, index)] = acc + "()."
        return "derived"
    src.edits[path][(line, index)] = acc + "_."
    return "own"


NOISE = []


def find_constructor(tree):
    """(path, text) of the file that defines RuntimeCore's constructor from a state and a config."""
    base = os.path.join(tree, "libs/kivra/kivra/runtime")
    for root, _, files in os.walk(base):
        for f in files:
            if f.endswith(".cpp"):
                p = os.path.join(root, f)
                t = read(p)
                if re.search(r"RuntimeCore::RuntimeCore\s*\(\s*states::States", t):
                    return p, t
    return None, None


def rewrite_constructor(tree, table, report):
    """The constructor's initializers of moved fields become assignments at the top of its body,
    in their order (the fields are plain values, so that the order of the body is kept)."""
    path, text = find_constructor(tree)
    if not path:
        report.append("no constructor of RuntimeCore from a state and a config found")
        return
    masked = cppscan.mask(text)
    m = re.search(r"RuntimeCore::RuntimeCore\s*\(\s*states::States", masked)
    open_paren = masked.find("(", m.start())
    close = cppscan.match_brace(masked, open_paren)
    colon = re.match(r"\s*:", masked[close:])
    if not colon:
        return
    i = close + colon.end()
    entries = []
    while True:
        mm = re.match(r"\s*(\w+)\s*([({])", masked[i:])
        if not mm:
            break
        name = mm.group(1)
        b = i + mm.end() - 1
        e = cppscan.match_brace(masked, b)
        entries.append((name, i, b, e))
        rest = re.match(r"\s*,", masked[e:])
        if rest:
            i = e + rest.end()
            continue
        i = e
        break
    body = re.match(r"\s*\{", masked[i:])
    body_open = i + body.end()
    kept = [(n, s, b, e) for n, s, b, e in entries if n not in table.field_record]
    moved = [(n, s, b, e) for n, s, b, e in entries if n in table.field_record]
    if not moved:
        return
    indent = "    "
    statements = "".join(f"\n{indent}{table.acc(n)}_.{n} = {text[b + 1:e - 1].strip()};" for n, s, b, e in moved)
    head_indent = re.search(r"\n([ \t]*)[^\n]*$", text[:entries[0][1]]).group(1) if entries else "    "
    init = ""
    if kept:
        init = "\n" + head_indent + ": " + (",\n" + head_indent + "  ").join(
            text[s:e].strip() for n, s, b, e in kept) + " "
    new = text[:close] + init + ("" if kept else " ") + "{" + statements.replace("\n" + indent, "\n  ") + text[body_open:]
    write(path, new)
    report.append(f"{os.path.relpath(path, tree)}: constructor initializers of {', '.join(n for n, *_ in moved)} "
                  "moved into its body")


def cmd_rewrite(tree, table, logs, build_dir):
    runtime_hpp = os.path.realpath(os.path.join(tree, RUNTIME_HPP))
    class_end = class_end_line(tree)
    ctor_path, _ = find_constructor(tree)
    ctor_path = os.path.realpath(ctor_path) if ctor_path else None
    src = Sources()
    report = []
    seen = set()
    counts = defaultdict(int)
    ctor_uses = []
    tree_real = os.path.realpath(tree)
    for line in log_paths(logs, build_dir):
        m = WARNING.match(line)
        if not m:
            continue
        path = resolve(m.group("file"), build_dir)
        if not path.startswith(tree_real + os.sep):
            continue
        name = warned_name(m.group("q"))
        key = (path, int(m.group("line")), int(m.group("col")), name)
        if key in seen or table.record_of(name) is None:
            continue
        seen.add(key)
        if path == ctor_path and is_in_ctor_init(src, path, key[1], name):
            ctor_uses.append(key)
            continue
        counts[plan_use(src, tree, table, path, key[1], key[2], name, runtime_hpp, class_end, report)] += 1
    src.save()
    rewrite_constructor(tree, table, report)
    files = len([p for p in src.edits if src.edits[p]] + [p for p in src.replace if src.replace[p]])
    print(f"uses: {dict(counts)} in {files} files; constructor initializers: {len(ctor_uses)}")
    with open(os.path.join(tree, "build", "recordmod-noise.txt"), "w") as f:
        f.write("\n".join(sorted(set(NOISE))) + "\n")
    for r in report:
        print(r)


def is_in_ctor_init(src, path, line, name):
    """Whether the use at `line` is an initializer of RuntimeCore's constructor."""
    lines = src.get(path)
    text = "\n".join(lines)
    m = re.search(r"RuntimeCore::RuntimeCore\s*\(\s*states::States", text)
    if not m:
        return False
    start_line = text.count("\n", 0, m.start()) + 1
    brace = text.find("{", m.end())
    end_line = text.count("\n", 0, brace) + 1
    return start_line <= line <= end_line and re.search(r"\b" + name + r"\s*[({]", lines[line - 1]) is not None


# --- fix: what the compiler still reports missing.

def cmd_fix(tree, table, logs, build_dir):
    runtime_hpp = os.path.realpath(os.path.join(tree, RUNTIME_HPP))
    class_end = class_end_line(tree)
    src = Sources()
    report = []
    seen = set()
    counts = defaultdict(int)
    tree_real = os.path.realpath(tree)
    for line in log_paths(logs, build_dir):
        m = NO_MEMBER.match(line)
        kind = "member"
        if m:
            if "RuntimeCore" not in m.group("cls") and "Runtime<" not in m.group("cls"):
                continue
        else:
            m = UNDECLARED.match(line)
            kind = "unqualified"
            if not m:
                continue
        name = m.group("name")
        if table.record_of(name) is None:
            continue
        path = resolve(m.group("file"), build_dir)
        if not path.startswith(tree_real + os.sep):
            continue
        key = (path, int(m.group("line")), int(m.group("col")), name)
        if key in seen:
            continue
        seen.add(key)
        counts[plan_use(src, tree, table, path, key[1], key[2], name, runtime_hpp, class_end, report)] += 1
    src.save()
    print(f"fixed: {dict(counts)}")
    for r in report:
        print(r)


# --- move

HEADER_COMMENT = ("// What RuntimeCore's entry points (runtime.hpp) and its records (this folder) share: the includes\n"
                  "// and forward declarations they need, the trees a build hands the commit, the commit's reusable\n"
                  "// buffers and the step's options.\n")


def line_start(text, i):
    return text.rfind("\n", 0, i) + 1


def line_end(text, i):
    j = text.find("\n", i)
    return len(text) if j < 0 else j + 1


def cmd_move(tree, table):
    path = os.path.join(tree, RUNTIME_HPP)
    text = DEPRECATED.sub("", read(path))
    ms = cppscan.members(text)
    data = data_members(ms)
    moves, conflicts = type_moves(ms, table, data)
    if conflicts:
        sys.exit("nested types named by fields of several records: " + ", ".join(conflicts))
    unassigned = [n for n in data if n != "states_" and n not in table.field_record]
    if unassigned:
        sys.exit("fields the table does not place: " + " ".join(unassigned))
    # Which members go where, with their comment lines.
    items = defaultdict(list)  # record -> [(start, end, text, heading)]
    removals = []  # (start, end, replacement)
    heading_of = {}
    for idx, m in enumerate(ms):
        name = field_name(m) if m.kind != "alias" else m.name
        rec = None
        if (m.kind == "field" or (m.kind == "type" and m.declarator) or m.kind == "static") and name in data \
                and name in table.field_record:
            rec = table.field_record[name]
            # A type defined with its field (`struct T {...} t;`) leaves its name behind too.
            is_type = m.kind == "type"
        elif m.kind in ("type", "alias") and not m.declarator and m.name in moves:
            rec = moves[m.name]
            is_type = True
        elif m.kind == "function" and m.name in table.methods:
            rec = table.methods[m.name][0]
            is_type = False
        if rec is None:
            continue
        start = line_start(text, m.comment_start if m.comment_start >= 0 else m.start)
        end = line_end(text, m.end - 1)
        body = DEPRECATED.sub("", text[start:end])
        is_method = m.kind == "function"
        if is_method:
            # The function under its name in the record, after the record's data.
            new_name = table.methods[m.name][1]
            at = m.start - start
            decl = cppscan.mask(body)
            call = re.compile(r"\b" + re.escape(m.name) + r"(\s*\()")
            found = call.search(decl, at)
            body = body[:found.start()] + new_name + body[found.start() + len(m.name):]
        # A use the rewrite made inside what moves names its own record's member directly.
        acc = table.accessor[rec]
        body = re.sub(r"\b" + acc + r"_\.", "", body)
        for other in re.findall(r"\b(\w+)_\.", cppscan.mask(body)):
            if other in table.accessor.values():
                print(f"problem: {name} moves into {rec} but names the record {other}: {body.strip()[:100]}")
        # A heading directly above the first member after it describes that member: it is copied.
        heading = None
        hs = heading_block_above(text, start)
        if hs is not None:
            heading = hs
        items[rec].append((1 if is_method else 0, start, end, body, None if is_method else heading))
        if is_type:
            indent = re.match(r"[ \t]*", text[m.start - (m.start - line_start(text, m.start)):]).group(0)
            removals.append((start, end, f"{indent}using {m.name} = records::{rec}::{m.name};\n"))
        else:
            removals.append((start, end, ""))
    # The new class body.
    new = text
    for start, end, rep in sorted(removals, reverse=True):
        new = new[:start] + rep + new[end:]
    new = drop_empty_headings(new)
    # Records, accessors and members.
    os.makedirs(os.path.join(tree, RECORDS_DIR), exist_ok=True)
    for name, acc, desc in table.records:
        write(os.path.join(tree, RECORDS_DIR, acc + ".hpp"), record_header(name, acc, desc, items.get(name, [])))
    accessors = ["", "  // The window's state, one record per concern (kivra/runtime/records/)."]
    for name, acc, _ in table.records:
        accessors.append(f"  records::{name}& {acc}() {{ return {acc}_; }}")
        accessors.append(f"  const records::{name}& {acc}() const {{ return {acc}_; }}")
    members_block = "\n".join(f"  records::{name} {acc}_;" for name, acc, _ in table.records)
    ms2 = cppscan.members(new)
    anchor = next((m for m in ms2 if m.kind == "function" and m.name == "states"), None)
    if anchor is None:
        anchor = next(m for m in ms2 if m.kind == "access")
    at = line_end(new, anchor.end - 1)
    new = new[:at] + "\n".join(accessors) + "\n" + new[at:]
    ms2 = cppscan.members(new)
    st = next(m for m in ms2 if m.kind == "field" and m.name == "states_")
    at = line_start(new, st.start)
    new = new[:at] + members_block + "\n" + new[at:]
    # Moves leave runs of blank lines behind.
    new = re.sub(r"\n[ \t]*\n(?:[ \t]*\n)+", "\n\n", new)
    # The preamble moves into the records' shared header.
    new = split_preamble(tree, new, table)
    write(path, new)
    definitions = fix_type_definitions(tree, moves)
    method_definitions(tree, table)
    print(f"moved {sum(len(v) for v in items.values())} declarations into {len(table.records)} records; "
          f"out-of-class type definitions rewritten: {definitions}")


def heading_block_above(text, start):
    """The section heading comment directly above `start` (no blank line between), or None."""
    lines = []
    i = start
    while i > 0:
        ps = line_start(text, i - 1)
        line = text[ps:i - 1] if i - 1 >= ps else ""
        if line.strip().startswith("//"):
            lines.insert(0, line)
            i = ps
        else:
            break
    if lines and lines[0].strip().startswith("// ---"):
        return "\n".join(lines) + "\n"
    return None


def drop_empty_headings(text):
    """Removes section headings of the class body that no longer head anything."""
    out = text
    pattern = re.compile(r"(?:\n[ \t]*\n|\n)([ \t]*// ---[^\n]*\n(?:[ \t]*//(?! ---)[^\n]*\n)*)(?=[ \t]*(?:\n|// ---|}|public:|protected:|private:))")
    while True:
        m = pattern.search(out)
        if not m:
            return out
        out = out[:m.start(1)] + out[m.end(1):]


def record_header(name, acc, desc, items):
    lines = ["#pragma once", "", f'#include "{RECORDS_INCLUDE}/basis.hpp"', "", "namespace kivra::runtime::records {", ""]
    lines += wrap_comment(desc, "")
    lines.append(f"struct {name} {{")
    body = []
    last_end = None
    last_kind = 0
    for kind, start, end, text, heading in sorted(items):
        if last_end is not None and (start != last_end or kind != last_kind) and body and body[-1] != "":
            body.append("")
        last_kind = kind
        if heading:
            body.extend(heading.rstrip("\n").split("\n"))
        body.extend(text.rstrip("\n").split("\n"))
        last_end = end
    lines += align_comments(body)
    lines += ["};", "", "}  // namespace kivra::runtime::records", ""]
    return "\n".join(lines)


TRAILING = re.compile(r"^(?P<code>\s*\S.*?\S)(?P<gap> {2,})(?P<comment>//.*)$")


def align_comments(lines):
    """Trailing comments that a run of declarations aligned to one column stay aligned once
    some of the run moved elsewhere: each run of consecutive lines with trailing comments gets
    them two spaces past its longest code. A lone one gets two spaces."""
    out = list(lines)
    i = 0
    while i < len(out):
        run = []
        j = i
        while j < len(out):
            m = TRAILING.match(out[j])
            if not m or "//" in cppscan.mask(m.group("code")) or m.group("code").lstrip().startswith("//"):
                break
            if cppscan.mask(out[j]).rstrip() != m.group("code"):
                break
            run.append((j, m))
            j += 1
        if run:
            column = max(len(m.group("code")) for _, m in run) + 2
            for k, m in run:
                out[k] = m.group("code").ljust(column) + m.group("comment")
            i = j
        else:
            i += 1
    return out


def wrap_comment(text, indent, width=100):
    words = text.split()
    out, cur = [], indent + "//"
    for w in words:
        if len(cur) + 1 + len(w) > width:
            out.append(cur)
            cur = indent + "//"
        cur += " " + w
    out.append(cur)
    return out


def split_preamble(tree, text, table):
    """Moves everything between the file's own comment and RuntimeCore's class into
    records/basis.hpp, which runtime.hpp and every record include."""
    masked = cppscan.mask(text)
    cls = re.search(r"^class RuntimeCore \{", masked, flags=re.M)
    first = re.search(r"^#include", text, flags=re.M)
    pre = text[first.start():cls.start()]
    basis = "#pragma once\n" + HEADER_COMMENT + "\n" + pre.rstrip() + "\n"
    # The preamble's namespace must be closed in basis and reopened in runtime.hpp.
    opened = re.findall(r"^namespace kivra::runtime \{\n", pre, flags=re.M)
    tail_open = pre.rstrip().endswith("}") is False and pre.rfind("namespace kivra::runtime {") > pre.rfind("}  // namespace kivra::runtime")
    if tail_open:
        basis += "\n}  // namespace kivra::runtime\n"
    write(os.path.join(tree, RECORDS_DIR, "basis.hpp"), basis)
    includes = [f'#include "{RECORDS_INCLUDE}/basis.hpp"'] + [f'#include "{RECORDS_INCLUDE}/{acc}.hpp"' for _, acc, _ in table.records]
    head = "\n".join(includes) + "\n\n" + ("namespace kivra::runtime {\n\n" if tail_open else "")
    return text[:first.start()] + head + text[cls.start():]


def method_definitions(tree, table):
    """The out-of-line definitions of member functions that moved into a record define the
    record's function, and reach the record's members directly."""
    base = os.path.join(tree, "libs/kivra/kivra/runtime")
    found = defaultdict(int)
    for root, _, files in os.walk(base):
        for f in files:
            if not f.endswith(".cpp"):
                continue
            p = os.path.join(root, f)
            text = read(p)
            if "RuntimeCore::" not in text:
                continue
            changed = False
            for name, (rec, new_name) in table.methods.items():
                acc = table.accessor[rec]
                while True:
                    masked = cppscan.mask(text)
                    m = None
                    for cand in re.finditer(r"\bRuntimeCore::" + re.escape(name) + r"\s*\(", masked):
                        close = cppscan.match_brace(masked, cand.end() - 1)
                        tail = re.match(r"[\s\w&]*\{", masked[close:])
                        if tail and not re.search(r"(\.|->)\s*$", masked[:cand.start()]):
                            m = (cand, close + tail.end() - 1)
                            break
                    if not m:
                        break
                    cand, body_open = m
                    body_close = cppscan.match_brace(masked, body_open)
                    body = text[body_open:body_close]
                    body = re.sub(r"\b" + acc + r"_\.", "", body)
                    others = [o for o in re.findall(r"\b(\w+)_\.", cppscan.mask(body)) if o in table.accessor.values()]
                    if others:
                        print(f"problem: {name} moves into {rec} but its definition names {', '.join(sorted(set(others)))}")
                    head = f"records::{rec}::{new_name}("
                    text = text[:cand.start()] + head + text[cand.end():body_open] + body + text[body_close:]
                    found[name] += 1
                    changed = True
            if changed:
                write(p, text)
    inline = [n for n in table.methods if n not in found]
    print(f"member functions moved into records: {sum(found.values())} definitions out of line, "
          f"{len(inline)} defined in the class")


def fix_type_definitions(tree, moves):
    """Out-of-class definitions of moved nested types (`struct RuntimeCore::T {`) name the record."""
    changed = 0
    for root in SOURCE_ROOTS:
        base = os.path.join(tree, root)
        for dirpath, dirnames, files in os.walk(base):
            dirnames[:] = [d for d in dirnames if d != "build" and not d.startswith(".")]
            for f in files:
                if not f.endswith((".cpp", ".hpp", ".h", ".inc")):
                    continue
                p = os.path.join(dirpath, f)
                t = read(p)
                if "RuntimeCore::" not in t:
                    continue
                n = t
                for ty, rec in moves.items():
                    n = re.sub(r"\b(struct|class)\s+RuntimeCore::" + ty + r"\b", r"\1 records::" + rec + "::" + ty, n)
                if n != t:
                    write(p, n)
                    changed += 1
    return changed


def main():
    global RUNTIME_HPP
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("step", choices=["check", "mark", "unmark", "rewrite", "move", "fix"])
    ap.add_argument("tree")
    ap.add_argument("logs", nargs="*")
    ap.add_argument("--table", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "records.txt"))
    ap.add_argument("--build", default=None, help="the build folder the logs' relative paths start from")
    ap.add_argument("--header", default=None,
                    help="runtime.hpp's path in the tree, when it is not " + RUNTIME_HPP)
    args = ap.parse_args()
    tree = os.path.abspath(args.tree)
    if args.header:
        RUNTIME_HPP = args.header
    table = Table(args.table)
    build = args.build or os.path.join(tree, "build/fast")
    if args.step == "check":
        sys.exit(0 if cmd_check(tree, table) else 1)
    if args.step == "mark":
        if not cmd_check(tree, table, quiet=True):
            sys.exit(1)
        cmd_mark(tree, table)
    elif args.step == "unmark":
        cmd_unmark(tree)
    elif args.step == "rewrite":
        cmd_rewrite(tree, table, args.logs, build)
    elif args.step == "move":
        cmd_move(tree, table)
    elif args.step == "fix":
        cmd_fix(tree, table, args.logs, build)


if __name__ == "__main__":
    main()
