"""The slip sampler (scripts/slips.py): which slips it finds in a line, which
build a line belongs to, and that a planted file is put back byte for byte."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / 'scripts'))
import slips  # noqa: E402

ENUMS = '''
enum class Result { Ok, Gone, IoError };
enum : unsigned { ST_OK = 0, ST_NOT_FOUND = 2, ST_NOT_OPENED = 3 };
'''


def slips_of(code, kinds=None):
    """(kind, line after) for every slip in `code`, placed in a function body."""
    with tempfile.TemporaryDirectory() as d:
        root = Path(d)
        (root / 'enums.h').write_text(ENUMS)
        (root / 'f.cpp').write_text('void f()\n{\n' + code + '\n}\n')
        enums = slips.collect_enums(['enums.h'], root)
        found = slips.all_slips('f.cpp', enums, root=root)
    return sorted((s.kind, s.new_text.strip()) for s in found
                  if kinds is None or s.kind in kinds)


class LineSlips(unittest.TestCase):
    def test_slips_a_reviewer_would_plant(self):
        cases = [
            ('if (n < kMax) return;', 'cmp', ['if (n <= kMax) return;']),
            ('ok = a == b;', 'cmp', ['ok = a != b;']),
            ('if (ready) go();', 'neg', ['if (!(ready)) go();']),
            ('if (!ready) go();', 'neg', ['if (ready) go();']),
            ('if (!a || b) go();', 'neg', ['if (!(!a || b)) go();', 'if (a || b) go();']),
            ('ok = a && b;', 'logic', ['ok = a || b;']),
            ('w = 0x7C;', 'const', ['w = 0x7B;', 'w = 0x7D;']),
            ('w = 0u;', 'const', ['w = 1u;']),
            ('n = 0;', 'const', ['n = -1;', 'n = 1;']),
            ('done = true;', 'const', ['done = false;']),
            ('return Result::Gone;', 'enum', ['return Result::IoError;', 'return Result::Ok;']),
            ('return ST_NOT_FOUND;', 'enum', ['return ST_NOT_OPENED;', 'return ST_OK;']),
            ('if (r == LIBUSB_ERROR_NOT_FOUND) r = 0;', 'enum',
             ['if (r == LIBUSB_ERROR_BUSY) r = 0;', 'if (r == LIBUSB_ERROR_NO_DEVICE) r = 0;']),
            ('c.setCaseSensitivity(Qt::CaseInsensitive);', 'enum',
             ['c.setCaseSensitivity(Qt::CaseSensitive);']),
            ('retry(word);', 'drop', [';']),
            ('if (failed) return;', 'drop', [';']),
            ('case 3:', 'drop', [';']),
        ]
        for code, kind, expected in cases:
            with self.subTest(code=code):
                self.assertEqual(slips_of(code, {kind}), [(kind, e) for e in expected])

    def test_what_is_no_slip(self):
        dropped = [('drop', ';')]
        cases = [
            ('auto v = static_cast<std::size_t>(x);', []),     # template brackets
            ('f = reinterpret_cast<void (*)()>(p);', dropped),
            ('std::vector<std::pair<int, int>> pairs;', []),   # a declaration is never dropped
            ('return value;', []),                             # nor a function's return
            ('// if (a < b) return 1;', []),                   # comments
            ('log("a < b && 1 == 1");', dropped),              # strings
            ('#if defined(A) && B > 1', []),                   # the preprocessor
            ('x = 1.5;', dropped),                             # floating point
        ]
        for code, expected in cases:
            with self.subTest(code=code):
                self.assertEqual(slips_of(code), expected)

    def test_no_statement_dropped_outside_a_function(self):
        with tempfile.TemporaryDirectory() as d:
            root = Path(d)
            (root / 'f.h').write_text('namespace n {\nstruct S {\n    void f();\n    int x_ = 1;\n'
                                      '};\nconst int table[] = {\n    f(1),\n};\n}\n')
            kinds = {s.kind for s in slips.all_slips('f.h', slips.EnumTable(), root=root)}
        self.assertEqual(kinds, {'const'})


class WhichBuild(unittest.TestCase):
    def test_windows_regions(self):
        lines = ['#if defined(_WIN32)', 'win();', '#elif defined(USBE_HAVE_LIBFTDI)', 'linux();',
                 '#else', 'other();', '#endif', '#ifndef UNKNOWN', 'both();', '#endif', 'all();']
        code = [i for i, line in enumerate(lines) if not line.startswith('#')]
        for platform, expected in [('native', [False, True, False, True, True]),
                                   ('windows', [True, False, False, True, True])]:
            with self.subTest(platform=platform):
                live = slips.live_lines(lines, platform)
                self.assertEqual([live[i] for i in code], expected)


class PuttingBack(unittest.TestCase):
    def test_file_back_byte_for_byte_however_the_run_ends(self):
        original = b'int f()\r\n{\r\n    return n < 3;\r\n}\r\n\xef\xbb\xbf// end'
        with tempfile.TemporaryDirectory() as d:
            root = Path(d)
            (root / 'f.cpp').write_bytes(original)
            backups = root / 'backup'
            slip = [s for s in slips.all_slips('f.cpp', slips.EnumTable(), root=root)
                    if s.kind == 'cmp'][0]
            with slips.Planted(slip, backups, root):
                planted = (root / 'f.cpp').read_bytes()
                self.assertEqual((backups / 'f.cpp').read_bytes(), original)
            self.assertEqual(planted, original.replace(b'n < 3', b'n <= 3'))
            self.assertEqual((root / 'f.cpp').read_bytes(), original)
            self.assertFalse((backups / 'f.cpp').exists())

            with self.assertRaises(KeyboardInterrupt):
                with slips.Planted(slip, backups, root):
                    raise KeyboardInterrupt
            self.assertEqual((root / 'f.cpp').read_bytes(), original)

            # A file changed since it was sampled is not planted into.
            (root / 'f.cpp').write_bytes(original.replace(b'n < 3', b'n < 4'))
            with self.assertRaises(RuntimeError):
                with slips.Planted(slip, backups, root):
                    pass
            self.assertEqual((root / 'f.cpp').read_bytes(), original.replace(b'n < 3', b'n < 4'))


class Ids(unittest.TestCase):
    def test_same_seed_same_order_and_ids_name_one_slip(self):
        with tempfile.TemporaryDirectory() as d:
            root = Path(d)
            (root / 'f.cpp').write_text('void f()\n{\n    if (a < b && c) x = 1;\n'
                                        '    if (a < b && c) x = 1;\n}\n')
            found = slips.all_slips('f.cpp', slips.EnumTable(), root=root)
        first = [s.id for s in slips.sample_order(found, 7)]
        self.assertEqual(first, [s.id for s in slips.sample_order(list(found), 7)])
        self.assertEqual(len(set(first)), len(found))


if __name__ == '__main__':
    unittest.main()
