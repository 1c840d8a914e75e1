#!/usr/bin/env python3
"""The class-size check: no class of the suite has more than 60 public
members, but those that scripts/class_size_exceptions.txt lists.

A class's public members are the declarations in its public sections (a
struct's sections are public until an access label says otherwise): member
functions, each overload counted, and data members, each declarator counted;
not nested types, using-aliases, typedefs, friends, constructors, destructors,
deleted members or static assertions. To them come the public members of its
public bases, recursively, where a base is a class of the tree (a base from a
library outside it, Qt's or the standard library's, adds nothing; nor does
one of the interface layer, ui/, to a class outside that layer: it stands in
for the platform's class library). A base is found by its name, in the
derived class's namespace first.

A class cannot pass the count by handing its members to parts that only pass
the calls back to it: a part's forwarder fails the check, with no exception.
A forwarder is a member function, not an override of a base's, whose whole
body passes its call, with its own parameters, to the member function of the
same name of an object it reaches through a reference or pointer member
(`return owner_.F(a, b);`), or only reads or sets a member of that object
(`return owner_.count_;`, `owner_.limit_ = limit;`), where that object's
class holds a member of the forwarding class: the part of an owner that does
the part's work. Its state and code belong in the part. A class that passes
calls on to a part it holds pays for them in its own count, and an adapter
that implements a base's functions through another object overrides them.
Functions defined in the class and those defined outside it are read alike.

The classes are read from the headers and sources of the modules (every folder
but tests/, bench/, build*/ and cmake/); the same reading gives
scripts/check_docs.py every member's name, of any access, each class's bases
of any access and the enumerations with their values. The exceptions file
holds one class a line, `qualified::Name  reason`; a listed class that is no
longer over the limit fails too, so the list only shrinks.

    check_class_size.py [source root] [--exceptions FILE] [--limit N] [--report]

--report prints every class over 40 with its count, largest first.
Exits 1 when a class is over the limit and unlisted, or listed and not over,
or when a part forwards to its owner.
"""
import argparse
import os
import re
import sys

LIMIT = 60
SOURCES = ('.h', '.hpp', '.cpp', '.cc', '.inc')
INTERFACE_LAYER = 'ui/'
SKIP_TOPS = ('tests', 'bench', 'cmake', 'scripts', 'docs', 'desktop')

IDENT = re.compile(r'[A-Za-z_]\w*')


def strip(text):
    """The text without comments, string and character literals (replaced by
    blanks of the same length, so that nothing else moves) and preprocessor
    lines (continuations included)."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == '#':
            # A preprocessor line with its continuations.
            while i < n and text[i] != '\n':
                if text[i] == '\\' and i + 1 < n and text[i + 1] == '\n':
                    out.append('  ')
                    i += 2
                    continue
                out.append(' ')
                i += 1
            continue
        if c == '/' and text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
            continue
        if c == '/' and text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
            continue
        if c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                end = text.find(')' + m.group(1) + '"', i)
                j = n if end < 0 else end + len(m.group(1)) + 2
                out.append('""' + re.sub(r'[^\n]', ' ', text[i + 2:j]))
                i = j
                continue
        if c in '"\'':
            # A digit separator (1'000) is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(' ')
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            out.append(c + ' ' * (min(j, n) - i - 1) + (c if j < n else ''))
            i = j + 1
            continue
        if c == '\n':
            at_line_start = True
        elif not c.isspace():
            at_line_start = False
        out.append(c)
        i += 1
    return ''.join(out)


def match_close(text, i):
    """The index just past the bracket that closes the one at i."""
    pairs = {'{': '}', '(': ')', '[': ']'}
    stack = [pairs[text[i]]]
    j = i + 1
    while j < len(text) and stack:
        c = text[j]
        if c in pairs:
            stack.append(pairs[c])
        elif c in ')}]':
            if c == stack[-1]:
                stack.pop()
        j += 1
    return j


def top_level_split(text, sep):
    """Splits at the separator outside brackets and template angles."""
    parts, depth, angle, start = [], 0, 0, 0
    for i, c in enumerate(text):
        if c in '([{':
            depth += 1
        elif c in ')]}':
            depth -= 1
        elif c == '<' and depth == 0:
            angle += 1
        elif c == '>' and depth == 0 and angle:
            angle -= 1
        elif c == sep and depth == 0 and angle == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return parts


class ClassInfo:
    def __init__(self, name, namespace, where):
        self.name = name            # qualified with enclosing classes
        self.namespace = namespace  # the enclosing namespaces, joined by ::
        self.where = where
        self.keys = []              # its own public members (declaration_members)
        self.bases = []             # names of its public bases, as written
        self.members = []           # the counted declarations, for --show
        self.handles = {}           # reference and pointer members: name -> the type's last name
        self.held = set()           # names in the types of its data members
        self.overrides = set()      # functions it declares override or final
        self.bodies = []            # functions defined in the class: (declaration, body)
        self.names = set()          # every member's name, of any access (the docs check)
        self.all_bases = []         # names of its bases of any access, as written
        self.enum = False           # an enumeration: names holds its enumerators

    def count(self, decl):
        keys = declaration_members(decl, self.name)
        if keys:
            self.keys += keys
            self.members.append((len(keys), ' '.join(decl.split())[:100]))

    @property
    def own(self):
        return len(set(self.keys))

    @property
    def qualified(self):
        return f'{self.namespace}::{self.name}' if self.namespace else self.name


HEAD = re.compile(r'(?:^|(?<=[;{}\s]))(class|struct|namespace|union|enum)\b')
NOT_MEMBER = re.compile(r'^(?:template\s*<.*>\s*)?(?:class|struct|union|enum|typedef|using|friend|'
                        r'static_assert|namespace)\b', re.S)
MACRO_LINE = re.compile(r'^\s*([A-Z][A-Z0-9_]+)(\s*\([^()]*\))?\s*$')


def outer_paren(d):
    """The first '(' outside template angles, or -1."""
    angle = 0
    for i, c in enumerate(d):
        if c == '<':
            angle += 1
        elif c == '>' and angle:
            angle -= 1
        elif c == '(' and angle == 0:
            return i
    return -1


def declaration_members(decl, class_name):
    """The public members one declaration of a class adds, as keys: a
    function's name with its parameters (an override of a base's function is
    the same member), a data member's name."""
    d = ' '.join(decl.split())
    d = re.sub(r'\[\[.*?\]\]', ' ', d).strip()
    if not d or NOT_MEMBER.match(d) or re.search(r'=\s*delete\s*$', d):
        return []
    d = re.sub(r'^template\s*<.*?>\s*', '', d)
    paren = outer_paren(d)
    before = d if paren < 0 else d[:paren]
    words = IDENT.findall(before)
    if paren >= 0 and ('=' not in before or re.search(r'\boperator\b', before)):
        if '~' in before:
            return []  # the destructor
        lead = [w for w in words if w not in ('explicit', 'constexpr', 'consteval', 'inline', 'virtual', 'static')]
        if lead == [class_name.split('::')[-1]]:
            return []  # a constructor
        if len(lead) == 1 and re.fullmatch(r'[A-Z][A-Z0-9_]+', lead[0]):
            return []  # a macro that declares nothing the class offers
        if not lead:
            return []
        op = re.search(r'\boperator\b.*$', before)
        name = op.group(0).replace(' ', '') if op else lead[-1]
        params = d[paren:match_close(d, paren)]
        params = re.sub(r'=[^,)]*', '', params)  # default arguments
        tail = d[match_close(d, paren):]
        const = ' const' if re.match(r'\s*const\b', tail) else ''
        return [f'{name}{"".join(params.split())}{const}']
    if not words:
        return []
    return declarator_names(d)


def declarator_names(d):
    """The names a data member declaration declares, one a declarator."""
    keys = []
    for part in top_level_split(d, ','):
        while re.search(r'<[^<>]*>', part):
            part = re.sub(r'<[^<>]*>', ' ', part)  # template arguments
        part = re.split(r'[={\[(]|(?<!:):(?!:)', part, 1)[0]
        names = IDENT.findall(part)
        if names:
            keys.append(names[-1])
    return keys


def declared_names(decl):
    """The names one member declaration of any access gives the class: a
    function's, each data member's, an alias's or a using-declaration's; a
    constructor, destructor or friend gives none."""
    d = ' '.join(decl.split())
    d = re.sub(r'\[\[.*?\]\]', ' ', d).strip()
    d = re.sub(r'^template\s*<.*?>\s*(?=\w)', '', d)
    if not d or re.match(r'^(?:friend|static_assert|namespace)\b', d):
        return []
    m = re.match(r'^using\s+([\w:]+)\s*(=)?', d)
    if m:
        return [m.group(1).split('::')[-1]]
    if re.match(r'^typedef\b', d):
        words = IDENT.findall(re.sub(r'\([^()]*\)\s*$', '', d))
        return words[-1:]
    m = re.match(r'^(?:class|struct|union|enum(?:\s+class|\s+struct)?)\s+(\w+)\s*(?::[^,]*)?$', d)
    if m:
        return [m.group(1)]  # a nested type declared here, defined elsewhere
    paren = outer_paren(d)
    before = d if paren < 0 else d[:paren]
    if paren >= 0 and ('=' not in before or re.search(r'\boperator\b', before)):
        if re.search(r'\boperator\b', before):
            return ['operator']
        if '~' in before:
            return []
        words = IDENT.findall(before)
        return words[-1:]
    return declarator_names(d)


def enumerators(body):
    """The names an enumeration's body declares."""
    return [IDENT.match(e.strip()).group(0) for e in top_level_split(body, ',') if IDENT.match(e.strip())]


def add_enum(classes, name, namespace, where, body):
    """An enumeration as a class whose member names are its enumerators
    (`Kind::kValue`)."""
    info = ClassInfo(name, namespace, where)
    info.enum = True
    info.names.update(enumerators(body))
    classes.append(info)
    return info


ENUM_HEAD = re.compile(r'^(?:typedef\s+)?enum\b\s*(class\b|struct\b)?\s*(?:\[\[.*?\]\]\s*)?(\w*)\s*(?::[^{]*)?$', re.S)


ACCESS = re.compile(r'(?:(public|private|protected)(?:\s+(?:slots|Q_SLOTS))?|(signals|Q_SIGNALS))\s*:(?!:)')
CTOR_INIT = re.compile(r'\)\s*(?:noexcept\s*)?:(?!:)')


def note_declaration(info, decl):
    """Records what the forwarder rule needs of one member declaration of
    any access: reference and pointer members, the types a class holds and
    the functions it overrides."""
    d = ' '.join(decl.split())
    d = re.sub(r'\[\[.*?\]\]', ' ', d).strip()
    if not d or NOT_MEMBER.match(d):
        return
    paren = outer_paren(d)
    if paren >= 0 and '=' not in d[:paren]:
        close = match_close(d, paren)
        if re.search(r'\b(?:override|final)\b', d[close:]):
            name = IDENT.findall(d[:paren])
            if name:
                info.overrides.add(name[-1])
        return
    for part in top_level_split(d, ','):
        head = re.split(r'[={]', part, 1)[0]
        info.held.update(IDENT.findall(head)[:-1])
        while re.search(r'<[^<>]*>', head):
            head = re.sub(r'<[^<>]*>', ' ', head)  # template arguments: no pointer of its own
        m = re.search(r'([\w:]+)\s*(?:const\s*)?[&*]\s*(?:const\s+)?(\w+)\s*$', head)
        if m:
            info.handles[m.group(2)] = m.group(1).split('::')[-1]


def parse_class_body(text, start, end, info, classes, namespace, where, default_public):
    """Counts the public members of the body text[start:end] into info,
    notes every declaration for the forwarder rule and records nested
    classes."""
    public = default_public
    i = start
    decl_start = start
    while i < end:
        c = text[i]
        if c.isspace():
            i += 1
            continue
        fresh = text[decl_start:i].strip() == ''
        if fresh:
            m = ACCESS.match(text, i, end)
            if m:
                public = m.group(1) in ('public', None)
                i = m.end()
                decl_start = i
                continue
            # A macro on a line of its own (Q_OBJECT and the like) ends no
            # declaration with a semicolon.
            line_end = text.find('\n', i, end)
            line_end = end if line_end < 0 else line_end
            if MACRO_LINE.match(text[i:line_end]):
                i = line_end
                decl_start = i
                continue
        if c == '{':
            d = ' '.join(text[decl_start:i].split())
            close = match_close(text, i)
            nested = re.match(r'^(?:template\s*<.*>\s*)?(class|struct|union|enum)\b(.*)$', d, re.S)
            if nested and nested.group(1) in ('class', 'struct') and '(' not in nested.group(2):
                parse_class(text, decl_start, i, close, classes, namespace, where, info.name)
            enum = ENUM_HEAD.match(d)
            if nested and nested.group(1) != 'enum' and '(' not in nested.group(2):
                head = re.match(r'^\s*(?:alignas\s*\([^)]*\)\s*)?(\w+)', nested.group(2))
                if head:
                    info.names.add(head.group(1))
            elif enum:
                body = text[i + 1:close - 1]
                if enum.group(2):
                    info.names.add(enum.group(2))
                    add_enum(classes, f'{info.name}::{enum.group(2)}', namespace, where, body)
                if not enum.group(1):
                    info.names.update(enumerators(body))  # an unscoped enumeration's names are the class's
            if nested or re.match(r'^(?:typedef|using)\b', d):
                # To the end of the declaration (a variable of the type is rare: ignored).
                j = text.find(';', close - 1, end)
                i = (j + 1) if j >= 0 else close
                decl_start = i
                continue
            if CTOR_INIT.search(d) and re.search(r'[\w>]$', d):
                i = close  # a member's brace initialiser in a constructor's list
                continue
            if '(' in d and not d.endswith('='):
                # A function with its body.
                if public:
                    info.count(d)
                note_declaration(info, d + ';')
                info.names.update(declared_names(d))
                info.bodies.append((d, text[i + 1:close - 1]))
                i = close
                while i < end and text[i].isspace():
                    i += 1
                if text[i:i + 1] == ';':
                    i += 1
                decl_start = i
                continue
            i = close  # a brace initialiser: the declaration goes on to its ';'
            continue
        if c == '(':
            i = match_close(text, i)
            continue
        if c == ';':
            if public:
                info.count(text[decl_start:i])
            note_declaration(info, text[decl_start:i])
            info.names.update(declared_names(text[decl_start:i]))
            i += 1
            decl_start = i
            continue
        i += 1


def parse_class(text, head_start, brace, close, classes, namespace, where, outer=None):
    head = ' '.join(text[head_start:brace].split())
    head = re.sub(r'\[\[.*?\]\]', ' ', head)
    head = re.sub(r'^template\s*<.*?>\s*(?=(class|struct)\b)', '', head)
    m = re.match(r'^(class|struct)\s+(?:alignas\s*\([^)]*\)\s*)?(?:[A-Z_]+_EXPORT\s+)?([A-Za-z_][\w:]*)'
                 r'(?:\s*<[^{]*?>)?\s*(?:final\s*)?(?::(.*))?$', head)
    if not m:
        return
    kind, name, bases = m.groups()
    if outer:
        name = f'{outer}::{name}'
    info = ClassInfo(name, namespace, where)
    if bases:
        for b in top_level_split(bases, ','):
            words = b.split()
            access = 'public' if kind == 'struct' else 'private'
            for w in ('public', 'private', 'protected'):
                if w in words:
                    access = w
            base = re.sub(r'\b(public|private|protected|virtual)\b', '', b)
            base = re.sub(r'<.*>', '', base).strip()
            if not base:
                continue
            info.all_bases.append(base)
            if access == 'public':
                info.bases.append(base)
    classes.append(info)
    parse_class_body(text, brace + 1, close - 1, info, classes, namespace, where, kind == 'struct')


OUTSIDE = re.compile(r'(?:^|[\s*&>])((?:[A-Za-z_]\w*::)*[A-Za-z_]\w*)::(~?[A-Za-z_]\w*)\s*\(')


def parse_scope(text, start, end, classes, namespace, where, definitions=None):
    """Walks a namespace-level stretch, entering namespaces and classes, and
    keeps the member functions defined outside their class in definitions
    (class as written, its namespace, declaration, body, file)."""
    i = start
    decl_start = start
    while i < end:
        c = text[i]
        if c == '{':
            d = ' '.join(text[decl_start:i].split())
            close = match_close(text, i)
            ns = re.match(r'^(?:inline\s+)?namespace\s*([\w:]*)\s*$', d)
            outside = OUTSIDE.search(d)
            if ns:
                inner = '::'.join(p for p in (namespace, ns.group(1)) if p)
                parse_scope(text, i + 1, close - 1, classes, inner, where, definitions)
            elif re.match(r'^extern\s*""$', d):
                parse_scope(text, i + 1, close - 1, classes, namespace, where, definitions)
            elif outside and definitions is not None and outer_paren(d[outside.start(2):]) >= 0:
                definitions.append((outside.group(1), namespace, d, text[i + 1:close - 1], where))
            elif ENUM_HEAD.match(d):
                if ENUM_HEAD.match(d).group(2):
                    add_enum(classes, ENUM_HEAD.match(d).group(2), namespace, where, text[i + 1:close - 1])
            else:
                cls = re.search(r'(?:^|[;}\s])((?:template\s*<.*?>\s*)?(?:class|struct)\b[^;{}()]*)$', d)
                if cls and '(' not in cls.group(1).split(':')[0] and '=' not in cls.group(1):
                    off = text.rfind(cls.group(1).split()[0], decl_start, i)
                    # Find the head's first word in the original text.
                    head_at = text.find(cls.group(1)[:5], decl_start, i)
                    parse_class(text, head_at if head_at >= 0 else off, i, close, classes, namespace, where)
            i = close
            if i < end and text[i:i + 1] == ';':
                i += 1
            decl_start = i
            continue
        if c == ';':
            decl_start = i + 1
        elif c == '(':
            i = match_close(text, i)
            continue
        i += 1


def read_classes(root, definitions=None, skip=SKIP_TOPS):
    """The classes of every source file below root but in the top-level
    folders skip names (and build*/ and hidden ones)."""
    classes = []
    for here, dirs, files in os.walk(root):
        rel = os.path.relpath(here, root)
        if rel == '.':
            dirs[:] = [d for d in dirs if not d.startswith('.') and not d.startswith('build')
                       and d not in skip]
        else:
            dirs[:] = [d for d in dirs if not d.startswith('.')]
        for name in sorted(files):
            if not name.endswith(SOURCES):
                continue
            path = os.path.join(here, name)
            with open(path, encoding='utf-8', errors='replace') as f:
                text = strip(f.read())
            parse_scope(text, 0, len(text), classes, '', os.path.relpath(path, root), definitions)
    return classes


def class_finder(classes):
    """The classes by qualified name, and a lookup of a class by a name as
    written in a namespace: the qualified name itself, the name in that
    namespace or an enclosing one, else the one class whose qualified name
    ends with it."""
    by_simple = {}
    by_qualified = {}
    for c in classes:
        # A class defined twice (a header and a test double) keeps its first.
        by_qualified.setdefault(c.qualified, c)
        by_simple.setdefault(c.name.split('::')[-1], []).append(c)

    def find(name, namespace):
        name = name.lstrip(':')
        if name in by_qualified:
            return by_qualified[name]
        ns = namespace
        while True:
            q = f'{ns}::{name}' if ns else name
            if q in by_qualified:
                return by_qualified[q]
            if not ns:
                break
            ns = ns.rpartition('::')[0]
        candidates = [c for c in by_simple.get(name.split('::')[-1], []) if c.qualified.endswith(name)]
        return candidates[0] if len(candidates) == 1 else None

    return by_qualified, find


def totals(classes):
    """Each class's public members, its public bases' included."""
    by_qualified, find = class_finder(classes)

    memo = {}

    def members(c, seen=()):
        if c.qualified in memo:
            return memo[c.qualified]
        keys = set(c.keys)
        for b in c.bases:
            bc = find(b, c.namespace)
            if bc is None or bc.qualified in seen or bc is c:
                continue
            # The interface layer stands in for the platform's class library:
            # like Qt's classes, its bases add nothing to a class outside it.
            if bc.where.startswith(INTERFACE_LAYER) and not c.where.startswith(INTERFACE_LAYER):
                continue
            keys |= members(bc, seen + (c.qualified,))
        memo[c.qualified] = keys
        return keys

    def total(c):
        return len(members(c))

    return {q: (total(c), c) for q, c in by_qualified.items() if not c.enum}


def parameter_names(decl):
    """The names of a function declaration's parameters, in order (None for
    an unnamed one)."""
    paren = outer_paren(decl)
    if paren < 0:
        return None
    names = []
    for part in top_level_split(decl[paren + 1:match_close(decl, paren) - 1], ','):
        part = re.split(r'=', part, 1)[0].strip()
        if not part or part == 'void':
            continue
        while re.search(r'<[^<>]*>', part):
            part = re.sub(r'<[^<>]*>', ' ', part)
        words = IDENT.findall(part)
        names.append(words[-1] if len(words) > 1 else None)
    return names


CALL_ON = re.compile(r'(?:return\s+)?(\w+)\s*(\.|->|::)\s*(\w+)\s*\((.*)\)\s*;', re.S)
LOADED = r'(?:\s*\.\s*load\s*\([\w:\s]*\))?'
READ_OF = re.compile(r'return\s+(\w+)\s*(?:\.|->)\s*(\w+)' + LOADED + r'(?:\s*(?:[!=]=|[<>]=?)\s*\w+)?\s*;')
SET_OF = re.compile(r'(\w+)\s*(?:\.|->)\s*(\w+)\s*(?:=\s*(\w+)|\.\s*store\s*\(\s*(\w+)[\w:,\s]*\))\s*;')


def forwarded(info, decl, body, name):
    """What a one-statement body reaches when it only passes the call on to
    the like-named function of an object or class (or reads or sets a member
    of an object): (object or class, what, whether a class), or None."""
    if name in info.overrides or name.startswith('~'):
        return None
    paren = outer_paren(decl)
    if paren < 0 or re.search(r'\b(?:override|final)\b', decl[match_close(decl, paren):]):
        return None
    statement = ' '.join(body.split())
    params = parameter_names(decl)
    m = CALL_ON.fullmatch(statement)
    if m and m.group(3) == name:
        args = [a.strip() for a in top_level_split(m.group(4), ',')] if m.group(4).strip() else []
        if args == params:
            return m.group(1), f'{m.group(3)}()', m.group(2) == '::'
        return None
    m = READ_OF.fullmatch(statement)
    if m and not params:
        return m.group(1), m.group(2), False
    # Only setting members of one object from the parameters, one each.
    sets = [SET_OF.fullmatch(s.strip() + ';') for s in top_level_split(statement, ';')[:-1]]
    if sets and all(sets) and len({m.group(1) for m in sets}) == 1 and \
            params == [m.group(3) or m.group(4) for m in sets]:
        return sets[0].group(1), ', '.join(m.group(2) for m in sets), False
    return None


def part_forwarders(classes, definitions):
    """Every forwarder of a part to the object that holds it: (file, text)."""
    _, find = class_finder(classes)

    functions = []
    for c in classes:
        for decl, body in c.bodies:
            paren = outer_paren(decl)
            words = IDENT.findall(decl[:paren]) if paren > 0 else []
            if words:
                functions.append((c, decl, body, words[-1], c.where))
    for written, namespace, decl, body, where in definitions:
        c = find(written, namespace)
        m = OUTSIDE.search(decl)
        if c and m:
            functions.append((c, decl, body, m.group(2), where))
    found = []
    for c, decl, body, name, where in functions:
        reach = forwarded(c, decl, body, name)
        if not reach:
            continue
        target, what, is_class = reach
        if is_class:
            owner, via = find(target, c.namespace), f'{target}::{what}'
        elif target in c.handles:
            owner, via = find(c.handles[target], c.namespace), f'{target}.{what}'
        else:
            continue
        if not owner or owner is c or c.name.split('::')[-1] not in owner.held:
            continue
        found.append((where, f'{c.qualified}::{name} only passes on to {via} of {owner.qualified}, which holds it: '
                             f'a part forwarding to its owner (move the state and code into the part)'))
    return sorted(set(found))


def read_exceptions(path):
    listed = {}
    if not os.path.exists(path):
        return listed
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            name, _, reason = line.partition(' ')
            listed[name] = (reason.strip(), number)
    return listed


def main():
    parser = argparse.ArgumentParser(description='Holds every class to at most 60 public members.')
    parser.add_argument('root', nargs='?', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    parser.add_argument('--exceptions', help='the list of classes allowed over the limit '
                        '(default: scripts/class_size_exceptions.txt under the root)')
    parser.add_argument('--limit', type=int, default=LIMIT)
    parser.add_argument('--report', action='store_true', help='print every class over 40 with its count')
    parser.add_argument('--show', metavar='CLASS', help="print the declarations counted for a class's own members")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    exceptions = args.exceptions or os.path.join(root, 'scripts', 'class_size_exceptions.txt')
    definitions = []
    classes = read_classes(root, definitions)
    counts = totals(classes)
    forwarders = part_forwarders(classes, definitions)
    listed = read_exceptions(exceptions)
    if args.show:
        for q, (n, c) in counts.items():
            if q == args.show or q.endswith('::' + args.show):
                print(f'{q}: {n} public members, {c.own} of its own, bases {c.bases}')
                for k, d in c.members:
                    print(f'  {k} {d}')
        return 0
    if args.report:
        for q, (n, c) in sorted(counts.items(), key=lambda kv: (-kv[1][0], kv[0])):
            if n > 40:
                print(f'{n:4d} {q} ({c.where}, {c.own} of its own)')
    bad = 0
    for q, (n, c) in sorted(counts.items()):
        if n > args.limit and q not in listed:
            print(f'{c.where}: class {q} has {n} public members, more than {args.limit}')
            bad += 1
    for q, (reason, number) in sorted(listed.items()):
        if q not in counts:
            print(f'{os.path.relpath(exceptions, root)}:{number}: {q} is listed but no class has that name')
            bad += 1
        elif counts[q][0] <= args.limit:
            print(f'{os.path.relpath(exceptions, root)}:{number}: {q} has {counts[q][0]} public members now, '
                  f'no more than {args.limit}: take it off the list')
            bad += 1
    for where, text in forwarders:
        print(f'{where}: {text}')
    if bad or forwarders:
        if bad:
            print(f'{bad} class(es) break the class-size rule')
        if forwarders:
            print(f'{len(forwarders)} forwarder(s) of a part to its owner')
        return 1
    over = sum(1 for n, _ in counts.values() if n > args.limit)
    print(f'class size: {len(counts)} classes checked, {over} over {args.limit} (all listed)')
    return 0


if __name__ == '__main__':
    sys.exit(main())
