#!/usr/bin/env python3
"""Every repository path the notes name exists.

Reads README.md and docs/*.md and takes, from code spans and link targets, the
words that name a file or folder of this repository:

- a path whose first part is a top-level folder (src/, bench/, tests/, ...)
  or an area under src/ (engine/, gui/ ...): looked up from the top, then
  under src/, then as the end of any path in the repository (a doc may name
  `edit/clip_edits.cpp` for the file in src/engine/cmd/edit/);
- a bare file name with a source extension (.cpp, .h, .py, .sh, .cmake) or a
  module's files (`name.*`, `name.{h,cpp}`): it must be the name of some file
  of the repository;
- a module named without extension (`mix/plugin_scan`) stands for its files,
  and a file the build makes from a template (`version.h` from `version.h.in`)
  counts as there;
- link targets, relative to the document.

`*` and `{a,b}` are patterns and must match at least one file. Words with
placeholders (<name>, $VAR, …), system paths (/usr/...), addresses and build
outputs (build/...) are not repository paths and are skipped. Prints each
missing name with its document and line, and exits 1 when there is one.
"""
import fnmatch
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOP = {"src", "bench", "tests", "scripts", "docs", "fuzz", "cmake", "data", ".ci"}
SOURCE_EXT = (".cpp", ".h", ".py", ".sh", ".cmake")
SKIP = re.compile(r"[<>$…~\s]|^/|^build/|://|^#")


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


def is_repository_path(word, area_names):
    if SKIP.search(word) or not word:
        return False
    first = word.split("/")[0]
    if "/" in word:
        return first in TOP or first in area_names
    return any(w.endswith(SOURCE_EXT) or re.fullmatch(r"[A-Za-z0-9_]+\.\*", w) for w in braces(word))


def found(pattern, files, folders):
    """Whether a file or folder (`x/`: a folder only) matches the pattern, from
    the top, under src/ or as the end of a longer path."""
    folder_only = pattern.endswith("/")
    pattern = pattern.rstrip("/")
    # A file made by the build from a template in the repository counts.
    pool = list(folders) if folder_only else files + [f[:-3] for f in files if f.endswith(".in")] + list(folders)
    if "/" not in pattern:
        return any(fnmatch.fnmatchcase(p.rsplit("/", 1)[-1], pattern) for p in pool)
    return any(fnmatch.fnmatchcase(p, pattern) or fnmatch.fnmatchcase(p, "src/" + pattern) or
               fnmatch.fnmatchcase(p, "*/" + pattern) for p in pool)


def exists(word, files, folders):
    for candidate in braces(word):
        # A module named without its extension (`mix/plugin_scan`) is its files.
        last = candidate.rstrip("/").rsplit("/", 1)[-1]
        tries = [candidate] if "." in last or candidate.endswith("/") else [candidate, candidate + ".*"]
        if not any(found(t, files, folders) for t in tries):
            return False
    return True


def documents():
    yield "README.md"
    for name in sorted(os.listdir(os.path.join(ROOT, "docs"))):
        if name.endswith(".md"):
            yield "docs/" + name


def main():
    files, folders = repository_files()
    area_names = areas()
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
                if is_repository_path(word, area_names) and not exists(word, files, folders):
                    missing.append(f"{doc}:{number}: `{word}` names no file of the repository")
            for target in re.findall(r"\]\(([^)#\s]+)", line):
                if "://" in target or target.startswith("mailto:"):
                    continue
                path = os.path.normpath(os.path.join(os.path.dirname(doc), target))
                if path not in files and path not in folders:
                    missing.append(f"{doc}:{number}: link to {target} leads nowhere")
    for m in missing:
        print(m)
    if missing:
        print(f"{len(missing)} names in the notes point at nothing", file=sys.stderr)
        return 1
    print(f"every repository path named in README.md and docs/ exists")
    return 0


if __name__ == "__main__":
    sys.exit(main())
