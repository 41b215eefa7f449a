#!/usr/bin/env python3
"""Checks every #include of Kivra's sources against the libraries declared in libs/kivra/layers.txt.

Every Kivra library compiles with the same include root (libs/kivra), so the compiler finds an
upward include as readily as a downward one: this check is what keeps the layers. A file may
include files of its own library and of the libraries its library's line names, and of what
those may include in turn. It fails on:
  - an include of another library that its library may not include (an upward include);
  - a cycle of folders: folders that include each other, within one library or across several;
  - in a room (ROOMS: runtime/), a folder grouped into sub-folders standing on the floors of its
    floors.txt (see room_problems): a use of a sub-folder on a higher floor (an include of one of
    its files, its steps.hpp too, or a call XSteps::name of the steps it declares), with the
    file:line, the two sub-folders and their floors; a cycle of sub-folders; a file at the room's
    top that is not its entry, or an entry header that includes a steps.hpp; a floor table that
    leaves a sub-folder out or names one twice or one the room does not have; an upward edge the
    table lists that does not occur exactly as often as it says; a floor table in README.md ("## The
    runtime's floors, bottom up") that differs from floors.txt;
  - a public member function of the runtime (RuntimeCore in runtime/runtime.hpp) that hands out a
    writable state record, a non-const reference to a `records::` type; a friend of RuntimeCore
    other than the concerns' steps (a struct XSteps declared in a folder's steps.hpp) and the
    tests' view (RuntimeTestAccess), which would be a way round the steps to the records; the
    tests' view named outside tests (see record_problems);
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

With --report it also prints the libraries, their allowed and used edges, each room's floors and
the uses between its sub-folders (includes and calls by pair, and the calls against the order),
and exits 0 when there is nothing wrong.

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


def readme_rows(readme_path, heading, columns):
    """The rows of the table below the heading in README.md, each as (its cells, line number), the
    header and separator rows left out; None when the README has no such heading."""
    with open(readme_path, encoding="utf-8") as readme:
        lines = list(enumerate(readme, 1))
    start = next((index for index, (_, line) in enumerate(lines) if line.strip() == heading), None)
    if start is None:
        return None
    rows = []
    in_table = False
    for number, line in lines[start + 1:]:
        if not line.startswith("|"):
            if in_table:
                break  # the table ends at its first line that is no row
            continue
        if not in_table:
            in_table = True
            continue  # the header row
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != columns or set(cells[0]) <= set("-: "):
            continue  # the separator row (a row of another shape goes missing in the comparison)
        rows.append((cells, number))
    return rows


def folders_held(cell):
    """The folders a README cell names as `folder/`, leaving out those inside parentheses: a folder
    named there is prose about another one, not a holding."""
    while True:
        bare = re.sub(r"\([^()]*\)", "", cell)
        if bare == cell:
            return set(README_FOLDER.findall(cell))
        cell = bare


def readme_layers(readme_path):
    """The layer table of README.md: [(library, {folders}, {names in may include}, line number)],
    or None when the README has no such table."""
    rows = readme_rows(readme_path, README_HEADING, 3)
    if rows is None:
        return None
    return [(cells[0].strip("`"), folders_held(cells[1]), set(README_NAME.findall(cells[2])), number)
            for cells, number in rows]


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


# README.md's map of a room's floors: one row per floor, its name and its folders (`folder/`, each
# with what it holds), bottom up.
FLOORS_HEADING = "## The runtime's floors, bottom up"


def check_floors_readme(kivra_dir, table_shown, floors):
    """README.md's floor table says what the room's floors.txt says, floor by floor."""
    readme_path = os.path.join(kivra_dir, "README.md")
    if not os.path.isfile(readme_path):
        return []  # check_readme reports the missing README
    rows = readme_rows(readme_path, FLOORS_HEADING, 2)
    if rows is None:
        return [f"{readme_path}: has no floor table under \"{FLOORS_HEADING}\""]
    problems = []
    names = [name for name, _, _ in floors]
    written = [cells[0].strip("`") for cells, _ in rows]
    if written != names:
        problems.append(f"{readme_path}: the floor table names {', '.join(written) or 'no floor'}; "
                        f"{table_shown} has {', '.join(names)} (in this order)")
    by_name = {cells[0].strip("`"): (folders_held(cells[1]), number) for cells, number in rows}
    for name, folders, _ in floors:
        if name not in by_name:
            continue
        shown_folders, number = by_name[name]
        if shown_folders != set(folders):
            problems.append(f"{readme_path}:{number}: floor '{name}' holds {' '.join(folders)} in {table_shown}, "
                            f"but its row names {' '.join(sorted(shown_folders)) or 'none'}")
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
    room_found, room_report = room_problems(root)
    problems += room_found
    problems += record_problems(root)
    problems += check_readme(kivra_dir, layers)

    report = ["Kivra's libraries, bottom up (library: may include / includes today):"]
    for name, allowed, _, _ in layers:
        today = " ".join(sorted(used[name], key=order.index)) or "-"
        report.append(f"  {name}: {' '.join(allowed) or '-'} / {today}")
    return problems, report + room_report


# --- Rooms: a large folder of a library grouped into sub-folders by concern ---------------------
#
# The sub-folders of a room stand on floors, written once, bottom up, in the room's floors.txt
# (floor | folders): a sub-folder may use the sub-folders of its own floor and of the floors below,
# and no two sub-folders may use each other, directly or round a longer cycle. A use by a non-test
# source of one sub-folder of another is an edge between the two: an include of one of its files
# (its steps.hpp too), or a call XSteps::name of the struct of steps the other declares in its
# steps.hpp (the owner is read from where `struct XSteps {` stands, not from a list). The files at
# the room's top are its entry: runtime.hpp declares the runtime whose members every sub-folder
# defines and includes the record of each (*_record.hpp, and no steps.hpp), basis.hpp what it and
# the records share, and every sub-folder includes it, so a use of or by the entry makes no edge.
# That exemption holds only while the top holds nothing but the entry, so any other source there
# (tests aside) is reported too. The edges that still run up are listed in floors.txt
# (a -> b | uses | why), each with its exact number of uses: one that no longer occurs, or occurs
# a different number of times, fails as stale, and an unlisted upward edge fails.
ROOMS = {"runtime": ("runtime.hpp", "runtime.cpp", "basis.hpp")}
FLOORS = "floors.txt"
STEPS_HEADER = "steps.hpp"
STEPS_STRUCT = re.compile(r"^\s*struct\s+([A-Z]\w*Steps)\s*(?:final\s*)?\{")
STEPS_CALL = re.compile(r"\b([A-Z]\w*Steps)::(\w+)")


def parse_floors(path):
    """The floors bottom up, [(name, [folders], line number)], and the upward edges still listed,
    {(folder, folder): (uses, reason, line number)}; the problems of the table's shape."""
    floors, pending, problems = [], {}, []
    for number, parts in table_rows(path):
        if len(parts) == 2 and parts[0] and parts[1] and "->" not in parts[0]:
            floors.append((parts[0], parts[1].split(), number))
            continue
        ends = parts[0].split("->") if len(parts) == 3 else []
        if len(ends) == 2 and all(end.strip() for end in ends) and parts[1].isdigit() and parts[2]:
            pair = (ends[0].strip(), ends[1].strip())
            if pair in pending:
                problems.append(f"{path}:{number}: the upward edge {pair[0]} -> {pair[1]} is listed twice")
            pending[pair] = (int(parts[1]), parts[2], number)
            continue
        problems.append(f"{path}:{number}: expected 'floor | folders' or 'folder -> folder | uses | why'")
    return floors, pending, problems


def read_room(room_dir, prefix, entry):
    """One pass over the room's sources: the files at its top that are not its entry, the entry's
    includes of a steps header, and each use between sub-folders as (from, to, where, kind)."""
    loose, entry_steps, uses = [], [], []
    owner = {}  # XSteps -> the sub-folder whose steps.hpp declares it
    calls = []  # (sub-folder, struct, where) of every call, resolved once every owner is known
    for relative in source_files(room_dir):
        shown = f"{prefix}{relative}"
        if is_test(f"{os.path.basename(room_dir)}/{relative}"):
            continue
        sub = folder_of(relative)
        if sub is None and relative not in entry:
            loose.append(shown)
            continue
        with open(os.path.join(room_dir, relative), encoding="utf-8", errors="replace") as source:
            lines = list(source)
        for number, line in enumerate(lines, 1):
            where = f"{shown}:{number}"
            match = INCLUDE.match(line)
            if match:
                target = match.group(2)
                if not target.startswith(prefix):
                    continue
                target_sub = folder_of(target[len(prefix):])
                if sub is None:
                    if relative.endswith(".hpp") and target.endswith("/" + STEPS_HEADER):
                        entry_steps.append((where, target))
                elif target_sub is not None and target_sub != sub:
                    uses.append((sub, target_sub, where, "include"))
                continue
            code = line.split("//", 1)[0]
            declared = STEPS_STRUCT.match(code)
            if declared and sub is not None and relative == f"{sub}/{STEPS_HEADER}":
                owner[declared.group(1)] = sub
            if sub is not None:
                calls += [(sub, call.group(1), where) for call in STEPS_CALL.finditer(code)]
    for sub, struct, where in calls:
        target_sub = owner.get(struct)
        if target_sub is not None and target_sub != sub:
            uses.append((sub, target_sub, where, "call"))
    return loose, entry_steps, uses


def room_problems(root):
    """The problems of each room (its top, its floors, the uses between its sub-folders and their
    cycles), and the report lines of its floors."""
    problems, report = [], []
    for room, entry in ROOMS.items():
        room_dir = os.path.join(root, room)
        if not os.path.isdir(room_dir):
            continue
        prefix = f"kivra/{room}/"
        loose, entry_steps, uses = read_room(room_dir, prefix, entry)
        for shown in loose:
            problems.append(f"{shown}: at the top of {room}/, which holds only its entry "
                            f"({', '.join(entry)}); move it to the sub-folder of its concern")
        for where, target in entry_steps:
            problems.append(f"{where}: the entry includes \"{target}\"; it includes the records only, and "
                            f"each folder includes the steps it calls")
        table_path = os.path.join(room_dir, FLOORS)
        shown_table = f"{prefix}{FLOORS}"
        floors, pending, floor_of = [], {}, {}
        if not os.path.isfile(table_path):
            problems.append(f"{shown_table}: missing; it orders the sub-folders of {room}/ by floor")
        else:
            floors, pending, table_problems = parse_floors(table_path)
            problems += [p.replace(table_path, shown_table) for p in table_problems]
        subs = sorted({folder_of(relative) for relative in source_files(room_dir)} - {None})
        for level, (name, folders, number) in enumerate(floors):
            for folder in folders:
                if folder in floor_of:
                    problems.append(f"{shown_table}:{number}: folder '{folder}' is already on floor "
                                    f"'{floors[floor_of[folder]][0]}'")
                elif folder not in subs:
                    problems.append(f"{shown_table}:{number}: folder '{folder}' is not in {room}/")
                else:
                    floor_of[folder] = level
        if floors:
            for sub in subs:
                if sub not in floor_of:
                    problems.append(f"{shown_table}: names no floor for {room}/{sub}/; add it to the floor of its phase")
            problems += check_floors_readme(os.path.dirname(root), shown_table, floors)

        # (from, to) -> [(where, kind)] of every use, in the order the files were read
        edges = {}
        for sub, target, where, kind in uses:
            edges.setdefault((sub, target), []).append((where, kind))
        upward = {pair: found for pair, found in edges.items()
                  if pair[0] in floor_of and pair[1] in floor_of and floor_of[pair[1]] > floor_of[pair[0]]}
        for pair, found in sorted(upward.items()):
            sub, target = pair
            floors_shown = f"{floors[floor_of[sub]][0]} below {floors[floor_of[target]][0]}"
            if pair in pending:
                uses_listed, _, number = pending[pair]
                if uses_listed != len(found):
                    problems.append(f"{shown_table}:{number}: the upward edge {sub} -> {target} has {len(found)} "
                                    f"uses (the first {found[0][0]}); its line says {uses_listed}")
                continue
            for where, kind in found:
                what = "includes a file of" if kind == "include" else "calls the steps of"
                problems.append(f"{where}: {room}/{sub} {what} {room}/{target}, an upward {kind} "
                                f"(floor {floors_shown}; {shown_table})")
        for pair, (_, _, number) in sorted(pending.items()):
            if pair not in upward:
                state = "runs down or sideways" if pair in edges else "no longer occurs"
                problems.append(f"{shown_table}:{number}: the upward edge {pair[0]} -> {pair[1]} {state}; "
                                f"remove its line")

        # The cycles among the edges the floors allow: those round floors of one folder each
        # cannot close, but folders that share a floor can still use each other.
        allowed = {}
        for (sub, target), found in edges.items():
            if (sub, target) not in pending:
                allowed.setdefault(sub, {}).setdefault(target, found[0][0])
        for component in strongly_connected(allowed):
            steps = []
            for sub in component:
                for target, where in sorted(allowed.get(sub, {}).items()):
                    if target in component:
                        steps.append(f"{sub} -> {target} ({where})")
            folders = ", ".join(f"{room}/{sub}" for sub in component)
            problems.append(f"sub-folders {folders} include each other: " + "; ".join(steps))

        report.append(f"The floors of {room}/, bottom up (floor: folders):")
        report += [f"  {name}: {' '.join(folders)}" for name, folders, _ in floors]
        report.append(f"Uses between the sub-folders of {room}/ (from -> to: includes, calls; ^ runs up):")
        for (sub, target), found in sorted(edges.items()):
            includes = sum(1 for _, kind in found if kind == "include")
            mark = " ^" if (sub, target) in upward else ""
            report.append(f"  {sub} -> {target}: {includes}, {len(found) - includes}{mark}")
        calls_up = sum(1 for found in upward.values() for _, kind in found if kind == "call")
        tied = {tuple(sorted(pair)) for pair in edges}
        report.append(f"{len(tied)} pairs of sub-folders tied, {len(edges)} edges, {len(upward)} of them up; "
                      f"{sum(1 for *_, kind in uses if kind == 'call')} calls between sub-folders, "
                      f"{calls_up} against the order")
    return problems, report


# --- The runtime's records: read by anyone, changed only through the concerns' functions --------
#
# RuntimeCore's public part may hand out a record to read (a const reference); a writable one would
# let any caller change a concern's state behind that concern's own functions. Members of nested
# types (at a deeper brace level) are not the runtime's own and are left alone. Only the concerns'
# steps and the tests' view are friends that write the records; a helper that is neither is
# handed the records it changes by a step. The tests' view stays in tests.
RUNTIME_HEADER = "runtime/runtime.hpp"
TEST_ACCESS = "RuntimeTestAccess"
TEST_VIEW = re.compile(r"\b(RuntimeTestAccess|test_access)\b")
WRITABLE_RECORD = re.compile(r"^\s*(?:static\s+|virtual\s+|inline\s+)*(records::[\w:]+)\s*&\s*(\w+)\s*\(")
ACCESS = re.compile(r"^\s*(public|protected|private)\s*:")
FRIEND = re.compile(r"^\s*friend\b")
# The name a friend declaration gives: the struct or class, or the function before its parameters.
FRIEND_NAME = re.compile(r"^\s*friend\s+(?:(?:struct|class)\s+(\w+)\s*;|[^(]*?(\w+)\s*\()")


def record_problems(root):
    """The public member functions of RuntimeCore that return a writable `records::` reference, its
    friends that are neither a folder's steps nor the tests' view, and that view outside tests."""
    path = os.path.join(root, RUNTIME_HEADER)
    if not os.path.isfile(path):
        return []
    problems = []
    friends = []  # (line number, name) of every friend declared in the class body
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
                if FRIEND.match(code):
                    match = FRIEND_NAME.match(code)
                    friends.append((number, (match.group(1) or match.group(2)) if match else code.strip()))
                elif match := ACCESS.match(code):
                    access = match.group(1)
                elif access == "public" and (match := WRITABLE_RECORD.match(code)):
                    problems.append(f"kivra/{RUNTIME_HEADER}:{number}: RuntimeCore::{match.group(2)} hands out a "
                                    f"writable {match.group(1)}; give its callers a named operation of the "
                                    f"concern (tests: RuntimeTestAccess)")
            depth += code.count("{") - code.count("}")
            if depth <= 0:
                break
    steps = set()  # the structs of steps the runtime's folders declare
    for relative in source_files(root):
        if relative == RUNTIME_HEADER or is_test("/" + relative):  # testing/ at the top too
            continue
        with open(os.path.join(root, relative), encoding="utf-8", errors="replace") as source:
            text = source.read()
        if relative.startswith("runtime/") and relative.endswith("/" + STEPS_HEADER):
            steps |= {m.group(1) for line in text.splitlines() if (m := STEPS_STRUCT.match(line.split("//", 1)[0]))}
        if match := TEST_VIEW.search(text):
            problems.append(f"kivra/{relative}: names {match.group(1)}, which only tests may use")
    for number, name in friends:
        if name != TEST_ACCESS and name not in steps:
            problems.append(f"kivra/{RUNTIME_HEADER}:{number}: RuntimeCore befriends {name}, which is no folder's "
                            f"steps (struct XSteps in its steps.hpp) and not {TEST_ACCESS}; make the writer a "
                            f"step, or have a step hand it the records it changes")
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
