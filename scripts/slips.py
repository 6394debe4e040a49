#!/usr/bin/env python3
"""Plants realistic slips into the C++ sources, one at a time, and reports
those the tests do not notice.

A slip is a small change a developer could make by mistake: a comparison off
by one (< and <=), == and != swapped, a condition negated or a ! lost, && and
|| swapped, a statement or a case label dropped, an integer constant one
higher or lower, true and false swapped, a status or enumerator swapped for
its neighbour. Each slip is planted alone into a source file, the build is
brought up to date, and the suite runs: the native one, or the 64-bit
Windows one under wine for code only the Windows build compiles. The file is
then put back byte for byte. A slip the suite passes with is a survivor.

Where: the lines of src/ a change added or changed (--since REV, by default
the merge base with main), or whole files and folders of src/ given on the
command line (both: the changed lines within them). Tests are never touched.

  scripts/slips.py --count 20                  lines changed since main
  scripts/slips.py src/designation --minutes 10
  scripts/slips.py --only ID                   plant one slip again, show it

A developer's tool: slow (one build and one suite run per slip) and not a
CI stage. It counts slips, not tests.
"""

import argparse
import hashlib
import itertools
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SOURCE_SUFFIXES = ('.cpp', '.cc', '.h', '.hpp')
KINDS = ('cmp', 'neg', 'logic', 'drop', 'const', 'enum')

# Neighbours among values declared outside this tree, in their order.
EXTERNAL_ENUMS = [
    ['LIBUSB_SUCCESS', 'LIBUSB_ERROR_IO', 'LIBUSB_ERROR_INVALID_PARAM', 'LIBUSB_ERROR_ACCESS',
     'LIBUSB_ERROR_NO_DEVICE', 'LIBUSB_ERROR_NOT_FOUND', 'LIBUSB_ERROR_BUSY',
     'LIBUSB_ERROR_TIMEOUT', 'LIBUSB_ERROR_OVERFLOW', 'LIBUSB_ERROR_PIPE',
     'LIBUSB_ERROR_INTERRUPTED', 'LIBUSB_ERROR_NO_MEM', 'LIBUSB_ERROR_NOT_SUPPORTED',
     'LIBUSB_ERROR_OTHER'],
    ['LIBUSB_TRANSFER_COMPLETED', 'LIBUSB_TRANSFER_ERROR', 'LIBUSB_TRANSFER_TIMED_OUT',
     'LIBUSB_TRANSFER_CANCELLED', 'LIBUSB_TRANSFER_STALL', 'LIBUSB_TRANSFER_NO_DEVICE',
     'LIBUSB_TRANSFER_OVERFLOW'],
    ['LIBUSB_ENDPOINT_IN', 'LIBUSB_ENDPOINT_OUT'],
    ['Qt::CaseSensitive', 'Qt::CaseInsensitive'],
]

# Preprocessor macros as each build sees them; others are taken as unknown.
PLATFORM_MACROS = {
    'native': {'__linux__', '__unix__', '__GNUC__', '__x86_64__', 'Q_OS_UNIX', 'Q_OS_LINUX',
               'USBE_HAVE_LIBFTDI'},
    'windows': {'_WIN32', '_WIN64', '__MINGW32__', '__MINGW64__', '__GNUC__', '__x86_64__',
                'Q_OS_WIN'},
}
KNOWN_MACROS = set().union(*PLATFORM_MACROS.values()) | {
    '__APPLE__', 'Q_OS_MACOS', '_MSC_VER', '__i386__', '_M_IX86'}


# --- C++ tokens ---------------------------------------------------------------

@dataclass
class Token:
    kind: str   # id, num, str, op
    text: str
    start: int  # column in the line


_OPERATORS = sorted(
    '>>= <<= <=> ->* ... :: -> ++ -- << >> <= >= == != && || += -= *= /= %= &= |= ^= .* '
    '{ } [ ] ( ) ; : , . ? ~ ! + - * / % ^ & | = < > #'.split(), key=len, reverse=True)
_NUMBER = re.compile(r"(0[xX][0-9a-fA-F']+|0[bB][01']+|\d[\d']*)(\.\d*)?([eE][+-]?\d+)?"
                     r"([uUlLfF]*)")
_IDENT = re.compile(r'[A-Za-z_]\w*')
_LITERAL_PREFIXES = {'u8', 'u', 'U', 'L', 'R', 'u8R', 'uR', 'UR', 'LR'}


def tokenize(line, in_comment):
    """The code tokens of one line; comments are left out. in_comment: the
    line starts inside a block comment. Returns (tokens, in_comment)."""
    tokens = []
    i, n = 0, len(line)
    while i < n:
        if in_comment:
            end = line.find('*/', i)
            if end < 0:
                return tokens, True
            i, in_comment = end + 2, False
            continue
        c = line[i]
        if c.isspace():
            i += 1
        elif line.startswith('//', i):
            break
        elif line.startswith('/*', i):
            in_comment, i = True, i + 2
        elif c in '"\'':
            j = i + 1
            while j < n and line[j] != c:
                j += 2 if line[j] == '\\' else 1
            tokens.append(Token('str', line[i:j + 1], i))
            i = j + 1
        elif c.isdigit() or (c == '.' and i + 1 < n and line[i + 1].isdigit()):
            m = _NUMBER.match(line, i) if c.isdigit() else None
            if m is None:
                m = re.compile(r'\.\d+([eE][+-]?\d+)?[fFlL]?').match(line, i)
                tokens.append(Token('float', m.group(0), i))
            else:
                kind = 'float' if (m.group(2) or m.group(3) or 'f' in m.group(4).lower()) \
                    and not m.group(1).lower().startswith('0x') else 'num'
                tokens.append(Token(kind, m.group(0), i))
            i = m.end()
        elif c.isalpha() or c == '_':
            m = _IDENT.match(line, i)
            word = m.group(0)
            if word in _LITERAL_PREFIXES and m.end() < n and line[m.end()] in '"\'':
                j = m.end() + 1
                quote = line[m.end()]
                if word.endswith('R') and quote == '"':
                    delim = line[j:line.find('(', j)]
                    end = line.find(')' + delim + '"', j)
                    j = n if end < 0 else end + len(delim) + 1
                else:
                    while j < n and line[j] != quote:
                        j += 2 if line[j] == '\\' else 1
                tokens.append(Token('str', line[i:j + 1], i))
                i = j + 1
            else:
                tokens.append(Token('id', word, i))
                i = m.end()
        else:
            for op in _OPERATORS:
                if line.startswith(op, i):
                    tokens.append(Token('op', op, i))
                    i += len(op)
                    break
            else:
                tokens.append(Token('op', c, i))
                i += 1
    return tokens, in_comment


# --- Which build compiles a line ------------------------------------------------

def _eval_condition(expr, platform):
    """#if expression for a platform: True, False, or None where it depends
    on a macro not known here."""
    defined = PLATFORM_MACROS[platform]
    tokens, _ = tokenize(expr, False)
    out, unknowns, i = [], [], 0
    while i < len(tokens):
        t = tokens[i]
        if t.text == 'defined':
            j = i + 1
            name = tokens[j + 1].text if tokens[j].text == '(' else tokens[j].text
            i = j + 3 if tokens[j].text == '(' else j + 1
        elif t.kind == 'id':
            name, i = t.text, i + 1
        else:
            out.append({'&&': ' and ', '||': ' or ', '!': ' not '}.get(t.text, t.text))
            i += 1
            continue
        if name in KNOWN_MACROS:
            out.append('1' if name in defined else '0')
        else:
            out.append(f'u{len(unknowns)}')
            unknowns.append(name)
    code = ' '.join(out)
    results = set()
    try:
        for values in itertools.product((0, 1), repeat=min(len(unknowns), 8)):
            results.add(bool(eval(code, {}, {f'u{k}': v for k, v in enumerate(values)})))
    except Exception:
        return None
    return results.pop() if len(results) == 1 else None


def live_lines(lines, platform):
    """For each line: False where the preprocessor leaves it out for the
    platform, else True (also where that is not known)."""
    stack = []  # [value of this branch, whether an earlier one was taken]
    live = []
    continued = False
    for line in lines:
        text = line.strip()
        directive = re.match(r'#\s*(\w+)\s*(.*)', text) if not continued else None
        continued = text.endswith('\\')
        if directive:
            word, rest = directive.groups()
            rest = re.sub(r'//.*|/\*.*?\*/', '', rest).strip()
            if word in ('if', 'ifdef', 'ifndef'):
                cond = rest if word == 'if' else f'defined({rest})'
                value = _eval_condition(cond, platform)
                if word == 'ifndef':
                    value = None if value is None else not value
                stack.append([value, value])
            elif word == 'elif' and stack:
                taken = stack[-1][1]
                value = False if taken else _eval_condition(rest, platform)
                if taken is None and value is not False:
                    value = None
                stack[-1] = [value, _or3(taken, value)]
            elif word == 'else' and stack:
                taken = stack[-1][1]
                value = None if taken is None else not taken
                stack[-1] = [value, True]
            elif word == 'endif' and stack:
                stack.pop()
        live.append(all(frame[0] is not False for frame in stack))
    return live


def _or3(a, b):
    if a or b:
        return True
    return None if a is None or b is None else False


def compiled_files(build_dir):
    """Every file under the tree a configured and built build folder compiles,
    headers included (from ninja's record of each object's dependencies)."""
    files = set()
    commands = build_dir / 'compile_commands.json'
    if commands.exists():
        for entry in json.loads(commands.read_text()):
            files.add(os.path.realpath(os.path.join(entry['directory'], entry['file'])))
    deps = subprocess.run(['ninja', '-C', str(build_dir), '-t', 'deps'], capture_output=True,
                          text=True).stdout
    for line in deps.splitlines():
        if line.startswith('    '):
            files.add(os.path.realpath(os.path.join(build_dir, line.strip())))
    return files


# --- Slips ----------------------------------------------------------------------

@dataclass
class Slip:
    path: str        # relative to the top of the tree
    line: int        # 1-based
    kind: str
    number: int      # among the slips of this kind on this line, from 1
    col: int
    before: str      # the text replaced ...
    after: str       # ... and its replacement
    text: str        # the whole line, without its line end

    @property
    def new_text(self):
        return self.text[:self.col] + self.after + self.text[self.col + len(self.before):]

    @property
    def digest(self):
        h = hashlib.sha1(f'{self.text.strip()}\0{self.new_text.strip()}'.encode())
        return h.hexdigest()[:4]

    @property
    def id(self):
        return f'{self.path}:{self.line}:{self.kind}{self.number}-{self.digest}'

    def describe(self, width=100):
        a, b = self.text.strip(), self.new_text.strip()
        if len(a) + len(b) > width:
            a, b = _window(self.before, self.after, self.text, self.col)
        return f'{a}  →  {b}'


def _window(before, after, text, col, margin=24):
    lo, hi = max(0, col - margin), min(len(text), col + len(before) + margin)
    head = ('…' if lo > 0 else '') + text[lo:col].lstrip()
    tail = text[col + len(before):hi] + ('…' if hi < len(text) else '')
    return head + before + tail, head + after + tail


_STATEMENT_KEYWORDS = {'return', 'break', 'continue', 'if', 'for', 'while', 'throw', 'delete',
                       'goto', 'this'}
_NOT_STATEMENTS = {'using', 'typedef', 'namespace', 'struct', 'class', 'union', 'enum',
                   'template', 'static_assert', 'friend', 'public', 'private', 'protected',
                   'else', 'do', 'switch', 'try', 'catch', 'explicit', 'virtual', 'operator',
                   'static', 'const', 'constexpr', 'auto', 'inline', 'extern', 'unsigned',
                   'signed', 'int', 'bool', 'char', 'void', 'long', 'short', 'double', 'float',
                   'volatile', 'mutable', 'typename', 'thread_local'}


def _matching(tokens, i, opening, closing):
    depth = 0
    for j in range(i, len(tokens)):
        if tokens[j].text == opening:
            depth += 1
        elif tokens[j].text == closing:
            depth -= 1
            if depth == 0:
                return j
    return None


_CASTS = {'static_cast', 'reinterpret_cast', 'const_cast', 'dynamic_cast'}


def _template_brackets(tokens):
    """Indices of < and > that are template brackets, not comparisons."""
    brackets = set()
    allowed = {'::', ',', '*', '&', '<', '>'}
    for i, t in enumerate(tokens):
        if t.text != '<' or i in brackets:
            continue
        prev = tokens[i - 1] if i else None
        if prev is not None and prev.text in ('template', 'operator'):
            brackets.add(i)
            continue
        if prev is not None and prev.text in _CASTS:
            # static_cast<void (*)()>: anything between, up to the > that closes it.
            depth, parens = 0, 0
            for j in range(i, len(tokens)):
                u = tokens[j].text
                parens += {'(': 1, ')': -1}.get(u, 0)
                if parens == 0 and u in ('<', '>', '>>'):
                    depth += {'<': 1, '>': -1, '>>': -2}[u]
                    brackets.add(j)
                    if depth <= 0:
                        break
            continue
        if prev is None or prev.kind != 'id':
            continue
        depth, inner = 0, []
        for j in range(i, len(tokens)):
            u = tokens[j]
            if u.kind not in ('id', 'num') and u.text not in allowed | {'>>'}:
                break
            if u.text == '<':
                depth += 1
                inner.append(j)
            elif u.text in ('>', '>>'):
                depth -= 1 if u.text == '>' else 2
                inner.append(j)
                if depth <= 0:
                    brackets.update(inner)
                    break
    return brackets


def _is_declaration(tokens):
    """The statement starts with a type and a name: `Type name ...`."""
    i = 0
    if tokens and tokens[0].text == '::':
        i = 1
    while i + 1 < len(tokens) and tokens[i].kind == 'id' and tokens[i + 1].text == '::':
        i += 2
    if i >= len(tokens) or tokens[i].kind != 'id':
        return False
    i += 1
    if i < len(tokens) and tokens[i].text == '<':
        depth = 0
        while i < len(tokens):
            depth += {'<': 1, '>': -1, '>>': -2}.get(tokens[i].text, 0)
            i += 1
            if depth <= 0:
                break
    while i < len(tokens) and tokens[i].text in ('*', '&', '&&', 'const'):
        i += 1
    return i < len(tokens) and tokens[i].kind == 'id'


def _number_variants(text):
    m = re.fullmatch(r"(0[xX])?([0-9a-fA-F']+)([uUlL]*)", text)
    if not m:
        return []
    prefix, digits, suffix = m.groups()
    digits = digits.replace("'", '')
    if prefix:
        value = int(digits, 16)
        upper = any(c in 'ABCDEF' for c in digits)
        fmt = lambda v: prefix + (f'{v:0{len(digits)}X}' if upper else f'{v:0{len(digits)}x}')
    elif digits.startswith('0') and len(digits) > 1:
        return []  # octal
    else:
        value = int(digits)
        fmt = str
    out = [fmt(value + 1) + suffix]
    if value > 0:
        out.append(fmt(value - 1) + suffix)
    elif not prefix and not suffix:
        out.append('-1')
    return out


class EnumTable:
    """Enumerators and their neighbours: those declared in the tree, and the
    external ones above."""

    def __init__(self):
        self.scoped = {}    # enum name -> [members] (enum class)
        self.plain = {}     # member -> neighbours (unscoped enums and external)

    def add(self, name, scoped, members):
        if scoped:
            self.scoped[name] = members
            return
        for i, m in enumerate(members):
            neighbours = [members[k] for k in (i - 1, i + 1) if 0 <= k < len(members)]
            if m in self.plain:
                self.plain[m] = []  # declared twice: which one a use means is unknown
            else:
                self.plain[m] = neighbours

    def neighbours(self, qualifier, member):
        if qualifier in self.scoped and member in self.scoped[qualifier]:
            members = self.scoped[qualifier]
            i = members.index(member)
            return [members[k] for k in (i - 1, i + 1) if 0 <= k < len(members)]
        return self.plain.get(member, [])


def collect_enums(files, root=ROOT):
    table = EnumTable()
    for group in EXTERNAL_ENUMS:
        table.add(None, False, group)
    for path in files:
        tokens = []
        in_comment = False
        for line in (root / path).read_text(errors='replace').splitlines():
            if line.lstrip().startswith('#'):
                continue
            toks, in_comment = tokenize(line, in_comment)
            tokens += toks
        for i, t in enumerate(tokens):
            if t.text != 'enum':
                continue
            j = i + 1
            scoped = j < len(tokens) and tokens[j].text in ('class', 'struct')
            j += scoped
            name = tokens[j].text if j < len(tokens) and tokens[j].kind == 'id' else None
            while j < len(tokens) and tokens[j].text not in ('{', ';'):
                j += 1
            if j >= len(tokens) or tokens[j].text != '{':
                continue
            end = _matching(tokens, j, '{', '}')
            members = [tokens[k].text for k in range(j + 1, end or len(tokens))
                       if tokens[k].kind == 'id' and tokens[k - 1].text in ('{', ',')]
            if len(members) > 1:
                table.add(name, scoped, members)
    return table


class _Scopes:
    """What each open brace opened: a namespace, a type, an enum, an
    initializer list, or a block of code."""

    def __init__(self):
        self.stack = []
        self.pending = []  # tokens since the last ; { or }

    def in_code(self):
        return bool(self.stack) and self.stack[-1] == 'code'

    def in_enum(self):
        return bool(self.stack) and self.stack[-1] == 'enum'

    def feed(self, tokens):
        for t in tokens:
            if t.text == '{':
                words = {u.text for u in self.pending}
                last = self.pending[-1].text if self.pending else ''
                if 'enum' in words:
                    kind = 'enum'
                elif 'namespace' in words or ('extern' in words and any(
                        u.kind == 'str' for u in self.pending)):
                    kind = 'namespace'
                elif words & {'class', 'struct', 'union'} and '(' not in words:
                    kind = 'type'
                elif last in ('else', 'do', 'try', ')', ']', 'const', 'override', 'noexcept',
                              'mutable'):
                    kind = 'code'
                elif last in ('=', ',', '(', '{', 'return', '[') or (
                        self.stack and self.stack[-1] == 'init'):
                    kind = 'init'
                elif self.pending and self.pending[-1].kind == 'id' and '(' not in words:
                    kind = 'init'  # Type name{...}
                else:
                    kind = 'code'
                self.stack.append(kind)
                self.pending = []
            elif t.text == '}':
                if self.stack:
                    self.stack.pop()
                self.pending = []
            elif t.text == ';':
                self.pending = []
            else:
                self.pending.append(t)


def slips_in_file(path, enums, lines=None, root=ROOT):
    """Every slip this sampler plants in the file (or in the given line
    numbers of it), in the order of the file."""
    text = (root / path).read_text(errors='replace')
    file_lines = text.splitlines()
    result = []
    in_comment = False
    scopes = _Scopes()
    previous_end = ';'   # how the previous line of code ended
    continued = False
    for number, line in enumerate(file_lines, 1):
        stripped = line.strip()
        if continued or stripped.startswith('#'):
            continued = stripped.endswith('\\')
            continue
        tokens, in_comment_after = tokenize(line, in_comment)
        starts_inside_comment = in_comment
        in_comment = in_comment_after
        in_code, in_enum = scopes.in_code(), scopes.in_enum()
        starts_statement = previous_end in (';', '{', '}', ':', ')', 'else') \
            and not starts_inside_comment
        scopes.feed(tokens)
        if tokens:
            previous_end = tokens[-1].text
        if lines is not None and number not in lines:
            continue
        if not tokens or any(t.text in ('static_assert', 'template') for t in tokens):
            continue
        found = _line_slips(tokens, in_code, in_enum, starts_statement, enums)
        counts = {}
        for kind, col, before, after in found:
            counts[kind] = counts.get(kind, 0) + 1
            result.append(Slip(path, number, kind, counts[kind], col, before, after, line))
    return result


def _line_slips(tokens, in_code, in_enum, starts_statement, enums):
    found = []
    templates = _template_brackets(tokens)
    texts = [t.text for t in tokens]
    for i, t in enumerate(tokens):
        prev = texts[i - 1] if i else ''
        # Comparisons off by one, equality flipped.
        swap = {'<': '<=', '<=': '<', '>': '>=', '>=': '>', '==': '!=', '!=': '=='}
        if t.kind == 'op' and t.text in swap and i not in templates and prev != 'operator' \
                and i > 0:
            found.append(('cmp', t.start, t.text, swap[t.text]))
        # && and || swapped.
        if t.text in ('&&', '||') and in_code and i > 0 and (
                tokens[i - 1].kind in ('id', 'num') or prev in (')', ']')):
            found.append(('logic', t.start, t.text, '||' if t.text == '&&' else '&&'))
        # A ! lost.
        if t.text == '!' and in_code and prev != 'operator':
            found.append(('neg', t.start, '!', ''))
        # if (c) and while (c) negated.
        if t.text in ('if', 'while') and in_code and i + 1 < len(tokens) and texts[i + 1] == '(':
            close = _matching(tokens, i + 1, '(', ')')
            inner = texts[i + 2:close] if close is not None else []
            # `if (!x)` negated is `if (x)`, the lost ! below.
            lone_not = inner[:1] == ['!'] and not {'&&', '||', '?'} & set(inner)
            if close is not None and ';' not in inner and not lone_not:
                line_start = tokens[i + 1].start
                line_end = tokens[close].start + 1
                found.append(('neg', line_start, None, (line_start, line_end)))
        # Integer constants one higher or lower; true and false swapped.
        if t.kind == 'num' and not in_enum_value_zero(texts, i):
            for variant in _number_variants(t.text):
                found.append(('const', t.start, t.text, variant))
        if t.text in ('true', 'false') and t.kind == 'id':
            found.append(('const', t.start, t.text, 'false' if t.text == 'true' else 'true'))
        # An enumerator or status swapped for its neighbour.
        if t.kind == 'id' and not in_enum and texts[i + 1:i + 2] != ['::']:
            qualifier = texts[i - 2] if prev == '::' and i >= 2 else None
            full = f'{qualifier}::{t.text}'
            if qualifier and full in enums.plain:  # Qt::CaseSensitive
                for other in enums.plain[full]:
                    found.append(('enum', tokens[i - 2].start, full, other))
            else:
                for other in enums.neighbours(qualifier, t.text):
                    found.append(('enum', t.start, t.text, other))
    # Whole statements dropped.
    if in_code and starts_statement and _droppable(tokens):
        line_start = tokens[0].start
        found.append(('drop', line_start, None, None))
    return found


def in_enum_value_zero(texts, i):
    """`= 0` of a pure virtual function: not a constant."""
    return texts[i] == '0' and i >= 2 and texts[i - 1] == '=' and \
        texts[i - 2] in (')', 'const', 'override', 'noexcept')


def _droppable(tokens):
    texts = [t.text for t in tokens]
    first = tokens[0]
    if texts[0] == 'case' and texts[-1] == ':':
        return True
    if texts[-1] != ';':
        return False
    depth = 0
    for t in texts:
        depth += {'(': 1, ')': -1, '[': 1, ']': -1, '{': 1, '}': -1}.get(t, 0)
        if depth < 0:
            return False
    if depth != 0:
        return False
    if first.text in ('if', 'for', 'while'):
        return True  # a check or loop with its statement on the same line
    if first.text == 'return':
        return texts == ['return', ';']  # a plain return would leave the function without one
    if first.text in _STATEMENT_KEYWORDS:
        return True
    if first.text in _NOT_STATEMENTS or first.text.startswith('Q_'):
        return False
    if first.kind == 'id' or first.text in ('*', '++', '--', '(', '::'):
        return not _is_declaration(tokens)
    return False


def materialize(slips):
    """Fill in the text of the slips that are computed from the line
    (negations and dropped statements)."""
    out = []
    for s in slips:
        if s.kind == 'neg' and s.before is None:
            a, b = s.after
            cond = s.text[a + 1:b - 1]
            s.before, s.after = s.text[a:b], f'(!({cond}))'
        elif s.kind == 'drop':
            s.before, s.after = s.text[s.col:].rstrip(), ';'
        out.append(s)
    return out


def all_slips(path, enums, lines=None, root=ROOT):
    return materialize(slips_in_file(path, enums, lines, root))


def sample_order(slips, seed):
    """The order in which slips are tried: each kind in turn, at random
    within it, so that long tables of constants do not crowd out the rest."""
    rng = random.Random(seed)
    pools = {}
    for s in slips:
        pools.setdefault(s.kind, []).append(s)
    for pool in pools.values():
        rng.shuffle(pool)
    order = []
    kinds = sorted(pools)
    while kinds:
        kind = rng.choice(kinds)
        order.append(pools[kind].pop())
        if not pools[kind]:
            kinds.remove(kind)
    return order


# --- Planting and putting back ---------------------------------------------------

class Interrupted(Exception):
    pass


def _on_signal(signum, frame):
    raise Interrupted(signal.Signals(signum).name)


class Planted:
    """One slip in its file for the time of a with-block; the file is put
    back byte for byte however the block ends. A copy is kept under the
    build folder meanwhile, so a killed run can be put right (see
    restore_leftovers)."""

    def __init__(self, slip, backup_dir, root=ROOT):
        self.slip = slip
        self.file = root / slip.path
        self.backup = backup_dir / slip.path

    def __enter__(self):
        self.original = self.file.read_bytes()
        lines = self.original.splitlines(keepends=True)
        raw = lines[self.slip.line - 1] if self.slip.line <= len(lines) else b''
        body = raw.rstrip(b'\r\n')
        if body.decode(errors='replace') != self.slip.text:
            raise RuntimeError(f'{self.slip.path}:{self.slip.line} is no longer the line sampled')
        lines[self.slip.line - 1] = self.slip.new_text.encode() + raw[len(body):]
        self.backup.parent.mkdir(parents=True, exist_ok=True)
        self.backup.write_bytes(self.original)
        try:
            _write_whole(self.file, b''.join(lines))
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        _write_whole(self.file, self.original)
        if self.file.read_bytes() != self.original:
            raise RuntimeError(f'{self.slip.path} could not be put back; its copy is {self.backup}')
        self.backup.unlink()
        return False


def _write_whole(path, data):
    """Writes the file with Ctrl-C and SIGTERM held back until it is whole."""
    held = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}
    signal.pthread_sigmask(signal.SIG_BLOCK, held)
    try:
        path.write_bytes(data)
    finally:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, held)


def restore_leftovers(backup_dir):
    """Puts back a file a killed run left with a slip in it, where its copy
    is the committed file."""
    if not backup_dir.exists():
        return
    for copy in sorted(p for p in backup_dir.rglob('*') if p.is_file()):
        rel = copy.relative_to(backup_dir).as_posix()
        committed = subprocess.run(['git', 'show', f'HEAD:{rel}'], cwd=ROOT,
                                   capture_output=True).stdout
        target = ROOT / rel
        if target.read_bytes() == copy.read_bytes():
            copy.unlink()
        elif copy.read_bytes() == committed:
            target.write_bytes(committed)
            copy.unlink()
            print(f'slips: {rel} still held a slip from a stopped run; put back')
        else:
            sys.exit(f'slips: {rel} differs from its copy {copy} left by a stopped run, and the '
                     'copy is not the committed file: look at both and remove the copy')


# --- Building and testing --------------------------------------------------------

class Runner:
    """Builds a preset's folder and runs its tests, with one process group
    per command so that a hung suite or Ctrl-C ends all of it."""

    def __init__(self, jobs, verbose):
        self.jobs = jobs
        self.verbose = verbose
        self.child = None

    def run(self, cmd, env=None, timeout=None):
        if self.verbose:
            print('  $', ' '.join(cmd), flush=True)
        self.child = subprocess.Popen(cmd, cwd=ROOT, env=env, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True, errors='replace',
                                      start_new_session=True)
        try:
            out, _ = self.child.communicate(timeout=timeout)
            return self.child.returncode, out
        except subprocess.TimeoutExpired:
            self.stop()
            return None, ''
        finally:
            self.stop()

    def stop(self):
        child, self.child = self.child, None
        if child is not None and child.poll() is None:
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            child.wait()


class Suite:
    """One preset: its build folder, its build and its tests."""

    def __init__(self, name, preset, build_dir, runner, env=None):
        self.name, self.preset, self.build_dir = name, preset, build_dir
        self.runner = runner
        self.env = env
        self.baseline = None

    def configure(self):
        if (self.build_dir / 'build.ninja').exists():
            return
        code, out = self.runner.run(['cmake', '--preset', self.preset])
        if code != 0:
            sys.exit(f'slips: cmake --preset {self.preset} failed:\n{out[-3000:]}')

    def build(self):
        code, out = self.runner.run(['cmake', '--build', '--preset', self.preset,
                                     f'-j{self.runner.jobs}'])
        return code == 0, out

    def test(self):
        """(passed, failed test names, output); passed None: timed out."""
        limit = None if self.baseline is None else max(120, 3 * self.baseline)
        code, out = self.runner.run(['ctest', '--preset', self.preset, f'-j{self.runner.jobs}',
                                     '--stop-on-failure'], env=self.env, timeout=limit)
        failed = re.findall(r'^\s*\d+ - (\S+) \(', out.split('tests FAILED:')[-1], re.M) \
            if 'tests FAILED:' in out else []
        return (None if code is None else code == 0), failed, out


WINE_SESSION = r'''
set -euo pipefail
dir=$(mktemp -d)
ka1= ka2=
export WINEDEBUG=-all,err+module
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
. scripts/lib/wine-session.sh
finish() {
  [ -z "$ka1" ] || kill "$ka1" 2>/dev/null || true
  [ -z "$ka2" ] || kill "$ka2" 2>/dev/null || true
  wine_session_stop
  rm -rf "$dir"
}
trap finish EXIT
wine_session_start "$dir" "$dir/wine.log" win64 >&2
# One wine process kept alive, as the Windows stage keeps it: otherwise each
# test waits for wine's desktop process to start again.
mkfifo "$dir/keep-alive"
wine cmd /c pause <"$dir/keep-alive" >>"$dir/wine.log" 2>&1 &
ka1=$!
sleep 86400 >"$dir/keep-alive" &
ka2=$!
wine build-win/tests/ui/win32/win32_probe.exe close >>"$dir/wine.log" 2>&1 || true
env -0 >"$dir/env"
echo "$dir/env"
read -r _ || true
'''


class WineSession:
    """A 64-bit wine session as the Windows stage starts it, held open by a
    shell that ends it when its input closes."""

    def __enter__(self):
        # Its own session: Ctrl-C reaches the sampler, which then closes it.
        self.shell = subprocess.Popen(['bash', '-c', WINE_SESSION], cwd=ROOT,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                      start_new_session=True)
        env_file = self.shell.stdout.readline().strip()
        if not env_file:
            self.__exit__()
            sys.exit('slips: the wine session did not start')
        env = {}
        for item in Path(env_file).read_bytes().split(b'\0'):
            if b'=' in item:
                k, v = item.decode(errors='replace').split('=', 1)
                env[k] = v
        self.env = env
        return self

    def __exit__(self, *exc):
        try:
            self.shell.stdin.close()
        except OSError:
            pass
        try:
            self.shell.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.shell.kill()
            self.shell.wait()
        return False


# --- Where to plant -----------------------------------------------------------------

def git(*args):
    return subprocess.run(['git', *args], cwd=ROOT, capture_output=True, text=True, check=True)


def tracked_sources(paths):
    files = git('ls-files', '--', *paths).stdout.split()
    return [f for f in files if f.startswith('src/') and f.endswith(SOURCE_SUFFIXES)]


def changed_lines(rev, files):
    """Line numbers each file has added or changed since rev."""
    diff = git('diff', '-U0', '--no-color', '--no-ext-diff', rev, '--', *files).stdout
    changed, current = {}, None
    for line in diff.splitlines():
        if line.startswith('+++ '):
            current = line[6:] if line.startswith('+++ b/') else None
        elif line.startswith('@@') and current:
            m = re.search(r'\+(\d+)(?:,(\d+))?', line)
            start, count = int(m.group(1)), int(m.group(2) or 1)
            changed.setdefault(current, set()).update(range(start, start + count))
    return changed


# --- The run ---------------------------------------------------------------------------

def parse_args(argv):
    p = argparse.ArgumentParser(
        description='Plant slips one at a time into src/ and report those no test catches.')
    p.add_argument('paths', nargs='*', help='files or folders of src/ (default: the lines '
                   'changed since --since)')
    p.add_argument('--since', metavar='REV', help='only lines added or changed since REV '
                   '(default without paths: the merge base with main)')
    p.add_argument('--count', type=int, help='plant at most N slips')
    p.add_argument('--minutes', type=float, help='start no slip after M minutes')
    p.add_argument('--seed', type=int, help='the sample order (default: a new one, printed)')
    p.add_argument('--only', action='append', metavar='ID',
                   help='plant this slip (as printed), show its diff and the test output')
    p.add_argument('--list', action='store_true', help='print the slips in sample order, '
                   'plant none')
    p.add_argument('--jobs', type=int, default=3, help='build and test jobs (default 3)')
    p.add_argument('-v', '--verbose', action='store_true', help='show the commands run')
    args = p.parse_args(argv)
    if args.count is None and args.minutes is None and not args.only and not args.list:
        args.count = 20
    return args


def find_by_id(slip_id, enums):
    m = re.fullmatch(r'(.+):(\d+):([a-z]+)(\d+)-([0-9a-f]{4})', slip_id)
    if not m:
        sys.exit(f'slips: not a slip id: {slip_id}')
    path, line, kind, number, digest = m.group(1), int(m.group(2)), m.group(3), \
        int(m.group(4)), m.group(5)
    if not (ROOT / path).is_file():
        sys.exit(f'slips: {path}: no such file')
    candidates = [s for s in all_slips(path, enums) if s.kind == kind and s.digest == digest]
    exact = [s for s in candidates if s.line == line and s.number == number]
    if exact:
        return exact[0]
    if len(candidates) == 1:
        print(f'slips: {slip_id}: the line moved to {candidates[0].line}')
        return candidates[0]
    sys.exit(f'slips: {slip_id}: no such slip in {path} as it is now')


def unified(slip):
    return f'--- {slip.path}:{slip.line}\n-{slip.text}\n+{slip.new_text}'


def main(argv=None):
    args = parse_args(argv)
    os.chdir(ROOT)
    backup_dir = ROOT / 'build' / 'slips-backup'
    restore_leftovers(backup_dir)

    enums = collect_enums(tracked_sources(['src']))
    if args.only:
        slips = [find_by_id(i, enums) for i in args.only]
    else:
        bad = [p for p in args.paths if not (ROOT / p).resolve().is_relative_to(ROOT / 'src')]
        if bad:
            sys.exit(f'slips: only src/ takes slips, not {" ".join(bad)}')
        files = tracked_sources(args.paths or ['src'])
        since = args.since
        if since is None and not args.paths:
            base = subprocess.run(['git', 'merge-base', 'HEAD', 'main'], cwd=ROOT,
                                  capture_output=True, text=True)
            if base.returncode != 0:
                sys.exit('slips: no merge base with main here; name a revision with --since')
            since = base.stdout.strip()
        if since is not None:
            lines = changed_lines(since, files)
            files = [f for f in files if f in lines]
        slips = []
        for f in files:
            slips += all_slips(f, enums, lines[f] if since is not None else None)
    if args.seed is None:
        args.seed = random.randrange(1, 100000)
    order = slips if args.only else sample_order(slips, args.seed)

    if args.list:
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # piped into head
        for s in order[:args.count] if args.count else order:
            print(f'{s.path}:{s.line}  {s.kind:5}  {s.describe()}\n    id {s.id}')
        print(f'slips: {len(order)} slips, seed {args.seed}')
        return 0
    if not order:
        print('slips: no lines to plant slips in')
        return 0

    dirty = git('status', '--porcelain', '--', *sorted({s.path for s in order})).stdout
    if dirty.strip():
        sys.exit('slips: these files have changes not committed; commit or stash them first, '
                 'so that nothing of yours is mixed with a slip:\n' + dirty)

    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, _on_signal)
    runner = Runner(args.jobs, args.verbose)
    try:
        return _run(args, order, runner, backup_dir)
    except (KeyboardInterrupt, Interrupted):
        print('\nslips: stopped; the file is back as it was')
        return 130
    finally:
        runner.stop()
        left = git('status', '--porcelain', '--', *sorted({s.path for s in order})).stdout
        if left.strip():
            print(f'slips: ERROR: these files are not as committed after the run:\n{left}',
                  file=sys.stderr)


def _run(args, order, runner, backup_dir):
    started = time.monotonic()
    native = Suite('native', 'default', ROOT / 'build', runner)
    windows = Suite('windows', 'windows-cross', ROOT / 'build-win', runner)
    if not args.only:
        print(f'slips: seed {args.seed}; {len(order)} slips to choose from', flush=True)

    native.configure()
    ok, out = native.build()
    if not ok:
        sys.exit(f'slips: the tree does not build as it is:\n{out[-3000:]}')
    native_files = compiled_files(native.build_dir)

    # Which suite each slip needs: the native one where the native build
    # compiles the line, else the Windows one where that build does.
    win_files = None
    where = {}
    live_cache = {}
    for s in order:
        full = os.path.realpath(ROOT / s.path)
        key = (s.path, 'native')
        if key not in live_cache:
            live_cache[key] = live_lines((ROOT / s.path).read_text().splitlines(), 'native')
        if full in native_files and live_cache[key][s.line - 1]:
            where[s.id] = native
            continue
        if win_files is None:
            print('slips: building for Windows (build-win/) for the code only it compiles',
                  flush=True)
            windows.configure()
            ok, out = windows.build()
            if not ok:
                sys.exit(f'slips: the tree does not build for Windows as it is:\n{out[-3000:]}')
            win_files = compiled_files(windows.build_dir)
        key = (s.path, 'windows')
        if key not in live_cache:
            live_cache[key] = live_lines((ROOT / s.path).read_text().splitlines(), 'windows')
        if full in win_files and live_cache[key][s.line - 1]:
            where[s.id] = windows
    skipped = len(order) - len(where)
    order = [s for s in order if s.id in where]
    if skipped:
        print(f'slips: {skipped} slips are in code neither build compiles; left out')

    session = None
    try:
        if any(where[s.id] is windows for s in order):
            session = WineSession().__enter__()
            windows.env = session.env
        for suite in (native, windows):
            if not any(where[s.id] is suite for s in order):
                continue
            t0 = time.monotonic()
            passed, failed, out = suite.test()
            suite.baseline = time.monotonic() - t0
            if not passed:
                sys.exit(f'slips: the {suite.name} suite fails without any slip '
                         f'({", ".join(failed)}); fix that first:\n{out[-3000:]}')
            print(f'slips: {suite.name} suite passes without slips in {suite.baseline:.0f} s',
                  flush=True)
        return _plant_all(args, order, where, backup_dir, started)
    finally:
        if session is not None:
            session.__exit__()


def _plant_all(args, order, where, backup_dir, started):
    planted = caught = not_built = 0
    survivors = []
    durations = []
    limit = None if args.minutes is None else args.minutes * 60
    for s in order:
        if args.count is not None and planted >= args.count:
            break
        elapsed = time.monotonic() - started
        mean = sum(durations) / len(durations) if durations else 0
        if limit is not None and elapsed + mean > limit:
            break
        suite = where[s.id]
        t0 = time.monotonic()
        planted += 1
        print(f'[{planted}] {s.path}:{s.line} {s.kind}: {s.describe(70)}', end=' ', flush=True)
        if args.only:
            print('\n' + unified(s))
        with Planted(s, backup_dir):
            built, out = suite.build()
            if built:
                passed, failed, test_out = suite.test()
        if not built:
            not_built += 1
            result = 'not built'
            if args.only:
                print(out[-4000:])
        elif passed is None:
            caught += 1
            result = f'caught ({suite.name} suite timed out)'
        elif passed:
            survivors.append((s, suite))
            result = f'SURVIVED ({suite.name} suite)'
        else:
            caught += 1
            result = 'caught by ' + (', '.join(failed[:3]) + (', …' if len(failed) > 3 else '')
                                     if failed else f'the {suite.name} suite')
        if args.only and built:
            print(test_out[-6000:])
        durations.append(time.monotonic() - t0)
        print(f'→ {result} [{durations[-1]:.0f} s]', flush=True)

    # The build folders again as the tree is, so that they hold no slip.
    for suite in {id(where[s.id]): where[s.id] for s in order[:planted]}.values():
        suite.build()

    if survivors:
        print('\nSurvivors (no test failed with the slip planted):')
        for s, suite in survivors:
            print(f'  {s.path}:{s.line}: {s.describe()}\n      id {s.id}'
                  + ('' if suite.name == 'native' else '  (Windows suite)'))
    minutes = (time.monotonic() - started) / 60
    print(f'\nslips: {planted} planted, {caught} caught, {len(survivors)} survived, '
          f'{not_built} not built ({minutes:.1f} min, seed {args.seed})')
    return 0


if __name__ == '__main__':
    sys.exit(main())
