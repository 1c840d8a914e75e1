#!/usr/bin/env python3
"""The build fence: files of a module not marked QT include no Qt header,
nothing of the interface layer and no header of a module marked QT, and a
module in a folder named core (a program's window-free part) is not marked QT.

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


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), '..'))
    found = {os.path.normpath(d): qt for d, qt in modules(root)}
    module_dirs = set(found)
    bad = 0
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
        print(f'{bad} include(s) or core module(s) cross the fence')
        return 1
    print(f'fence: {len(found)} modules checked, {sum(found.values())} of them marked QT')
    return 0


if __name__ == '__main__':
    sys.exit(main())
