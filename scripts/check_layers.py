#!/usr/bin/env python3
"""Checks that the build holds the one order of libraries.

For every area under src/ (a folder with a CMakeLists.txt; an area may sit inside another
one, as docking/surface inside docking, and is then left out of the outer area's walk):
  - its library links (DEPS or PRIVATE_DEPS) exactly the libraries whose headers it includes;
  - its test program links exactly the libraries its tests include (besides its own);
  - a library links only libraries that come before it in QUORVANE_ALL_AREAS;
  - no link is made conditional on a target existing;
  - a file outside an area includes only the area's front door: the headers its
    quorvane_library call lists under PUBLIC_HEADERS (relative to the area's folder).
Includes are rooted at src/, so the longest area that prefixes `#include "area/..."` names the area.
Inside its front door an area is free: its own sources, its tests (src/<area>/tests/ or a
tests/ folder beside the code it tests, such as src/gui/edit_window/tests/, and a
folder outside src/ its CMakeLists adds, such as tests/plugins), its benchmarks (bench/<area>/)
and a fuzz target of the libraries it links (fuzz/, which exist to reach the parsers inside)
may include any of its headers. A listed header under tests/ is a test helper: other areas'
tests, benchmarks and fuzz targets may include it, their libraries may not.
Prints one line per fault and exits 1 when there is any. Reads text only; needs no build.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, "src")
SOURCE_EXT = (".h", ".hpp", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_./-]+)/[^/"]+"', re.M)
HEADER = re.compile(r'^\s*#\s*include\s+["<]([A-Za-z0-9_./-]+/[^/">]+)[">]', re.M)
# Folders beside src/ whose files use libraries (tests/support: helpers shared by every area).
USER_TREES = ("bench", "fuzz", "tests")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def cmake_calls(text, name):
    """The argument text of each call `name(...)`, comments removed."""
    text = re.sub(r"#[^\n]*", "", text)
    out = []
    for m in re.finditer(r"\b" + re.escape(name) + r"\s*\(", text):
        depth, i = 1, m.end()
        while depth and i < len(text):
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        out.append(text[m.end():i - 1])
    return out


def keyword_values(args, keywords, stop):
    """Tokens following any of `keywords` up to the next keyword of `stop`."""
    values, on = [], False
    for tok in args.split():
        if tok in stop:
            on = tok in keywords
            continue
        if on:
            values.append(tok)
    return values


def nested(folder, base, dirs, areas):
    """Drops from an os.walk step the subfolders that are areas of their own."""
    for d in list(dirs):
        rel = os.path.relpath(os.path.join(base, d), SRC).replace(os.sep, "/")
        if rel in areas and os.path.join(base, d) != folder:
            dirs.remove(d)


def area_of_include(path, areas):
    """The longest area whose folder prefixes the included path's folder."""
    parts = path.split("/")
    for n in range(len(parts), 0, -1):
        if "/".join(parts[:n]) in areas:
            return "/".join(parts[:n])
    return parts[0]


def in_tests(folder, base):
    """Whether `base`, a folder under `folder`, is or lies in a tests/ folder."""
    return "tests" in os.path.relpath(base, folder).split(os.sep)


def includes(folder, skip_tests, areas, only_tests=False):
    found = {}
    for base, dirs, files in os.walk(folder):
        nested(folder, base, dirs, areas)
        if skip_tests and "tests" in dirs:
            dirs.remove("tests")
        if only_tests and not in_tests(folder, base):
            continue
        for f in files:
            if f.endswith(SOURCE_EXT):
                p = os.path.join(base, f)
                for inc in INCLUDE.findall(read(p)):
                    found.setdefault(area_of_include(inc, areas), os.path.relpath(p, ROOT))
    return found


def rel(path):
    return os.path.relpath(path, ROOT).replace(os.sep, "/")


def owner_of(path, areas, lent, fuzz_areas):
    """The areas whose internal headers the file at `path` may include, and whether it is a
    test (tests, benchmarks and fuzz targets may include other areas' test helpers)."""
    r = rel(path)
    if r.startswith("src/"):
        inner = r[len("src/"):]
        a = area_of_include(inner, areas)
        if a not in areas:
            return set(), False
        return {a}, "/tests/" in inner[len(a):]
    for folder, a in lent.items():
        if r.startswith(folder + "/"):
            return {a}, True
    top, _, name = r.partition("/")
    if top == "bench":
        # bench/<area>/ measures that area; bench/support is shared.
        sub = name.split("/")[0]
        return ({sub} if sub in areas else set()), True
    if top == "fuzz":
        return fuzz_areas.get(os.path.splitext(name)[0], set()), True
    return set(), True


def front_door_faults(areas, public, cmake_of, lent, fuzz_areas):
    """One fault per include of another area's header outside that area's front door."""
    faults = []
    for top in ("src",) + USER_TREES:
        for base, dirs, files in os.walk(os.path.join(ROOT, top)):
            dirs.sort()
            for f in sorted(files):
                if not f.endswith(SOURCE_EXT):
                    continue
                p = os.path.join(base, f)
                own, is_test = owner_of(p, areas, lent, fuzz_areas)
                for inc in HEADER.findall(read(p)):
                    if inc.startswith("."):
                        # A relative path into src/ is held to the same doors.
                        inc = os.path.relpath(os.path.normpath(os.path.join(base, inc)), SRC).replace(os.sep, "/")
                    a = area_of_include(inc, areas)
                    if a not in public or a in own:
                        continue
                    header = inc[len(a) + 1:]
                    if header not in public[a]:
                        faults.append(f"{rel(p)} includes {inc}, which is not a public header of {a}: "
                                      f"include one that is, or add {header} to PUBLIC_HEADERS in {cmake_of[a]}")
                    elif header.startswith("tests/") and not is_test:
                        faults.append(f"{rel(p)} includes {inc}, a test helper of {a}: only tests may include it")
    return faults


def main():
    top = read(os.path.join(ROOT, "CMakeLists.txt"))
    m = re.search(r"set\(QUORVANE_ALL_AREAS\s+([^)]*)\)", top)
    order = m.group(1).split()
    areas = [a for a in order if os.path.isfile(os.path.join(SRC, a, "CMakeLists.txt"))]
    faults = []
    for base, _, files in os.walk(SRC):
        a = os.path.relpath(base, SRC).replace(os.sep, "/")
        if a == "." or "/tests" in "/" + a or not "CMakeLists.txt" in files:
            continue
        if a not in order and not any(a.startswith(o + "/") for o in order):
            faults.append(f"src/{a}: not in QUORVANE_ALL_AREAS")

    lib_kw, test_kw = {"SOURCES", "DEPS", "PRIVATE_DEPS", "PUBLIC_HEADERS"}, {"SOURCES", "DEPS"}
    target_of, lib_deps, test_deps, public, cmake_of, lent = {}, {}, {}, {}, {}, {}
    for a in areas:
        texts = []
        for base, dirs, files in os.walk(os.path.join(SRC, a)):
            nested(os.path.join(SRC, a), base, dirs, areas)
            if "CMakeLists.txt" in files:
                path = os.path.join(base, "CMakeLists.txt")
                texts.append(read(path))
                if cmake_calls(texts[-1], "quorvane_library"):
                    cmake_of[a] = rel(path)
                # A folder beside src/ built by this area holds its tests (test plug-ins).
                for sub in cmake_calls(texts[-1], "add_subdirectory"):
                    m = re.match(r"\s*\$\{PROJECT_SOURCE_DIR\}/([^\s)]+)", sub)
                    if m and not m.group(1).startswith("src/"):
                        lent[m.group(1).rstrip("/")] = a
        text = "\n".join(texts)
        if "TARGET_NAME_IF_EXISTS" in text or re.search(r"if\s*\(\s*NOT\s+TARGET", text):
            faults.append(f"src/{a}: a link or subfolder depends on which targets exist")
        libs = cmake_calls(text, "quorvane_library")
        if len(libs) != 1:
            faults.append(f"src/{a}: expected one quorvane_library call, found {len(libs)}")
            continue
        target_of[a] = libs[0].split()[0]
        lib_deps[a] = keyword_values(libs[0], {"DEPS", "PRIVATE_DEPS"}, lib_kw)
        public[a] = set(keyword_values(libs[0], {"PUBLIC_HEADERS"}, lib_kw))
        for h in sorted(public[a]):
            # base/version.h is made from version.h.in at configure time.
            if not any(os.path.isfile(os.path.join(SRC, a, h + ext)) for ext in ("", ".in")):
                faults.append(f"{cmake_of[a]}: PUBLIC_HEADERS names {h}, which is not in src/{a}")
        tests = cmake_calls(text, "quorvane_tests")
        if tests:
            test_deps[a] = keyword_values(tests[0], {"DEPS"}, test_kw)
    area_of = {t: a for a, t in target_of.items()}

    def compare(label, wanted, deps, own=None):
        linked = {area_of[d] for d in deps if d in area_of}
        for area, where in sorted(wanted.items()):
            if area == own or area not in target_of:
                continue
            if area not in linked:
                faults.append(f"{label}: {where} includes {area}/ but {target_of[area]} is not linked")
        for area in sorted(linked - set(wanted) - {own}):
            faults.append(f"{label}: links {target_of[area]} but includes none of its headers")

    for a in areas:
        if a not in target_of:
            continue
        compare(f"{target_of[a]}", includes(os.path.join(SRC, a), True, areas), lib_deps[a], a)
        for d in lib_deps[a]:
            if d in area_of and order.index(area_of[d]) >= order.index(a):
                faults.append(f"{target_of[a]}: links {d}, which does not come before {a} in QUORVANE_ALL_AREAS")
        if a in test_deps:
            if target_of[a] not in test_deps[a]:
                faults.append(f"{a} tests: do not link {target_of[a]}")
            # Every tests/ folder of the area, at its top or beside the code it tests.
            compare(f"{a} tests", includes(os.path.join(SRC, a), False, areas, only_tests=True), test_deps[a], a)

    # A fuzz target feeds the readers of the libraries it links.
    fuzz_areas = {}
    fuzz_cmake = os.path.join(ROOT, "fuzz", "CMakeLists.txt")
    if os.path.isfile(fuzz_cmake):
        for call in cmake_calls(read(fuzz_cmake), "quorvane_fuzz_target"):
            name, *libs = call.split()
            fuzz_areas[name] = {area_of[t] for t in libs if t in area_of}
    faults += front_door_faults(areas, public, cmake_of, lent, fuzz_areas)

    for f in faults:
        print(f"check_layers: {f}", file=sys.stderr)
    if faults:
        return 1
    print(f"check_layers: {len(target_of)} libraries follow the order {' < '.join(areas)}, "
          f"entered by {sum(len(h) for h in public.values())} public headers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
