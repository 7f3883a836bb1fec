#!/usr/bin/env python3
"""A module's plain unit test files are compiled together, in unity batches,
into one program. A name two of them define at file level (in an anonymous
namespace too) is then a redefinition when the files share a batch, or, with
another signature, an overload that silently changes which helper a test
calls; a class defined twice outside an anonymous namespace breaks the
one-definition rule even across batches. This check fails on every such name,
whichever batches the files fall into today, so that adding a file cannot
turn one into a silent fault. A name inside a namespace named after its file
is the file's own.

    check_test_names.py BUILD_DIR

BUILD_DIR/unit_test_sources.txt (written by CMake) lists each program's files.
Needs universal-ctags.
"""
import collections
import json
import os
import shutil
import subprocess
import sys

FILE_LEVEL_KINDS = {'function', 'prototype', 'class', 'struct', 'union', 'enum', 'typedef', 'variable', 'macro'}
TEST_MACROS = {'TEST', 'TEST_F', 'TEST_P', 'TYPED_TEST'}


def file_level_names(path):
    """(name, kind, type, line) of what the file defines outside classes and functions."""
    stem = os.path.splitext(os.path.basename(path))[0]
    out = subprocess.run(['ctags', '--output-format=json', '--fields=+nKSsZ', '--kinds-C++=+p', '--extras=-q',
                          '--language-force=C++', '-f', '-', path],
                         capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        tag = json.loads(line)
        if tag.get('_type') != 'tag' or tag['kind'] not in FILE_LEVEL_KINDS:
            continue
        if tag.get('scopeKind', 'namespace') != 'namespace' or tag['name'].startswith('__anon'):
            continue
        if stem in tag.get('scope', '').split('::'):
            continue
        name = tag['name']
        if name in TEST_MACROS:
            # A test is named by its suite and name.
            name = 'test ' + '.'.join(tag.get('signature', '').strip('()').replace(' ', '').split(',')[:2])
        yield name, tag['kind'], tag.get('typeref', ''), tag['line']


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    if not shutil.which('ctags'):
        sys.exit('check_test_names: ctags (universal-ctags) is missing')
    listing = os.path.join(sys.argv[1], 'unit_test_sources.txt')
    if not os.path.isfile(listing):
        sys.exit(f'check_test_names: no list in {listing}')
    programs = collections.defaultdict(list)
    for line in open(listing):
        if line.strip():
            program, source = line.split(None, 1)
            programs[program].append(source.strip())

    clashes = 0
    for program, sources in sorted(programs.items()):
        defined = collections.defaultdict(list)
        for source in sources:
            for name, kind, typeref, line in file_level_names(source):
                defined[name].append((source, line, kind, typeref))
        for name, places in sorted(defined.items()):
            if len({source for source, *_ in places}) < 2:
                continue
            # The same alias of the same type twice is harmless.
            if all(kind == 'typedef' for _, _, kind, _ in places) and len({t for *_, t in places}) == 1:
                continue
            clashes += 1
            print(f'check_test_names: {program}: "{name}" is defined by more than one file; '
                  'rename it after its file or move it into a namespace named after the file:')
            for source, line, kind, _ in places:
                print(f'    {source}:{line} ({kind})')
    if clashes:
        sys.exit(1)
    print(f'check_test_names: {sum(len(s) for s in programs.values())} unit test files in '
          f'{len(programs)} programs, no name defined twice')


if __name__ == '__main__':
    main()
