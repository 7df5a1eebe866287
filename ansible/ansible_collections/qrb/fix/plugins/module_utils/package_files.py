# A fix package moved from the controller to a host as one file.
# Copyright (C) 2026 qrbfix developers; terms as for qrbfix (packaging/copyright).
#
# Shared by the action plugin (on the controller, which packs the package
# directory) and the module (on the host, which unpacks it): both sides
# compute one digest of a package directory, so that a host that holds the
# package already is told by a single digest and gets nothing sent.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import hashlib
import io
import os
import shutil
import stat
import tarfile

# Where an unpacked package waits inside the package directory until its
# files are moved into place; never part of the package.
STAGING = '.qrb-fix-staging'


def package_files(directory):
    """The package's files below DIRECTORY: (relative path, full path), sorted."""
    found = []
    for top, dirs, names in os.walk(directory):
        dirs[:] = sorted(d for d in dirs if not (top == directory and d == STAGING))
        for name in names:
            full = os.path.join(top, name)
            found.append((os.path.relpath(full, directory), full))
    return sorted(found)


def tree_digest(directory):
    """The SHA-256 over every file's path, permission bits and bytes.

    None when DIRECTORY does not exist. Only the package's own content
    counts, not the times of its files, so a copy made by hand of the same
    package is recognised as well.
    """
    if not os.path.isdir(directory):
        return None
    digest = hashlib.sha256()
    for relative, full in package_files(directory):
        mode = os.lstat(full).st_mode
        digest.update(relative.encode('utf-8', 'surrogateescape') + b'\0')
        digest.update(('%o\0' % stat.S_IMODE(mode)).encode())
        with open(full, 'rb') as f:
            digest.update(hashlib.sha256(f.read()).digest())
    return digest.hexdigest()


def pack(directory):
    """The package directory as one gzipped tar in memory, and its tree digest."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode='w:gz', format=tarfile.PAX_FORMAT, compresslevel=6) as archive:
        for relative, full in package_files(directory):
            info = archive.gettarinfo(full, arcname=relative)
            if not info.isfile():
                raise ValueError('%s is not a regular file' % full)
            info.uid = info.gid = 0
            info.uname = info.gname = ''
            info.mtime = 0
            with open(full, 'rb') as f:
                archive.addfile(info, f)
    return buffer.getvalue(), tree_digest(directory)


def unpack(data, directory):
    """Writes the files of the packed package DATA below DIRECTORY (new)."""
    os.makedirs(directory)
    with tarfile.open(fileobj=io.BytesIO(data), mode='r:gz') as archive:
        for info in archive.getmembers():
            parts = info.name.split('/')
            if not info.isfile() or info.name.startswith('/') or '..' in parts or '' in parts:
                raise ValueError('the packed package holds %r, which is not a file of the package'
                                 % info.name)
            path = os.path.join(directory, *parts)
            if not os.path.isdir(os.path.dirname(path)):
                os.makedirs(os.path.dirname(path))
            with archive.extractfile(info) as source, open(path, 'wb') as target:
                shutil.copyfileobj(source, target)
            os.chmod(path, stat.S_IMODE(info.mode))


def place(data, digest, directory):
    """Makes DIRECTORY hold exactly the packed package DATA.

    The package is unpacked beside its files first and checked against
    DIGEST; only then are its files moved over the old ones (each rename
    replaces one file whole) and files of an older package removed. The
    directory itself stays, with its volume label.
    """
    if not os.path.isdir(directory):
        os.makedirs(directory)
    staging = os.path.join(directory, STAGING)
    if os.path.lexists(staging):
        shutil.rmtree(staging)
    unpack(data, staging)
    got = tree_digest(staging)
    if got != digest:
        shutil.rmtree(staging)
        raise ValueError('the package arrived with the digest %s, not %s' % (got, digest))
    wanted = set()
    for relative, full in package_files(staging):
        wanted.add(relative)
        target = os.path.join(directory, relative)
        if os.path.isdir(target) and not os.path.islink(target):
            shutil.rmtree(target)
        if not os.path.isdir(os.path.dirname(target)):
            os.makedirs(os.path.dirname(target))
        os.rename(full, target)
    for relative, full in package_files(directory):
        if relative not in wanted:
            os.remove(full)
    shutil.rmtree(staging)


def drive_table_lines(path):
    """The drive table's lines as (drive, directory, options) or (None, line)."""
    entries = []
    with open(path, 'rb') as f:
        text = f.read().decode('utf-8', 'surrogateescape')
    for line in text.splitlines():
        words, word, quoted, started = [], '', False, False
        for ch in line:
            if ch == '"':
                quoted, started = not quoted, True
            elif not quoted and ch == '#':
                break
            elif not quoted and ch in ' \t\r':
                if started:
                    words.append(word)
                word, started = '', False
            else:
                word, started = word + ch, True
        if started:
            words.append(word)
        if len(words) >= 2:
            entries.append((words[0], words[1], words[2:]))
        else:
            entries.append((None, line))
    return entries


def table_with_drive(path, drive, directory, out):
    """Writes to OUT the drive table PATH with DRIVE mapped to DIRECTORY.

    Every other drive keeps its directory (relative ones made absolute, as
    they were meant relative to PATH's own directory) and its options; the
    drive's own options stay as well.
    """
    base = os.path.dirname(os.path.abspath(path))
    lines, seen = [], False
    for entry in drive_table_lines(path):
        if entry[0] is None:
            lines.append(entry[1])
            continue
        letter, where, options = entry
        if letter.upper() == drive.upper():
            where, seen = directory, True
        elif not where.startswith('/'):
            where = os.path.join(base, where)
        lines.append(' '.join([letter, '"%s"' % where] + options))
    if not seen:
        lines.append('%s "%s" fixed' % (drive, directory))
    with open(out, 'wb') as f:
        f.write(('\n'.join(lines) + '\n').encode('utf-8', 'surrogateescape'))
