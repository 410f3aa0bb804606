#!/usr/bin/env python3
"""Every repository path the notes name exists.

Reads README.md and docs/*.md and takes, from code spans and link targets, the
words that name a file or folder of this repository:

- a path whose first part is a top-level folder (src/, bench/, tests/, ...)
  or an area under src/ (engine/, gui/ ...): looked up from the top, then
  under src/, and nowhere else (`tests/x.cpp` is the top folder's, never an
  area's tests/: write `src/<area>/tests/x.cpp`);
- another path that ends in a file name (below): the end of some path of the
  repository (a doc on the command modules may name `edit/clip_edits.cpp` for
  the file in src/engine/cmd/edit/);
- a bare file name with a source extension (.cpp, .h, .py, .sh, .cmake) or a
  module's files (`name.*`, `name.{h,cpp}`): it must be the name of some file
  of the repository;
- a module named without extension (`plugin-host/plugin_scan`) stands for its files,
  and a file the build makes from a template (`version.h` from `version.h.in`)
  counts as there;
- link targets, relative to the document;
- build outputs (`build/src/gui/tool_window_shots`, `build/bench/gui/quorvane_gui_bench`):
  the build tree mirrors the source tree, so the part under build/ must be a
  source folder with a CMakeLists.txt, then at most one name that this
  CMakeLists.txt makes (a target, an output folder given to a function or
  `${CMAKE_CURRENT_BINARY_DIR}/name`), then anything inside that;
- target names (`quorvane_gui`, `quorvane-plugin-scan`, `quorvane_header_check`):
  made by some CMake file of the repository.

`*` and `{a,b}` are patterns and must match at least one file. A word with
placeholders (<name>, $VAR, …) is checked up to its first placeholder; system
paths (/usr/...) and addresses are skipped.

docs/architecture.md's table of front doors must also agree with the build:
every header it names on an area's lines is in that area's PUBLIC_HEADERS, and
"(N of M)" (or "all of it", "all six") counts them against the area's headers.

Prints each fault with its document and line, and exits 1 when there is one.
"""
import fnmatch
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOP = {"src", "bench", "tests", "scripts", "docs", "fuzz", "cmake", "data", ".ci"}
SOURCE_EXT = (".cpp", ".h", ".py", ".sh", ".cmake")
SKIP = re.compile(r"[<>$…~\s]|^/|://|^#")
# Where a word stops naming something checkable.
PLACEHOLDER = re.compile(r"[<>$…*{}\s]")
TARGET = re.compile(r"quorvane[_-][a-z0-9_-]+")


def repository_files():
    """Every tracked file and the folders that hold them, as paths from the top."""
    out = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], capture_output=True, check=True).stdout
    files = [f for f in out.decode().split("\0") if f]
    # Files added but not yet committed count too, so the check can run before a commit.
    extra = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "--others", "--exclude-standard"],
                           capture_output=True, check=True).stdout
    files += [f for f in extra.decode().split("\0") if f]
    folders = set()
    for f in files:
        parts = f.split("/")
        for i in range(1, len(parts)):
            folders.add("/".join(parts[:i]))
    return [f for f in files if os.path.exists(os.path.join(ROOT, f))], folders


def braces(word):
    """`a.{h,cpp}` as `a.h`, `a.cpp`."""
    m = re.search(r"\{([^{}]*)\}", word)
    if not m:
        return [word]
    return [x for alt in m.group(1).split(",") for x in braces(word[:m.start()] + alt + word[m.end():])]


def areas():
    return {d for d in os.listdir(os.path.join(ROOT, "src")) if os.path.isdir(os.path.join(ROOT, "src", d))}


def file_like(name):
    """A file name with a source extension, or a module's files (`name.*`)."""
    return any(w.endswith(SOURCE_EXT) or re.fullmatch(r"[A-Za-z0-9_]+\.\*", w) for w in braces(name))


def path_kind(word, area_names):
    """"rooted" (from the top or src/), "relative" (the end of some path), "name"
    (a bare file name) or None for a word that names no repository file."""
    if SKIP.search(word) or not word:
        return None
    if word.startswith("./"):
        return "rooted" if file_like(word) or "/" in word[2:] else None
    first = word.split("/")[0]
    if "/" in word:
        if first in TOP or first in area_names:
            return "rooted"
        return "relative" if file_like(word.rsplit("/", 1)[-1]) else None
    return "name" if file_like(word) else None


def found(pattern, kind, files, folders):
    """Whether a file or folder (`x/`: a folder only) matches the pattern."""
    folder_only = pattern.endswith("/")
    pattern = pattern.rstrip("/")
    # A file made by the build from a template in the repository counts.
    pool = list(folders) if folder_only else files + [f[:-3] for f in files if f.endswith(".in")] + list(folders)
    if kind == "name":
        return any(fnmatch.fnmatchcase(p.rsplit("/", 1)[-1], pattern) for p in pool)
    wanted = [pattern, "src/" + pattern] if kind == "rooted" else [pattern, "*/" + pattern]
    return any(fnmatch.fnmatchcase(p, w) for p in pool for w in wanted)


def exists(word, kind, files, folders):
    for candidate in braces(word.removeprefix("./")):
        # A module named without its extension (`plugin-host/plugin_scan`) is its files.
        last = candidate.rstrip("/").rsplit("/", 1)[-1]
        tries = [candidate] if "." in last or candidate.endswith("/") else [candidate, candidate + ".*"]
        if not any(found(t, kind, files, folders) for t in tries):
            return False
    return True


def cmake_files(files):
    return [f for f in files if f.endswith("CMakeLists.txt") or (f.startswith("cmake/") and f.endswith(".cmake"))]


def cmake_tokens(text):
    """The words of a CMake file, comments dropped; `${CMAKE_CURRENT_BINARY_DIR}/x` gives `x`."""
    text = re.sub(r"#[^\n]*", "", text)
    words = set()
    for tok in re.split(r"[\s()\"]+", text):
        tok = tok.replace("${CMAKE_CURRENT_BINARY_DIR}/", "")
        if tok:
            words.add(tok)
    return words


def made_targets(files):
    """Every name a CMake file of the repository makes or defines: the words of
    every CMake file, plus the names the build functions derive (an area's test
    program, a library's header check)."""
    names = set()
    for f in cmake_files(files):
        text = read(f)
        names |= cmake_tokens(text)
        for area in re.findall(r"\bquorvane_tests\(\s*([^\s)]+)", text):
            names.add("quorvane_" + re.sub(r"[-/]", "_", area) + "_tests")
        for lib in re.findall(r"\bquorvane_library\(\s*([^\s)]+)", text):
            names.add(lib + "_header_check")
    return names


def binary_folders(files):
    """Each folder of the build tree that a CMakeLists.txt fills, mapped to that
    source folder: the same path, unless add_subdirectory gives another one."""
    source = sorted((f[:-len("/CMakeLists.txt")] for f in cmake_files(files)
                     if f.endswith("/CMakeLists.txt")), key=lambda d: d.count("/"))
    binary = {d: d for d in source}
    for d in source:
        for args in re.findall(r"\badd_subdirectory\(([^)]*)\)", re.sub(r"#[^\n]*", "", read(d + "/CMakeLists.txt"))):
            words = args.split()
            if len(words) < 2:
                continue
            sub = words[0].replace("${PROJECT_SOURCE_DIR}/", "")
            sub = sub if words[0] != sub else d + "/" + sub
            out = words[1].replace("${PROJECT_BINARY_DIR}/", "").replace("${CMAKE_CURRENT_BINARY_DIR}", binary[d])
            if sub in binary and "$" not in out:
                binary[sub] = out
    return {b: d for d, b in binary.items()}


def check_built(word, files, binary):
    """A path under build/: a folder of the build tree that a CMakeLists.txt
    fills, then at most one name that CMakeLists.txt makes, then anything (what
    that output holds)."""
    parts = []
    for part in word.split()[0][len("build/"):].rstrip("/").split("/"):
        if PLACEHOLDER.search(part) or not part:
            break
        parts.append(part)
    for n in range(len(parts), 0, -1):
        folder = "/".join(parts[:n])
        if folder in binary:
            return n == len(parts) or parts[n] in cmake_tokens(read(binary[folder] + "/CMakeLists.txt"))
    # Outputs of the top CMakeLists.txt (build/ itself, build/compile_commands.json).
    return len(parts) <= 1


def placeholder_prefix(word):
    """The leading path of a word whose later parts are placeholders (`src/<area>/tests/`)."""
    if re.search(r"\s|^/|://", word):
        return None
    parts = word.split("/")
    head = []
    for part in parts:
        if re.search(r"[<>$…]", part):
            break
        head.append(part)
    return "/".join(head) + "/" if head and len(head) < len(parts) else None


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


NUMBERS = {"two": 2, "three": 3, "four": 4, "five": 5, "six": 6, "seven": 7, "eight": 8, "nine": 9, "ten": 10}


def front_door_faults(files):
    """The table of front doors in docs/architecture.md against each area's
    PUBLIC_HEADERS and headers."""
    doc = "docs/architecture.md"
    lines = read(doc).split("\n")
    try:
        start = next(i for i, l in enumerate(lines) if l.startswith("## Front doors"))
        open_at = next(i for i in range(start, len(lines)) if lines[i].startswith("```"))
        close_at = next(i for i in range(open_at + 1, len(lines)) if lines[i].startswith("```"))
    except StopIteration:
        return [f"{doc}: no table of front doors under \"## Front doors\""]
    areas, rows = [], {}
    for number in range(open_at + 1, close_at):
        line = lines[number]
        if not line.strip():
            continue
        if not line[0].isspace():
            area = line.split()[0]
            areas.append((area, number + 1))
            line = line[len(area):]
        rows.setdefault(areas[-1][0], []).append((number + 1, line))
    faults = []
    for area, at in areas:
        cmake = f"src/{area}/CMakeLists.txt"
        if cmake not in files:
            faults.append(f"{doc}:{at}: `{area}` is no area under src/")
            continue
        calls = re.findall(r"quorvane_library\((.*?)\)", re.sub(r"#[^\n]*", "", read(cmake)), re.S)
        words = calls[0].split() if calls else []
        public, on = set(), False
        for w in words:
            if w in ("SOURCES", "DEPS", "PRIVATE_DEPS", "PUBLIC_HEADERS"):
                on = w == "PUBLIC_HEADERS"
            elif on:
                public.add(w)
        # The area's own headers: not its tests, not an area inside it.
        inner = {f.rsplit("/", 1)[0] for f in files
                 if f.endswith("/CMakeLists.txt") and f.startswith(f"src/{area}/") and f != cmake}
        own = [f for f in files if f.startswith(f"src/{area}/") and re.search(r"\.h(\.in)?$", f)
               and not f.startswith(f"src/{area}/tests/") and not any(f.startswith(i + "/") for i in inner)]
        doors = len([h for h in public if not h.startswith("tests/")])
        text = " ".join(line for _, line in rows[area])
        for number, line in rows[area]:
            for header in re.findall(r"[A-Za-z0-9_/]+\.h\b", line):
                if header not in public:
                    faults.append(f"{doc}:{number}: {area}'s front door names {header}, "
                                  f"which is not in PUBLIC_HEADERS of {cmake}")
        count = re.search(r"\((\d+) of (\d+)", text)
        every = re.search(r"\ball (of it|\w+)", text)
        if count:
            said = (int(count.group(1)), int(count.group(2)))
            if said != (doors, len(own)):
                faults.append(f"{doc}:{at}: {area}'s front door says ({said[0]} of {said[1]}); "
                              f"the build has ({doors} of {len(own)})")
        elif every and (every.group(1) == "of it" or every.group(1) in NUMBERS):
            if doors != len(own) or NUMBERS.get(every.group(1), doors) != doors:
                faults.append(f"{doc}:{at}: {area}'s front door says \"all {every.group(1)}\"; "
                              f"the build has ({doors} of {len(own)})")
    return faults


def documents():
    yield "README.md"
    for name in sorted(os.listdir(os.path.join(ROOT, "docs"))):
        if name.endswith(".md"):
            yield "docs/" + name


def main():
    files, folders = repository_files()
    area_names = areas()
    targets = made_targets(files)
    binary = binary_folders(files)
    missing = []
    for doc in documents():
        with open(os.path.join(ROOT, doc), encoding="utf-8") as f:
            lines = f.read().split("\n")
        in_block = False
        for number, line in enumerate(lines, 1):
            if line.lstrip().startswith("```"):
                in_block = not in_block
                continue
            if in_block:
                continue
            for word in re.findall(r"`([^`]+)`", line):
                word = word.strip()
                if word.startswith("build/"):
                    if not check_built(word, files, binary):
                        missing.append(f"{doc}:{number}: `{word}` is nothing the build makes")
                elif TARGET.fullmatch(word):
                    if word not in targets:
                        missing.append(f"{doc}:{number}: `{word}` is no target of the build")
                elif path_kind(word, area_names):
                    if not exists(word, path_kind(word, area_names), files, folders):
                        missing.append(f"{doc}:{number}: `{word}` names no file of the repository")
                else:
                    prefix = placeholder_prefix(word)
                    if prefix and path_kind(prefix, area_names) == "rooted" and not exists(prefix, "rooted", files, folders):
                        missing.append(f"{doc}:{number}: `{word}` names no folder of the repository")
            for target in re.findall(r"\]\(([^)#\s]+)", line):
                if "://" in target or target.startswith("mailto:"):
                    continue
                path = os.path.normpath(os.path.join(os.path.dirname(doc), target))
                if path not in files and path not in folders:
                    missing.append(f"{doc}:{number}: link to {target} leads nowhere")
    missing += front_door_faults(files)
    for m in missing:
        print(m)
    if missing:
        print(f"{len(missing)} faults in the notes", file=sys.stderr)
        return 1
    print("every repository path, build output and target named in README.md and docs/ exists; "
          "the front doors in docs/architecture.md agree with the build")
    return 0


if __name__ == "__main__":
    sys.exit(main())
