#!/usr/bin/env python3
"""Checks that the documentation names only what exists.

Reads README.md, CONTRIBUTING.md, every file under docs/ and every README.md
of the tree, and fails when one of them names

- a repository path that does not exist: a Markdown link (relative to the
  file that holds it), or a word that reads as a path and starts with a
  top-level folder or file of the repository (relative to the top), or with a
  folder beside the file that names it (a module README's own sub-folders).
  A `*`, `**` or `<name>` in a path is a wildcard that must match something; a
  path may leave out a file's extension (ui/clipboard for ui/clipboard.h and
  .cpp). Paths the build or an install makes (build/, bin/, ~/.local,
  $XDG_...) and a user's folders (<Documents>/...) are not in the repository
  and are not looked at.
- a code name that no source file holds: a backticked span outside code
  blocks that reads as one (`CMovieFile`, `CMovieFile::OpenRead`,
  `Batches().RunBatch`, `kMenu128`, `QX_UI_SCRIPT`, `qx_module(...)`,
  `QX_SANITIZE=address` for its name, `CDreampaintbox*` for a prefix), each
  of whose words must be a word of a source file (every file of the
  repository but the Markdown documents, the fuzz corpora and binary files)
  or the name of a repository file without its extension (a fuzz target);
  `test_`, `bench_`, `fuzz_`, `replay_` and `smoke_` before such a word name
  the build's targets and tests. A span with a space (a command), a file name,
  a plain lower-case word (a setting's value, a script step), a number or a
  Japanese text is not a code name.
- a qualified name `A::B` (`ns::A::B`, `A::Inner::B`) whose A is a class (or
  an enumeration) of the tree and whose B is no member of A, of any access,
  nor of one of A's bases (an enumeration's members are its values; a class
  of that name anywhere will do, and a base from outside the tree, Qt's or
  the standard library's, may hold any member). The classes are read as
  scripts/check_class_size.py reads them, tests and benchmarks included.

It also fails when docs/architecture.md reaches 400 lines (the map says where
to look, and the module READMEs say the rest); when a cell of its module
table's "may use" column names no module (a module's folder, its library
with or without `qx_`, the last part of its folder where no other module's
ends so, or one of OUTSIDE, the outside libraries), names one module in two
ways, or does not list exactly the modules of the row's `DEPS` (platform may
be left out); when a module has no row there; and when a module's README
does not link the README of every module inside its folder.

Usage: check_docs.py [root]   (the repository's top; default: this script's parent's parent)
"""
import bisect
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_class_size  # noqa: E402  (its reading of the classes)

MAP = "docs/architecture.md"
MAP_LINES = 400

# The outside libraries a "may use" cell may name beside the modules.
OUTSIDE = {"POSIX", "Qt", "X11", "ALSA", "FFmpeg", "libpulse", "libzip", "libespeak-ng", "libjpeg-turbo",
           "libpng", "libtiff"}
# What the build names after a target or a test.
DERIVED = re.compile(r"(?:test|bench|fuzz|replay|smoke)_(\w+)")

# A Markdown link's target.
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
# A word with at least one "/" in it (and no space).
PATHLIKE = re.compile(r"(?<![\w.$~/<>*-])((?:\.\./)*\.?[A-Za-z0-9_*<>-][A-Za-z0-9_.*<>-]*(?:/[A-Za-z0-9_.*<>-]+)+/?)")
# An inline code span (a run of backticks, its text, the same run).
CODE_SPAN = re.compile(r"(?<!`)(`+)(?!`)(.+?)(?<!`)\1(?!`)", re.S)
# A code name: words joined by ::, . or ->, each may be called, the last may
# end in * (a prefix).
WORD = r"~?[A-Za-z_][A-Za-z0-9_]*(?:\([^()]*\))?"
CODE_NAME = re.compile(WORD + r"(?:(?:::|\.|->)" + WORD + r")*\*?")
# A call with arguments that hold spaces: its name alone.
CALL = re.compile(r"([A-Za-z_][A-Za-z0-9_]*(?:::[A-Za-z_][A-Za-z0-9_]*)*)\(.*\)")
# A setting: its name alone.
SETTING = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)=\S.*")
# Every byte but an ASCII letter, digit or "_" turned into a space: what
# splits a source file into its words.
WORD_BYTES = bytes(c if c < 128 and (chr(c).isalnum() or c == 95) else 32 for c in range(256))
# The files whose words are code, by their extension ("" for .ci/run and
# .clang-tidy); documents, pictures and media are not.
SOURCE_EXTENSIONS = {"", ".c", ".cpp", ".h", ".inc", ".py", ".sh", ".cmake", ".txt", ".json", ".supp", ".map",
                     ".xml", ".in", ".desktop"}


def repository_files(root):
    """Every file of the repository, relative to its top."""
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                             capture_output=True, check=True).stdout
        # Only what is tracked or would be: build folders are ignored.
        return [f for f in out.decode("utf-8", "replace").split("\0") if f and os.path.isfile(os.path.join(root, f))]
    except (OSError, subprocess.CalledProcessError):
        files = []
        for top, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if d != ".git" and not d.startswith("build")]
            for n in names:
                files.append(os.path.relpath(os.path.join(top, n), root).replace(os.sep, "/"))
        return files


def source_words(root, files):
    """The words of the source files, and the repository's file and folder
    names without their extensions."""
    words = set()
    for f in files:
        parts = f.split("/")
        words.update(parts[:-1])
        words.add(parts[-1].split(".", 1)[0])
        if f.endswith(".md") or "/corpus/" in f or os.path.splitext(parts[-1])[1] not in SOURCE_EXTENSIONS:
            continue
        with open(os.path.join(root, f), "rb") as fh:
            data = fh.read()
        if b"\0" not in data[:8192]:
            words.update(data.translate(WORD_BYTES).split())
    return {w.decode("ascii") if isinstance(w, bytes) else w for w in words}


def documents(paths):
    docs = [p for p in ("README.md", "CONTRIBUTING.md") if p in paths]
    docs += sorted(p for p in paths if p.startswith("docs/") and p.endswith(".md"))
    docs += sorted(p for p in paths if p.endswith("/README.md") and p not in docs)
    return docs


class Tree:
    """The repository's files and folders, and each file's path cut at each
    dot of its name (ui/clipboard.h also as ui/clipboard)."""

    def __init__(self, files):
        self.paths = set()
        self.stems = set()
        for f in files:
            self.paths.add(f)
            parts = f.split("/")
            for i in range(1, len(parts)):
                self.paths.add("/".join(parts[:i]))
            dot = f.find(".", f.rfind("/") + 2)
            while dot > 0:
                self.stems.add(f[:dot])
                dot = f.find(".", dot + 1)

    def exists(self, path):
        """Whether path names something of the repository: itself, or a file
        of that name with an extension (ui/clipboard for ui/clipboard.h and
        .cpp); a *, ** or <name> in it is a wildcard."""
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
            return any(found.fullmatch(p) for p in self.paths)
        return path in self.paths or path in self.stems


def normal(folder, target):
    joined = os.path.normpath(os.path.join(folder, target)) if folder else os.path.normpath(target)
    return joined.replace(os.sep, "/")


def check_paths(doc, text, tree, tops):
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
            if full.startswith("../") or not tree.exists(full):
                wrong.append((n, f"names {target}, which does not exist"))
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
            elif folder and tree.exists(normal(folder, first)):
                full = normal(folder, word)  # a module README's own sub-folder
            else:
                continue  # not a repository path (a MIME type, a build or install path)
            if not tree.exists(full):
                wrong.append((n, f"names {word}, which does not exist"))
    return wrong


def text_blocks(text):
    """The document's text outside code blocks, as (first line number, text)
    blocks within which a code span may run on from line to line: a
    paragraph, a list item's lines, or one table row."""
    blocks = []
    block, start = [], 0
    fence = None
    previous_blank = True
    in_indented = False

    def close():
        nonlocal block
        if block:
            blocks.append((start, "\n".join(block)))
        block = []

    for n, line in enumerate(text.splitlines(), 1):
        stripped = line.lstrip()
        if fence:
            if stripped.startswith(fence):
                fence = None
            previous_blank = False
            continue
        if stripped.startswith("```") or stripped.startswith("~~~"):
            close()
            fence = stripped[:3]
            continue
        blank = not stripped
        # An indented code block starts after a blank line and runs on
        # through its indented and blank lines.
        indented = line.startswith("    ") or line.startswith("\t")
        in_indented = indented and (previous_blank or in_indented) and not block
        previous_blank = blank
        if in_indented:
            continue
        if blank:
            close()
            continue
        if stripped.startswith("|"):
            close()
            blocks.append((n, line))
            continue
        if not block:
            start = n
        block.append(line)
    close()
    return blocks


def code_name(span):
    """The words of a backticked span that reads as a code name, with a flag
    for a prefix (a trailing *), or None."""
    span = span.strip()
    if re.search(r"\s", span):
        m = CALL.fullmatch(span) or SETTING.fullmatch(span)
        if not m:
            return None  # a command, a phrase
        span = m.group(1)
    elif SETTING.fullmatch(span) and not CODE_NAME.fullmatch(span):
        span = SETTING.fullmatch(span).group(1)
    if not CODE_NAME.fullmatch(span):
        return None
    prefix = span.endswith("*")
    bare = re.sub(r"\([^()]*\)", "", span.rstrip("*"))
    parts = [p.lstrip("~") for p in re.split(r"::|->|\.", bare)]
    joined = "::" in bare or "->" in bare or "(" in span
    if "." in bare and not joined and not any(looks_like_code(p) for p in parts[1:]):
        return None  # a file name (range_copy.h), a host name
    if not joined and not any(looks_like_code(p) for p in parts):
        return None  # a plain word: a value, a step, a command
    return parts, prefix


def looks_like_code(word):
    """A word with a capital (CWave, kMenu128, Close, QXCAOPENMEM) or an
    inner "_" (qx_module); a plain lower-case word is a value or a step."""
    return re.search(r"[A-Z]", word) is not None and len(word) > 1 or "_" in word.strip("_")


def known(word, prefix, words, sorted_words):
    if prefix:
        i = bisect.bisect_left(sorted_words, word)
        return i < len(sorted_words) and sorted_words[i].startswith(word)
    if word in words:
        return True
    m = DERIVED.fullmatch(word)
    return bool(m) and known(m.group(1), False, words, sorted_words)


class Members:
    """The tree's classes and enumerations, for holding `A::B` to class A's
    members."""

    def __init__(self, root):
        self.classes = check_class_size.read_classes(root, skip=("cmake", "scripts", "docs", "desktop"))
        _, self.find = check_class_size.class_finder(self.classes)
        # A class under every tail of its qualified name: A, Outer::A, ns::Outer::A.
        self.by_tail = {}
        for c in self.classes:
            parts = c.qualified.split("::")
            for k in range(len(parts)):
                self.by_tail.setdefault("::".join(parts[k:]), []).append(c)

    def has(self, c, name, seen):
        """True when class c or one of its bases has a member name; None when
        it cannot be told (a base from outside the tree); else False."""
        if name in c.names or name == c.name.split("::")[-1]:
            return True
        unknown = False
        for b in c.all_bases:
            base = self.find(b, c.namespace)
            if base is None:
                unknown = True
            elif base.qualified not in seen:
                found = self.has(base, name, seen | {base.qualified})
                if found:
                    return True
                unknown = unknown or found is None
        return None if unknown else False

    def stranger(self, chain):
        """For a name chain A::B::...: the first (class, member) whose member
        no class of that name has, or None."""
        scope = None
        for i, part in enumerate(chain):
            if scope and part:
                found = [self.has(c, part, {c.qualified}) for c in scope]
                if not any(r is None or r for r in found):
                    return "::".join(chain[:i]), part
            scope = self.by_tail.get("::".join(chain[:i + 1]))
        return None


def check_names(text, words, sorted_words, members=None):
    wrong = []
    for start, block in text_blocks(text):
        for m in CODE_SPAN.finditer(block):
            found = code_name(m.group(2).replace("\n", " "))
            if not found:
                continue
            parts, prefix = found
            n = start + block.count("\n", 0, m.start(2))
            missing = [p for i, p in enumerate(parts) if not known(p, prefix and i == len(parts) - 1, words,
                                                                   sorted_words)]
            if missing:
                wrong.append((n, f"names `{m.group(2)}`, which no source file holds ({', '.join(missing)})"))
                continue
            if not members or prefix:
                continue
            bare = re.sub(r"\([^()]*\)", "", m.group(2).replace("\n", " ").strip())
            for segment in re.split(r"\.|->", bare):
                chain = [p.lstrip("~") for p in segment.split("::")]
                stranger = members.stranger(chain) if len(chain) > 1 else None
                if stranger:
                    owner, member = stranger
                    wrong.append((n, f"names `{m.group(2)}`, but {owner} has no member {member} (nor its bases)"))
                    break
    return wrong


def cmake_call(text, function):
    """The arguments of the first call of function in a CMakeLists.txt, its
    comments left out."""
    text = re.sub(r"#[^\n]*", "", text)
    m = re.search(r"\b" + function + r"\(([^)]*)\)", text)
    return m.group(1).split() if m else None


def modules(root):
    """Each module folder of QX_MODULE_DIRS with its library, the libraries its
    CMakeLists.txt makes beside it, and its DEPS."""
    path = os.path.join(root, "CMakeLists.txt")
    if not os.path.exists(path):
        return {}
    with open(path, encoding="utf-8") as f:
        top = f.read()
    m = re.search(r"set\(QX_MODULE_DIRS([^)]*)\)", re.sub(r"#[^\n]*", "", top))
    found = {}
    for folder in (m.group(1).split() if m else []):
        path = os.path.join(root, folder, "CMakeLists.txt")
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as f:
            text = f.read()
        program = cmake_call(text, "qx_program")
        args = cmake_call(text, "qx_module") or program
        if not args:
            continue
        deps = ["qx_ui"] if program and args is program else []  # a program's module stands on the interface layer
        if "DEPS" in args:
            for a in args[args.index("DEPS") + 1:]:
                if re.fullmatch(r"[A-Z][A-Z_]*", a):
                    break  # the next keyword
                deps.append(a)
        own = set(re.findall(r"\badd_library\((\w+)", re.sub(r"#[^\n]*", "", text)))
        found[folder] = {"library": args[0], "own": own, "deps": deps}
    return found


class ModuleNames:
    """Resolves the names a "may use" cell gives modules."""

    def __init__(self, found):
        self.folders = set(found)
        self.by_library = {}
        for folder, m in found.items():
            self.by_library[m["library"]] = folder
            if m["library"].startswith("qx_"):
                self.by_library.setdefault(m["library"][3:], folder)
        self.by_last = {}
        for folder in found:
            self.by_last.setdefault(folder.rsplit("/", 1)[-1], []).append(folder)

    def resolve(self, name):
        if name in self.folders:
            return name
        if name in self.by_library:
            return self.by_library[name]
        last = self.by_last.get(name, [])
        return last[0] if len(last) == 1 else None


def check_module_table(text, found):
    """The map's module table: a row a module, whose "may use" cell names its
    DEPS' modules, each one way."""
    wrong = []
    names = ModuleNames(found)
    column = None
    rows = {}
    spellings = {}
    for n, line in enumerate(text.splitlines(), 1):
        if not line.startswith("|"):
            column = None
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if "may use" in cells:
            column = cells.index("may use")
            continue
        if column is None or column >= len(cells) or re.fullmatch(r"-+", cells[0]):
            continue
        link = re.match(r"\[[^\]]*\]\(\.\./([^)#]*)/README\.md\)", cells[0])
        if not link:
            continue
        folder = link.group(1)
        rows[folder] = n
        used = set()
        for name in (x.strip() for x in cells[column].split(",")):
            if name in OUTSIDE:
                continue
            module = names.resolve(name)
            if not module:
                wrong.append((n, f"its \"may use\" cell names {name}, which is no module"))
                continue
            used.add(module)
            # Its folder and the folder's last part are one name.
            way = module if name in (module, module.rsplit("/", 1)[-1]) else name
            spellings.setdefault(module, {}).setdefault(way, (name, n))
        if folder not in found:
            continue
        m = found[folder]
        deps = set()
        for d in m["deps"]:
            if d in names.by_library and d not in m["own"]:
                deps.add(names.by_library[d])
        for module in sorted(used - deps - {"platform"}):
            wrong.append((n, f"its \"may use\" cell names {module}, which {folder}'s DEPS do not hold"))
        for module in sorted(deps - used - {"platform"}):
            wrong.append((n, f"its \"may use\" cell leaves out {module}, which {folder}'s DEPS hold"))
    for module, spelt in sorted(spellings.items()):
        if len(spelt) > 1:
            first = sorted(spelt.values(), key=lambda x: x[1])
            ways = " and ".join(f"{name} (line {n})" for name, n in first)
            wrong.append((first[0][1], f"names {module} as {ways}; a module has one name"))
    for folder in sorted(set(found) - set(rows)):
        wrong.append((0, f"the module table has no row for {folder}"))
    return sorted(wrong)


def check_sub_modules(root, found):
    """Each module's README links the README of every module in its folder."""
    wrong = []
    for folder in sorted(found):
        readme = os.path.join(root, folder, "README.md")
        if not os.path.exists(readme):
            continue
        with open(readme, encoding="utf-8") as f:
            text = f.read()
        linked = {normal(folder, t.split("#", 1)[0]) for t in LINK.findall(text)}
        for inner in sorted(f for f in found if f.startswith(folder + "/")):
            if inner + "/README.md" not in linked:
                wrong.append((f"{folder}/README.md", f"does not link its sub-module {inner} ({inner}/README.md)"))
    return wrong


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    files = repository_files(root)
    tree = Tree(files)
    tops = {p for p in tree.paths if "/" not in p}
    words = source_words(root, files)
    sorted_words = sorted(words)
    found = modules(root)
    members = Members(root)
    failed = False
    for doc in documents(tree.paths):
        with open(os.path.join(root, doc), encoding="utf-8") as f:
            text = f.read()
        wrong = check_paths(doc, text, tree, tops) + check_names(text, words, sorted_words, members)
        if doc == MAP:
            wrong += check_module_table(text, found)
        for n, what in sorted(wrong):
            print(f"{doc}:{n}: {what}" if n else f"{doc}: {what}")
            failed = True
        if doc == MAP:
            lines = text.count("\n")
            if lines >= MAP_LINES:
                print(f"{doc}: {lines} lines; the map stays under {MAP_LINES} (the details go to the module READMEs)")
                failed = True
    for doc, what in check_sub_modules(root, found):
        print(f"{doc}: {what}")
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
