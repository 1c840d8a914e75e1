#!/usr/bin/env python3
"""The build fence: files of a module not marked QT include no Qt header,
nothing of the interface layer and no header of a module marked QT, and a
module in a folder named core (a program's window-free part) is not marked QT.

It also checks the programs' shape (PROGRAMS below): no module not marked QT
lies under the folder of a module marked QT; each program with a shell has a
Qt-free core (<program>/core), its shell (<program>/ui, marked QT) and
<program>/app/main.cpp of a few lines (app/app/main.cpp where app/ is a module); a console program is a Qt-free module
with that main; and no file of a program (its tests and benchmarks included)
includes a header from another program's folder: what two programs share is
a module of common/ or the engine, and those layers (SHARED) include no
program's header. Problems not mended yet are listed in
scripts/fence_pending.txt; that list only shrinks.

A module is a folder whose CMakeLists.txt calls qx_module() (or qx_program(),
which marks it QT); its files are the
folder's own sources and those of tests/<folder> and bench/<folder> (without
the subfolders that are modules of their own). A header written from the
source root belongs to the module of the deepest folder that holds it (a
header under tests/<folder> or bench/<folder> to that folder's module).
Prints each offending include as path:line and exits 1 when there is one.

    check_fence.py [source root]
"""
import os
import re
import sys

QT_INCLUDE = re.compile(
    r'^\s*#\s*include\s*[<"]('
    r'Qt[A-Za-z]*/'            # <QtWidgets/QWidget>
    r'|Q[A-Z][A-Za-z0-9]*[>"]'  # <QWidget>
    r'|q[a-z0-9_]+\.h[>"]'      # <qglobal.h>
    r'|ui/'                     # the interface layer
    r'|tests/ui/'               # its test support
    r')')
LOCAL_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
CALL = re.compile(r'qx_(module|program)\s*\(([^)]*)\)', re.S)
SOURCES = ('.c', '.cc', '.cpp', '.h', '.hpp', '.inc')

# The programs: folder, kind. A shell program is <folder>/core, <folder>/ui
# and <folder>/app/main.cpp; a console program is the Qt-free module <folder>
# with <folder>/app/main.cpp; a loaded module is the Qt-free module <folder>
# with the entry points it exports.
PROGRAMS = (
    ('picture', 'shell'),
    ('player', 'shell'),
    ('cutter', 'shell'),
    ('recorder', 'shell'),
    ('mixers/video', 'shell'),
    ('mixers/audio', 'shell'),
    ('converter', 'console'),
    ('vcam', 'loaded module'),
)
# The layers below the programs: what they hold is shared, so none of their
# files (tests and benchmarks included) includes a program's header.
SHARED = ('common', 'engine', 'platform', 'ui')
# The shape's problems not mended yet, one a line by what each concerns (a
# module folder, a missing folder or file, or "program -> program"): not
# reported, and the check fails when one is mended and still listed, so the
# list only shrinks.
PENDING = os.path.join('scripts', 'fence_pending.txt')
# The lines a main may have: it makes the application object (or calls the
# core's entry) and returns its exit code.
MAIN_LINES = 12


def modules(root):
    """Yields (folder relative to root, marked QT) for every module."""
    for here, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith('.') and not d.startswith('build')]
        if 'CMakeLists.txt' not in files:
            continue
        rel = os.path.relpath(here, root)
        if rel == '.' or rel.split(os.sep)[0] in ('tests', 'bench'):
            continue
        with open(os.path.join(here, 'CMakeLists.txt'), encoding='utf-8') as f:
            text = re.sub(r'#[^\n]*', '', f.read())
        calls = CALL.findall(text)
        if calls:
            yield rel, any(kind == 'program' or re.search(r'(^|\s)QT(\s|$)', args)
                           for kind, args in calls)


def files_of(root, rel, module_dirs):
    for top in (rel, os.path.join('tests', rel), os.path.join('bench', rel)):
        base = os.path.join(root, top)
        if not os.path.isdir(base):
            continue
        for here, dirs, files in os.walk(base):
            sub = os.path.relpath(here, base)
            owner = rel if sub == '.' else os.path.normpath(os.path.join(rel, sub))
            # A subfolder that is a module of its own is checked as that module.
            dirs[:] = [d for d in dirs
                       if os.path.normpath(os.path.join(owner, d)) not in module_dirs]
            for name in files:
                if name.endswith(SOURCES):
                    yield os.path.join(here, name)


def owner_of(header, module_dirs):
    """The module folder that owns a header written from the source root, or
    None when no module holds it."""
    parts = os.path.normpath(header).split(os.sep)
    if parts and parts[0] in ('tests', 'bench'):
        parts = parts[1:]
    for n in range(len(parts) - 1, 0, -1):
        folder = os.path.join(*parts[:n])
        if folder in module_dirs:
            return folder
    return None


def pending_moves(root):
    """The shape's problems still to mend, from PENDING under the root."""
    path = os.path.join(root, PENDING)
    if not os.path.exists(path):
        return set()
    with open(path, encoding='utf-8') as f:
        return {line.split('#', 1)[0].strip() for line in f} - {''}


def under(path, folder):
    return path == folder or path.startswith(folder + os.sep)


def program_of(path):
    """The program whose folder holds a path relative to the root (its tests
    and benchmarks included), or None."""
    parts = os.path.normpath(path).split(os.sep)
    if parts and parts[0] in ('tests', 'bench'):
        parts = parts[1:]
    rel = os.path.join(*parts) if parts else ''
    for folder, _ in PROGRAMS:
        if under(rel, folder):
            return folder
    return None


def shape_problems(root, found):
    """The programs' shape: yields (what it concerns, the report) a problem."""
    for rel, is_qt in sorted(found.items()):
        if is_qt:
            continue
        for other, other_qt in found.items():
            if other_qt and other != rel and under(rel, other):
                yield rel, (f'{rel}/CMakeLists.txt: module {rel} is not marked QT but lies in the folder of the '
                            f'QT module {other}: a Qt-free module stands beside the shell, not in it')
    for folder, kind in PROGRAMS:
        if not os.path.isdir(os.path.join(root, folder)):
            continue
        core = os.path.join(folder, 'core') if kind == 'shell' else folder
        if core not in found:
            yield core, f'{folder}: program without its Qt-free core module {core}'
        elif found[core]:
            yield core, f'{folder}: its core {core} is marked QT'
        if kind == 'shell':
            shell = os.path.join(folder, 'ui')
            if not found.get(shell):
                yield shell, f'{folder}: program without its shell {shell} (a module marked QT)'
        if kind in ('shell', 'console'):
            main = os.path.join(folder, 'app', 'main.cpp')
            # Where the app folder is a module of its own (the wiring of the
            # program's modules), its main lies below it, out of its library.
            if not os.path.isfile(os.path.join(root, main)) and os.path.dirname(main) in found:
                main = os.path.join(folder, 'app', 'app', 'main.cpp')
            path = os.path.join(root, main)
            if not os.path.isfile(path):
                yield main, f'{folder}: program without {main}'
            else:
                with open(path, encoding='utf-8', errors='replace') as f:
                    lines = [line for line in f if line.strip() and not line.strip().startswith('//')]
                if len(lines) > MAIN_LINES:
                    yield main, (f'{main}: {len(lines)} lines of code, more than {MAIN_LINES}: a main makes the '
                                 f'application object and returns its exit code')
    for top in [folder for folder, _ in PROGRAMS] + list(SHARED):
        for base in (top, os.path.join('tests', top), os.path.join('bench', top)):
            for here, dirs, files in os.walk(os.path.join(root, base)):
                dirs[:] = [d for d in dirs if not d.startswith('.')]
                for name in sorted(files):
                    if not name.endswith(SOURCES):
                        continue
                    path = os.path.join(here, name)
                    rel_path = os.path.relpath(path, root)
                    mine = program_of(rel_path)
                    if mine != (None if top in SHARED else top):
                        continue  # a nested program's file is checked as that program's
                    with open(path, encoding='utf-8', errors='replace') as f:
                        for number, line in enumerate(f, 1):
                            m = LOCAL_INCLUDE.match(line)
                            if not m:
                                continue
                            theirs = program_of(m.group(1))
                            if not theirs or theirs == mine:
                                continue
                            if mine:
                                yield f'{mine} -> {theirs}', (
                                    f'{rel_path}:{number}: program {mine} includes a header of the program '
                                    f'{theirs}: {line.strip()}')
                            else:
                                yield f'{top} -> {theirs}', (
                                    f'{rel_path}:{number}: the shared layer {top} includes a header of the '
                                    f'program {theirs}, a layer above it: {line.strip()}')


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), '..'))
    found = {os.path.normpath(d): qt for d, qt in modules(root)}
    module_dirs = set(found)
    bad = 0
    listed = pending_moves(root)
    pending = set(listed)
    for key, problem in shape_problems(root, found):
        if key in listed:
            pending.discard(key)
            continue
        print(problem)
        bad += 1
    for key in sorted(pending):
        print(f'{PENDING}: {key} is in shape now: take it off the list')
        bad += 1
    for rel, is_qt in sorted(found.items()):
        if is_qt and os.path.basename(rel) == 'core':
            print(f'{rel}/CMakeLists.txt: module {rel} is a core (window-free) but marked QT')
            bad += 1
        if is_qt:
            continue
        for path in files_of(root, rel, module_dirs):
            with open(path, encoding='utf-8', errors='replace') as f:
                for number, line in enumerate(f, 1):
                    why = None
                    if QT_INCLUDE.match(line):
                        why = 'includes'
                    else:
                        m = LOCAL_INCLUDE.match(line)
                        owner = m and owner_of(m.group(1), module_dirs)
                        if owner and found[owner]:
                            why = f'includes a header of the QT module {owner}:'
                    if why:
                        print(f'{os.path.relpath(path, root)}:{number}: module {rel} is not '
                              f'marked QT but {why} {line.strip()}')
                        bad += 1
    if bad:
        print(f'{bad} include(s), module(s) or program(s) cross the fence')
        return 1
    print(f'fence: {len(found)} modules checked, {sum(found.values())} of them marked QT; '
          f'{len(PROGRAMS)} programs in shape')
    return 0


if __name__ == '__main__':
    sys.exit(main())
