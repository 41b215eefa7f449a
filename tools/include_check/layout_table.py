#!/usr/bin/env python3
"""Checks that README.md's layout table names every floor of the tree as its floor tables do.

A newcomer reads the README's table ("## Layout"); the include checks read the floor tables
(libs/kivra/kivra/runtime/floors.txt for Kivra's runtime, src/shell/kivra_ui/floors.txt for the
app's views). So that the two cannot drift, each unit of a floor table (a folder, or a top-level
file's stem in the views) has exactly one row in the README's table, its place written as the
floored folder's path and the unit (`libs/kivra/kivra/runtime/nodes/`, `src/shell/kivra_ui/app`)
and its floor column naming the unit's floor. It fails on a unit without its row, a row on another
floor than the table's, a row named twice, and a row below a floored folder that names no unit of
its table.

Usage: layout_table.py ROOT   (ROOT holds README.md, libs/ and src/)
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_includes  # noqa: E402
import check_kivra  # noqa: E402

HEADING = "## Layout"
PLACE = re.compile(r"^`([^`]+)`$")

# The floored folders, each with how its floor table is read: {unit: floor name}.


def runtime_units(path):
    floors, _, problems = check_kivra.parse_floors(path)
    return {folder: name for name, folders, _ in floors for folder in folders}, problems


def view_units(path):
    floors, floor_of, problems = check_includes.parse_floors(path)
    names = [name for name, _ in floors]
    units = {unit: (check_includes.TEST_CODE_FLOOR if index is None else names[index]) for unit, index in floor_of.items()}
    return units, problems


FLOORED = (
    ("libs/kivra/kivra/runtime/", runtime_units),
    ("src/shell/kivra_ui/", view_units),
)


def layout_rows(readme_path):
    """The rows of the table under the Layout heading: [(place, floor, line number)]."""
    with open(readme_path, encoding="utf-8") as readme:
        lines = list(enumerate(readme, 1))
    start = next((i for i, (_, line) in enumerate(lines) if line.strip() == HEADING), None)
    if start is None:
        return None
    rows, in_table = [], False
    for number, line in lines[start + 1:]:
        if line.startswith("## "):
            break
        if not line.startswith("|"):
            if in_table:
                break
            continue
        in_table = True
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) < 3 or set(cells[0]) <= set("-: ") or cells[0] == "place":
            continue
        match = PLACE.match(cells[0])
        if match:
            rows.append((match.group(1), cells[1], number))
    return rows


def check(root):
    readme_path = os.path.join(root, "README.md")
    rows = layout_rows(readme_path)
    if rows is None:
        return [f"{readme_path}: has no \"{HEADING}\" table"]
    problems = []
    for prefix, read in FLOORED:
        table_path = os.path.join(root, prefix, "floors.txt")
        units, table_problems = read(table_path)
        problems += table_problems
        seen = {}
        for place, floor, number in rows:
            if not place.startswith(prefix) or place == prefix:
                continue
            unit = place[len(prefix):].rstrip("/")
            where = f"{readme_path}:{number}: `{place}`"
            if "/" in unit or unit not in units:
                problems.append(f"{where} names no floor unit of {table_path}")
            elif unit in seen:
                problems.append(f"{where} is named again (first on line {seen[unit]})")
            elif floor != units[unit]:
                problems.append(f"{where} is on the floor '{floor}' in the README; {table_path} puts it on '{units[unit]}'")
            seen.setdefault(unit, number)
        for unit in sorted(set(units) - set(seen)):
            problems.append(f"{readme_path}: the layout table has no row for `{prefix}{unit}` "
                            f"(floor '{units[unit]}' in {table_path})")
    return problems


def main(argv):
    if len(argv) != 1:
        sys.exit(__doc__.strip())
    problems = check(argv[0])
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} layout table problem(s)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
