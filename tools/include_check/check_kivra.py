#!/usr/bin/env python3
"""Checks every #include of Kivra's sources against the libraries declared in libs/kivra/layers.txt.

Every Kivra library compiles with the same include root (libs/kivra), so the compiler finds an
upward include as readily as a downward one: this check is what keeps the layers. A file may
include files of its own library and of the libraries its library's line names, and of what
those may include in turn. It fails on:
  - an include of another library that its library may not include (an upward include);
  - a cycle of folders: folders that include each other, within one library or across several;
  - a cycle of the sub-folders of a room (ROOMS: runtime/), or a file at a room's top that is not
    its entry (see room_problems);
  - a public member function of the runtime (RuntimeCore in runtime/runtime.hpp) that hands out a
    writable state record, a non-const reference to a `records::` type; the room's own writable
    view (RoomRecords) named outside runtime/, or the tests' (RuntimeTestAccess) outside tests
    (see record_problems);
  - a file in no library's folder (a loose header at the top of kivra/, a folder not in the table);
  - an include of the app or of any library that is not Kivra's own or one below it;
  - a table that names an unknown library, one declared after it, a folder twice, or a folder
    that kivra/ does not have;
  - a layer table in README.md ("## Layers, bottom up") that differs from layers.txt: its rows
    name the libraries in the table's order, each with its folders (written `folder/` in the
    second column, outside parentheses) and the libraries it may include (the Kivra library
    names of the third column).
Tests (*_test.cpp, *_test.hpp, *_fuzz.cpp and a folder's testing/ support) build into test
executables that link the libraries above the one they test, so their includes are not checked.

With --report it also prints the libraries, their allowed and used edges, and exits 0 when there
is nothing wrong.

Usage: check_kivra.py [--report] KIVRA_DIR   (KIVRA_DIR holds layers.txt and kivra/)
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# One cycle finder for both tables: the app's areas and Kivra's libraries.
from check_includes import strongly_connected, table_rows  # noqa: E402

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".inc")
TEST_SUFFIXES = ("_test.cpp", "_test.hpp", "_fuzz.cpp")
# The include roots a Kivra source may name besides its own: the libraries below Kivra.
OUTSIDE_ROOTS = ("kivra_layout", "kivra_motion", "base", "platform")


def parse_layers(path):
    """The libraries in declaration order: [(name, [may include], [folders], line number)]."""
    layers = []
    for number, parts in table_rows(path):
        if len(parts) != 3 or not parts[0] or not parts[2]:
            sys.exit(f"{path}:{number}: expected 'library | may include | folders'")
        layers.append((parts[0], parts[1].split(), parts[2].split(), number))
    return layers


def check_table(layers, table_path):
    """Each library names only libraries declared before it (so the libraries cannot form a
    cycle), and each folder belongs to one library."""
    problems = []
    names = [layer[0] for layer in layers]
    seen = []
    owner = {}
    for name, allowed, folders, number in layers:
        for dependency in allowed:
            if dependency not in seen:
                known = "declared after it" if dependency in names else "not a library"
                problems.append(f"{table_path}:{number}: '{name}' may include '{dependency}', which is {known}")
        for folder in folders:
            if folder in owner:
                problems.append(f"{table_path}:{number}: folder '{folder}' is already in '{owner[folder]}'")
            else:
                owner[folder] = name
        seen.append(name)
    return problems, owner


def reachable(layers):
    """Each library with every library it may include, directly or through another."""
    closure = {}
    for name, allowed, _, _ in layers:
        everything = {name}
        for dependency in allowed:
            # An unknown name is reported by check_table and opens nothing.
            everything |= closure.get(dependency, set())
        closure[name] = everything
    return closure


def is_test(relative):
    return relative.endswith(TEST_SUFFIXES) or "/testing/" in relative


def source_files(root):
    for folder, subfolders, files in os.walk(root):
        subfolders.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def folder_of(relative):
    """The folder of kivra/ a path below it sits in, or None for a file at the top."""
    return relative.split("/", 1)[0] if "/" in relative else None


# README.md's map of the layers: the rows of the table below this heading.
README_HEADING = "## Layers, bottom up"
README_FOLDER = re.compile(r"`([a-z0-9_]+)/`")
README_NAME = re.compile(r"[A-Za-z0-9_]+")


def readme_layers(readme_path):
    """The layer table of README.md: [(library, {folders}, {names in may include}, line number)],
    or None when the README has no such table."""
    with open(readme_path, encoding="utf-8") as readme:
        lines = list(enumerate(readme, 1))
    start = next((index for index, (_, line) in enumerate(lines) if line.strip() == README_HEADING), None)
    if start is None:
        return None
    rows = []
    in_table = False
    for number, line in lines[start + 1:]:
        if not line.startswith("|"):
            if in_table:
                break  # the table ends at its first line that is no row
            continue
        in_table = True
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != 3 or set(cells[0]) <= set("-: "):
            continue  # the separator row (a row of another shape goes missing in the comparison)
        library = cells[0].strip("`")
        if library == "library":
            continue  # the header row
        holds = cells[1]
        while True:  # a folder named inside parentheses is prose about another one, not a holding
            bare = re.sub(r"\([^()]*\)", "", holds)
            if bare == holds:
                break
            holds = bare
        rows.append((library, set(README_FOLDER.findall(holds)), set(README_NAME.findall(cells[2])), number))
    return rows


def check_readme(kivra_dir, layers):
    """README.md's layer table says what layers.txt says: a newcomer reads the table, the build
    reads the file, so the two cannot drift."""
    readme_path = os.path.join(kivra_dir, "README.md")
    table_path = os.path.join(kivra_dir, "layers.txt")
    if not os.path.isfile(readme_path):
        return [f"{readme_path}: missing; its layer table maps {table_path}"]
    rows = readme_layers(readme_path)
    if rows is None:
        return [f"{readme_path}: has no layer table under \"{README_HEADING}\""]
    problems = []
    names = [layer[0] for layer in layers]
    written = [row[0] for row in rows]
    if written != names:
        problems.append(f"{readme_path}: the layer table names {', '.join(written) or 'no library'}; "
                        f"{table_path} declares {', '.join(names)} (in this order)")
    by_name = {row[0]: row for row in rows}
    for name, allowed, folders, _ in layers:
        if name not in by_name:
            continue
        _, shown_folders, shown_names, number = by_name[name]
        where = f"{readme_path}:{number}: '{name}'"
        if shown_folders != set(folders):
            missing = " ".join(sorted(set(folders) - shown_folders)) or "none"
            extra = " ".join(sorted(shown_folders - set(folders))) or "none"
            problems.append(f"{where} holds the folders {' '.join(folders)} in layers.txt, but its row names "
                            f"{' '.join(sorted(shown_folders)) or 'none'} (missing: {missing}; not its own: {extra})")
        shown_allowed = shown_names & set(names)
        if shown_allowed != set(allowed):
            problems.append(f"{where} may include {' '.join(allowed) or 'no Kivra library'} in layers.txt; "
                            f"the README says {' '.join(sorted(shown_allowed, key=names.index)) or 'none'}")
    return problems


def check(kivra_dir):
    """The problems of the tree at kivra_dir, and the report lines."""
    table_path = os.path.join(kivra_dir, "layers.txt")
    root = os.path.join(kivra_dir, "kivra")
    layers = parse_layers(table_path)
    problems, owner = check_table(layers, table_path)
    for folder in owner:
        if not os.path.isdir(os.path.join(root, folder)):
            problems.append(f"{table_path}: folder '{folder}' of '{owner[folder]}' is not in {root}")
    closure = reachable(layers)
    order = [layer[0] for layer in layers]
    used = {name: set() for name in order}
    # folder -> folder -> the first include that makes the edge, for the cycle report
    folder_edges = {}
    for relative in source_files(root):
        folder = folder_of(relative)
        shown = f"kivra/{relative}"
        if folder not in owner:
            where = "at the top of kivra/" if folder is None else f"in folder '{folder}'"
            problems.append(f"{shown}: belongs to no library ({where}; add it to a folder of {table_path})")
            continue
        if is_test(relative):
            continue
        own = owner[folder]
        with open(os.path.join(root, relative), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                quote, target = match.groups()
                first = target.split("/", 1)[0]
                if first != "kivra":
                    if quote == '"' and "/" in target and first not in OUTSIDE_ROOTS:
                        problems.append(f"{shown}:{number}: includes \"{target}\", which is no Kivra library "
                                        f"nor one below it ({', '.join(OUTSIDE_ROOTS)})")
                    continue
                target_folder = folder_of(target[len("kivra/"):])
                if target_folder is None or target_folder not in owner:
                    problems.append(f"{shown}:{number}: includes \"{target}\", which no library of {table_path} holds")
                    continue
                if target_folder != folder:
                    folder_edges.setdefault(folder, {}).setdefault(target_folder, f"{shown}:{number}")
                other = owner[target_folder]
                if other == own:
                    continue
                used[own].add(other)
                if other not in closure[own]:
                    may = " ".join(sorted(closure[own] - {own}, key=order.index)) or "nothing else"
                    problems.append(f"{shown}:{number}: includes \"{target}\" of '{other}', an upward include; "
                                    f"'{own}' may include: {may}")
    for component in strongly_connected(folder_edges):
        steps = []
        for folder in component:
            for target, where in sorted(folder_edges.get(folder, {}).items()):
                if target in component:
                    steps.append(f"{folder} -> {target} ({where})")
        problems.append(f"folders {', '.join(component)} include each other: " + "; ".join(steps))
    problems += room_problems(root)
    problems += record_problems(root)
    problems += check_readme(kivra_dir, layers)

    report = ["Kivra's libraries, bottom up (library: may include / includes today):"]
    for name, allowed, _, _ in layers:
        today = " ".join(sorted(used[name], key=order.index)) or "-"
        report.append(f"  {name}: {' '.join(allowed) or '-'} / {today}")
    return problems, report


# --- Rooms: a large folder of a library grouped into sub-folders by concern ---------------------
#
# The sub-folders of a room are held to what the folders of kivra/ are held to: no two of them
# include each other, directly or round a longer cycle. An include by a non-test source of one
# sub-folder of a file of another is an edge between the two. The files at the room's top are its
# entry: runtime.hpp declares the runtime whose members every sub-folder defines and includes the
# records of each, and every sub-folder includes it, so an include of or by the entry makes no
# edge. That exemption holds only while the top holds nothing but the entry, so any other source
# there (tests aside) is reported too.
ROOMS = {"runtime": ("runtime.hpp", "runtime.cpp")}


def includes_of(path):
    """(line number, included path) of each #include of the file."""
    with open(path, encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(2)


def room_problems(root):
    """The cycles among each room's sub-folders, and the files at its top that are not its entry."""
    problems = []
    for room, entry in ROOMS.items():
        room_dir = os.path.join(root, room)
        if not os.path.isdir(room_dir):
            continue
        prefix = f"kivra/{room}/"
        # sub-folder -> sub-folder -> the first include that makes the edge, for the report
        edges = {}
        for relative in source_files(room_dir):
            shown = f"{prefix}{relative}"
            if is_test(f"{room}/{relative}"):
                continue
            sub = folder_of(relative)
            if sub is None:
                if relative not in entry:
                    problems.append(f"{shown}: at the top of {room}/, which holds only its entry "
                                    f"({', '.join(entry)}); move it to the sub-folder of its concern")
                continue
            for number, target in includes_of(os.path.join(room_dir, relative)):
                if not target.startswith(prefix):
                    continue
                target_sub = folder_of(target[len(prefix):])
                if target_sub is not None and target_sub != sub:
                    edges.setdefault(sub, {}).setdefault(target_sub, f"{shown}:{number}")
        for component in strongly_connected(edges):
            steps = []
            for sub in component:
                for target, where in sorted(edges.get(sub, {}).items()):
                    if target in component:
                        steps.append(f"{sub} -> {target} ({where})")
            folders = ", ".join(f"{room}/{sub}" for sub in component)
            problems.append(f"sub-folders {folders} include each other: " + "; ".join(steps))
    return problems


# --- The runtime's records: read by anyone, changed only through the concerns' functions --------
#
# RuntimeCore's public part may hand out a record to read (a const reference); a writable one would
# let any caller change a concern's state behind that concern's own functions. Members of nested
# types (at a deeper brace level) are not the runtime's own and are left alone. The writable views
# stay where they belong: the room's helpers' inside runtime/, the tests' in tests.
RUNTIME_HEADER = "runtime/runtime.hpp"
ROOM_VIEW = re.compile(r"\b(RoomRecords|room_records)\b")
TEST_VIEW = re.compile(r"\b(RuntimeTestAccess|test_access)\b")
WRITABLE_RECORD = re.compile(r"^\s*(?:static\s+|virtual\s+|inline\s+)*(records::[\w:]+)\s*&\s*(\w+)\s*\(")
ACCESS = re.compile(r"^\s*(public|protected|private)\s*:")


def record_problems(root):
    """The public member functions of RuntimeCore that return a writable `records::` reference."""
    path = os.path.join(root, RUNTIME_HEADER)
    if not os.path.isfile(path):
        return []
    problems = []
    depth = None  # brace depth inside the class body; None outside it
    access = "private"
    with open(path, encoding="utf-8", errors="replace") as header:
        for number, line in enumerate(header, 1):
            code = line.split("//", 1)[0]
            if depth is None:
                if re.match(r"^\s*class\s+RuntimeCore\b[^;]*$", code):
                    depth = 0
                    depth += code.count("{") - code.count("}")
                continue
            if depth == 1:
                if match := ACCESS.match(code):
                    access = match.group(1)
                elif access == "public" and (match := WRITABLE_RECORD.match(code)):
                    problems.append(f"kivra/{RUNTIME_HEADER}:{number}: RuntimeCore::{match.group(2)} hands out a "
                                    f"writable {match.group(1)}; give its callers a named operation of the "
                                    f"concern (tests: RuntimeTestAccess)")
            depth += code.count("{") - code.count("}")
            if depth <= 0:
                break
    for relative in source_files(root):
        if relative == RUNTIME_HEADER or is_test("/" + relative):  # testing/ at the top too
            continue
        with open(os.path.join(root, relative), encoding="utf-8", errors="replace") as source:
            text = source.read()
        if not relative.startswith("runtime/") and (match := ROOM_VIEW.search(text)):
            problems.append(f"kivra/{relative}: names {match.group(1)}, the runtime room's own writable records; "
                            f"change the state through the runtime's entry points")
        if match := TEST_VIEW.search(text):
            problems.append(f"kivra/{relative}: names {match.group(1)}, which only tests may use")
    return problems


def main(argv):
    report_wanted = "--report" in argv
    args = [a for a in argv if a != "--report"]
    if len(args) != 1:
        sys.exit(__doc__.strip())
    problems, report = check(args[0])
    if problems or report_wanted:
        print("\n".join(report))
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include problem(s); the allowed edges are in {os.path.join(args[0], 'layers.txt')}")
        return 1
    if report_wanted:
        print("no upward include, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
