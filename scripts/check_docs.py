#!/usr/bin/env python3
"""Checks that the documentation names only paths that exist.

Reads README.md, CONTRIBUTING.md, every file under docs/ and every README.md
of the tree, and fails when one of them names a repository path that does not
exist: a Markdown link (relative to the file that holds it), or a word that
reads as a path and starts with a top-level folder or file of the repository
(relative to the top), or with a folder beside the file that names it (a
module README's own sub-folders). A `*`, `**` or `<name>` in a path is a
wildcard that must match something; a path may leave out a file's extension
(ui/clipboard for ui/clipboard.h and .cpp). Paths the build or an install makes
(build/, bin/, ~/.local, $XDG_...) and a user's folders (<Documents>/...)
are not in the repository and are not looked at. It also fails when docs/architecture.md reaches 400 lines: the map
says where to look, and the module READMEs say the rest.

Usage: check_docs.py [root]   (the repository's top; default: this script's parent's parent)
"""
import os
import re
import subprocess
import sys

MAP = "docs/architecture.md"
MAP_LINES = 400

# A Markdown link's target.
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
# A word with at least one "/" in it (and no space).
PATHLIKE = re.compile(r"(?<![\w.$~/<>*-])((?:\.\./)*\.?[A-Za-z0-9_*<>-][A-Za-z0-9_.*<>-]*(?:/[A-Za-z0-9_.*<>-]+)+/?)")


def repository_paths(root):
    """Every file and folder of the repository, relative to its top."""
    files = None
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                             capture_output=True, check=True).stdout
        # Only what is tracked or would be: build folders are ignored.
        files = [f for f in out.decode("utf-8", "replace").split("\0") if f and os.path.exists(os.path.join(root, f))]
    except (OSError, subprocess.CalledProcessError):
        files = []
        for top, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if d != ".git" and not d.startswith("build")]
            for n in names:
                files.append(os.path.relpath(os.path.join(top, n), root))
    paths = set()
    for f in files:
        paths.add(f)
        parts = f.split("/")
        for i in range(1, len(parts)):
            paths.add("/".join(parts[:i]))
    return paths


def documents(paths):
    docs = [p for p in ("README.md", "CONTRIBUTING.md") if p in paths]
    docs += sorted(p for p in paths if p.startswith("docs/") and p.endswith(".md"))
    docs += sorted(p for p in paths if p.endswith("/README.md") and p not in docs)
    return docs


def exists(path, paths):
    """Whether path names something of the repository: itself, or a file of
    that name with an extension (ui/clipboard for ui/clipboard.h and .cpp)."""
    path = path.rstrip("/")
    if not path or path == ".":
        return True
    if any(c in path for c in "*<>"):
        pattern = ""
        for part in re.split(r"(\*\*/|\*\*|\*|<[^>]*>)", path):
            if part in ("**/", "**"):
                pattern += ".*"
            elif part == "*" or part.startswith("<"):
                pattern += "[^/]*"
            else:
                pattern += re.escape(part)
        found = re.compile(pattern + r"(\.[^/]+)?")
        return any(found.fullmatch(p) for p in paths)
    return path in paths or any(p.startswith(path + ".") and "/" not in p[len(path):] for p in paths)


def normal(folder, target):
    joined = os.path.normpath(os.path.join(folder, target)) if folder else os.path.normpath(target)
    return joined.replace(os.sep, "/")


def check_file(doc, text, paths, tops):
    folder = os.path.dirname(doc)
    wrong = []
    in_link = set()
    for n, line in enumerate(text.splitlines(), 1):
        for m in LINK.finditer(line):
            target = m.group(1).split("#", 1)[0]
            in_link.add((n, m.start(1)))
            if not target or re.match(r"^[a-z]+:", target):
                continue  # an anchor in the same file, or a web address
            full = normal(folder, target)
            if full.startswith("../") or not exists(full, paths):
                wrong.append((n, target))
        for m in PATHLIKE.finditer(line):
            if (n, m.start(1)) in in_link:
                continue
            word = m.group(1).rstrip(".,:;")
            first = word.split("/", 1)[0]
            if re.fullmatch(r"<[A-Z][a-z][^>]*>", first):
                continue  # a user's folder (<Documents>/...)
            if first.startswith("<"):
                full = word  # <program>/core: some top-level folder's
            elif first in ("..", "."):
                full = normal(folder, word)
            elif first in tops:
                full = word
            elif folder and exists(normal(folder, first), paths):
                full = normal(folder, word)  # a module README's own sub-folder
            else:
                continue  # not a repository path (a MIME type, a build or install path)
            if not exists(full, paths):
                wrong.append((n, word))
    return wrong


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    paths = repository_paths(root)
    tops = {p for p in paths if "/" not in p}
    failed = False
    for doc in documents(paths):
        with open(os.path.join(root, doc), encoding="utf-8") as f:
            text = f.read()
        for n, word in check_file(doc, text, paths, tops):
            print(f"{doc}:{n}: names {word}, which does not exist")
            failed = True
        if doc == MAP:
            lines = text.count("\n")
            if lines >= MAP_LINES:
                print(f"{doc}: {lines} lines; the map stays under {MAP_LINES} (the details go to the module READMEs)")
                failed = True
    if failed:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
