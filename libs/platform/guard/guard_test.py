#!/usr/bin/python3
"""Checks that the platform library's guard holds for the app, with the app's own compile command.

    guard_test.py compile_commands.json guard.hpp source_dir [-Idir ...]

The -I folders are those of the facilities' pkg-config packages: with them, each probe below
compiles once the guard is taken out of the command, so a failure with the guard in is the
guard's doing, and the test also holds if such flags ever reach the app.
"""

import concurrent.futures
import json
import os
import shlex
import subprocess
import sys
import tempfile

# One header of each family the guard keeps out, and the one-line files that include them.
FORBIDDEN = [
    "X11/Xlib.h",
    "X11/Xutil.h",
    "X11/Xatom.h",
    "X11/keysym.h",
    "X11/XKBlib.h",
    "X11/extensions/XInput2.h",
    "X11/extensions/XTest.h",
    "X11/extensions/Xfixes.h",
    "xkbcommon/xkbcommon.h",
    "wayland-client.h",
    "pulse/pulseaudio.h",
    "pulse/sample.h",
    "pulse/simple.h",
    "systemd/sd-bus.h",
    "systemd/sd-login.h",
    "glib.h",
    "gio/gio.h",
    "libsecret/secret.h",
    "atspi/atspi.h",
    "pipewire/pipewire.h",
    "spa/param/video/format-utils.h",
    "wayland-client.h",
]

# The app file whose command is borrowed; any file of the app would do.
PROBE_SOURCE = "src/shell/system_setup/setup_state.cpp"


def command_of(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def without_output_and_source(args, source):
    """The command less what names its input and outputs, ready for another file."""
    out = []
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD") or arg == source:
            continue
        out.append(arg)
    return out


def without_pch(args):
    """The command less the area's precompiled header: a probe is one line, and loading the
    header costs far more than the probe itself; each header a probe includes stands on its own."""
    out = []
    i = 0
    while i < len(args):
        if args[i] == "-include" and i + 1 < len(args) and args[i + 1].endswith("cmake_pch.hxx"):
            i += 2
            continue
        if args[i].startswith("-Winvalid-pch"):
            i += 1
            continue
        out.append(args[i])
        i += 1
    return out


def without_guard(args, guard):
    out = []
    i = 0
    while i < len(args):
        if args[i] == "-include" and i + 1 < len(args) and os.path.realpath(args[i + 1]) == guard:
            i += 2
            continue
        out.append(args[i])
        i += 1
    return out


def sources_of(file):
    """The sources a compile reads: the file itself, or the sources a batch of the build includes
    (cmake/tavrin_unity.cmake), each compiled with the batch's command."""
    folder = os.path.dirname(file)
    try:
        with open(file, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return [file]
    if not lines or "cmake/tavrin_unity.cmake" not in lines[0]:
        return [file]
    return [os.path.realpath(os.path.join(folder, line.split('"')[1])) for line in lines[1:] if line.startswith("#include \"")]


def has_guard(args, guard):
    return any(args[i] == "-include" and os.path.realpath(args[i + 1]) == guard for i in range(len(args) - 1))


def compile_probe(base, directory, text, folder, index):
    path = os.path.join(folder, f"probe_{index}.cpp")
    with open(path, "w") as f:
        f.write(text + "\n")
    run = subprocess.run(base + ["-fsyntax-only", path], cwd=directory, capture_output=True, text=True)
    return run.returncode == 0, run.stderr


def main():
    commands_path, guard, source_dir = sys.argv[1], os.path.realpath(sys.argv[2]), os.path.realpath(sys.argv[3])
    extra = sys.argv[4:]
    with open(commands_path) as f:
        entries = json.load(f)

    failures = []
    probe = None
    app_files = 0
    for entry in entries:
        args = command_of(entry)
        for file in sources_of(os.path.realpath(os.path.join(entry["directory"], entry["file"]))):
            relative = os.path.relpath(file, source_dir)
            if relative.startswith("src/"):
                app_files += 1
                if not has_guard(args, guard):
                    failures.append(f"{relative} is compiled without the guard")
                if relative == PROBE_SOURCE and probe is None:
                    probe = (without_output_and_source(args, entry["file"]), entry["directory"])
            elif relative.startswith("libs/platform/platform/") and not relative.endswith("_test.cpp"):
                if has_guard(args, guard):
                    failures.append(f"{relative} is part of the platform library and is compiled with the guard")
    if app_files == 0 or probe is None:
        print(f"{commands_path} lists no app files or not {PROBE_SOURCE}", file=sys.stderr)
        return 1
    guarded, directory = probe
    guarded = without_pch(guarded) + extra
    unguarded = without_guard(guarded, guard)

    public = sorted(name for name in os.listdir(os.path.join(source_dir, "libs/platform/platform")) if name.endswith(".hpp"))
    private = sorted(os.listdir(os.path.join(source_dir, "libs/platform/private/platform")))
    # (what the case is, command, file text, whether it compiles, text the error must hold)
    cases = []
    # Without the guard every forbidden header compiles: one probe holds them all, since each of
    # them alone costs about as much as all of them together (they share glib and X11).
    cases.append(("the forbidden headers without the guard", unguarded,
                  "\n".join(f"#include <{header}>" for header in FORBIDDEN), True, None))
    for header in FORBIDDEN:
        cases.append((f"<{header}> with the guard", guarded, f"#include <{header}>", False, "poisoned"))
    # The public headers name plain C++ types only, so the app compiles them with the guard on:
    # one probe holds them all, and only when it fails does each get a probe of its own, to name it.
    all_public = "\n".join(f'#include "platform/{header}"' for header in public)
    # The private ones are not on the app's include path at all.
    for header in private:
        cases.append((f"private platform/{header}", unguarded, f'#include "platform/{header}"', False,
                      "No such file"))

    with tempfile.TemporaryDirectory() as folder, concurrent.futures.ThreadPoolExecutor(4) as pool:
        together = pool.submit(compile_probe, guarded, directory, all_public, folder, "public")
        results = list(pool.map(lambda c: compile_probe(c[1][1], directory, c[1][2], folder, c[0]), enumerate(cases)))
        cases.append(("the public platform headers", guarded, all_public, True, None))
        results.append(together.result())
        if not results[-1][0]:
            alone = [(f"public platform/{header}", guarded, f'#include "platform/{header}"', True, None) for header in public]
            results += pool.map(lambda c: compile_probe(c[1][1], directory, c[1][2], folder, f"alone_{c[0]}"), enumerate(alone))
            cases += alone
    for (name, _, _, compiles, error), (ok, stderr) in zip(cases, results):
        if compiles and not ok:
            failures.append(f"{name}: does not compile:\n{stderr}")
        elif not compiles and ok:
            failures.append(f"{name}: compiles")
        elif not compiles and error not in stderr:
            failures.append(f"{name}: fails without {error!r}:\n{stderr}")

    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"{app_files} app files checked, {len(cases)} probes, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
