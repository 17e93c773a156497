#!/usr/bin/env python3
"""Writes fileset container files (and, on request, the data-store forks of
their files) from a JSON description, for tests.

Written from the container's byte layout alone; it shares no code with the
daemon's reader, so a test that reads what this writes checks the reader
against the layout, not against itself.

Usage:
  make_fileset_container.py [-o OUTPUT] [--store DIR] [DESCRIPTION]
  make_fileset_container.py --batch [DESCRIPTIONS]

  DESCRIPTION  a JSON file; standard input when absent or "-".
  -o OUTPUT    where the container goes; standard output when absent or "-".
  --store DIR  writes the container as DIR/Fileset<revisionId>v<version> and
               every fork given as "data"/"dataHex"/"symlink" or
               "resource"/"resourceHex" as DIR/VT<fileId> and DIR/VT<fileId>R.
  --batch      DESCRIPTIONS is a JSON list of descriptions; the output is a
               JSON list of the containers' bytes in hexadecimal, in order.

Description (every key optional; integers are written as given, so values
that do not fit a field are an error):

  revisionId, version, filesetId     header words at 12, 16 and 48 (default 1, 1, 1)
  magic                              header words at 0 and 56 (default "VTum");
  magicStart, magicEnd               either one alone
  serverWords                        {"4": n, "8": n, ...}: header words at those offsets
  properties                         a JSON object written as a property list; a value
                                     {"$bytes": "<hex>"} becomes <data>
  propertiesFormat                   "xml" (default) or "binary"
  propertiesHex                      the raw properties block instead of "properties"
  propertiesLength                   the header's length field (default: the block's size)
  gapHex                             bytes between the properties block and the first record
  fileCount, folderCount             header counts (default: the number of entries)
  firstRecordOffset                  header word at 32 (default: where the first record is)
  files                              list of file records, written first
  folders                            list of folder records, written after the files
  truncate                           cut the output to this many bytes
  appendHex                          bytes added at the end

A file record: fileId, folderId (default 99), created, modified, dataSize,
resourceSize, type, creator ("TEXT" or a number), dataCrc, resourceCrc, uid,
gid, mode (default 0o644), fourth, attributes, flags, server80, serverWords
(six numbers for offsets 88 to 111), name, nameHex (raw name bytes instead of
name), nameLength (the field only), descriptorHex, descriptorLength (the
field only), recordLength (the field only; default the true length),
paddingHex (bytes after the descriptor, counted in the default record
length), magic (default "VTfs"), and the forks: data (text), dataHex,
symlink (a link target: sets attribute bit 29 and makes the target text, in
UTF-16 big-endian as the data store keeps it, the data fork), resource, resourceHex. Sizes and CRCs of given forks default to
their length and CRC-32.

A folder record: folderId, parentId (default 99), server16, server20, uid,
gid, mode (default 0o755), fourth, attributes, flags, server48, serverWords,
name, nameHex, nameLength, descriptorHex, descriptorLength, recordLength,
paddingHex, magic.
"""

import argparse
import json
import os
import plistlib
import struct
import sys
import zlib

HEADER_SIZE = 60
FILE_FIXED_SIZE = 116
FOLDER_FIXED_SIZE = 84
SYMLINK_BIT = 1 << 29


def magic_word(value):
    if isinstance(value, int):
        return value
    raw = value.encode("latin-1")
    if len(raw) != 4:
        raise ValueError("a magic word has four characters: %r" % value)
    return struct.unpack(">I", raw)[0]


def four_char(value):
    return magic_word(value) if isinstance(value, str) else int(value)


def plist_value(value):
    if isinstance(value, dict):
        if set(value) == {"$bytes"}:
            return bytes.fromhex(value["$bytes"])
        return {key: plist_value(item) for key, item in value.items()}
    if isinstance(value, list):
        return [plist_value(item) for item in value]
    return value


def properties_block(desc):
    if "propertiesHex" in desc:
        return bytes.fromhex(desc["propertiesHex"])
    if "properties" not in desc:
        return b""
    fmt = plistlib.FMT_BINARY if desc.get("propertiesFormat") == "binary" else plistlib.FMT_XML
    return plistlib.dumps(plist_value(desc["properties"]), fmt=fmt)


def name_bytes(entry):
    if "nameHex" in entry:
        return bytes.fromhex(entry["nameHex"])
    return entry.get("name", "").encode("utf-16-be")


def fork_bytes(entry, text_key, hex_key):
    if hex_key in entry:
        return bytes.fromhex(entry[hex_key])
    if text_key in entry:
        return entry[text_key].encode("utf-8")
    return None


def data_fork(entry):
    if "symlink" in entry:
        return entry["symlink"].encode("utf-16-be")
    return fork_bytes(entry, "data", "dataHex")


def resource_fork(entry):
    return fork_bytes(entry, "resource", "resourceHex")


def six_words(entry):
    words = list(entry.get("serverWords", [0] * 6))
    if len(words) != 6:
        raise ValueError("serverWords of a record holds six numbers")
    return words


def tail_parts(entry):
    name = name_bytes(entry)
    descriptor = bytes.fromhex(entry.get("descriptorHex", ""))
    padding = bytes.fromhex(entry.get("paddingHex", ""))
    return name, descriptor, padding


def file_record(entry):
    name, descriptor, padding = tail_parts(entry)
    data = data_fork(entry)
    resource = resource_fork(entry)
    attributes = entry.get("attributes", 0)
    if "symlink" in entry:
        attributes |= SYMLINK_BIT
    length = FILE_FIXED_SIZE + len(name) + len(descriptor) + len(padding)
    fixed = struct.pack(
        ">IIIIIIqqIIIIIIIIIIII6II",
        magic_word(entry.get("magic", "VTfs")),
        entry.get("recordLength", length),
        entry.get("fileId", 0),
        entry.get("folderId", 99),
        entry.get("created", 0),
        entry.get("modified", 0),
        entry.get("dataSize", len(data) if data is not None else 0),
        entry.get("resourceSize", len(resource) if resource is not None else 0),
        four_char(entry.get("type", 0)),
        four_char(entry.get("creator", 0)),
        entry.get("dataCrc", zlib.crc32(data) if data else 0),
        entry.get("resourceCrc", zlib.crc32(resource) if resource else 0),
        entry.get("uid", 0),
        entry.get("gid", 0),
        entry.get("mode", 0o644),
        entry.get("fourth", 0),
        attributes,
        entry.get("flags", 0),
        entry.get("server80", 0),
        entry.get("descriptorLength", len(descriptor)),
        *six_words(entry),
        entry.get("nameLength", len(name)),
    )
    assert len(fixed) == FILE_FIXED_SIZE
    return fixed + name + descriptor + padding


def folder_record(entry):
    name, descriptor, padding = tail_parts(entry)
    length = FOLDER_FIXED_SIZE + len(name) + len(descriptor) + len(padding)
    fixed = struct.pack(
        ">IIIIIIIIIIIIII6II",
        magic_word(entry.get("magic", "VTfs")),
        entry.get("recordLength", length),
        entry.get("folderId", 0),
        entry.get("parentId", 99),
        entry.get("server16", 0),
        entry.get("server20", 0),
        entry.get("uid", 0),
        entry.get("gid", 0),
        entry.get("mode", 0o755),
        entry.get("fourth", 0),
        entry.get("attributes", 0),
        entry.get("flags", 0),
        entry.get("server48", 0),
        entry.get("descriptorLength", len(descriptor)),
        *six_words(entry),
        entry.get("nameLength", len(name)),
    )
    assert len(fixed) == FOLDER_FIXED_SIZE
    return fixed + name + descriptor + padding


def build_container(desc):
    files = desc.get("files", [])
    folders = desc.get("folders", [])
    props = properties_block(desc)
    gap = bytes.fromhex(desc.get("gapHex", ""))
    records = b"".join(file_record(f) for f in files) + b"".join(folder_record(f) for f in folders)

    words = [0] * 15
    words[0] = magic_word(desc.get("magicStart", desc.get("magic", "VTum")))
    words[14] = magic_word(desc.get("magicEnd", desc.get("magic", "VTum")))
    words[3] = desc.get("revisionId", 1)
    words[4] = desc.get("version", 1)
    words[6] = desc.get("fileCount", len(files))
    words[7] = desc.get("folderCount", len(folders))
    words[8] = desc.get("firstRecordOffset", HEADER_SIZE + len(props) + len(gap))
    words[11] = desc.get("propertiesLength", len(props))
    words[12] = desc.get("filesetId", 1)
    for offset, value in desc.get("serverWords", {}).items():
        offset = int(offset)
        if offset not in (4, 8, 20, 36, 40, 52):
            raise ValueError("header offset %d is not a server word" % offset)
        words[offset // 4] = value
    header = struct.pack(">15I", *words)

    out = header + props + gap + records
    if "truncate" in desc:
        out = out[: desc["truncate"]]
    return out + bytes.fromhex(desc.get("appendHex", ""))


def store_forks(desc, folder):
    for entry in desc.get("files", []):
        file_id = entry.get("fileId", 0)
        for suffix, fork in (("", data_fork(entry)), ("R", resource_fork(entry))):
            if fork is not None:
                with open(os.path.join(folder, "VT%d%s" % (file_id, suffix)), "wb") as out:
                    out.write(fork)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("description", nargs="?", default="-")
    parser.add_argument("-o", "--output", default="-")
    parser.add_argument("--store")
    parser.add_argument("--batch", action="store_true")
    args = parser.parse_args(argv)

    if args.description == "-":
        desc = json.load(sys.stdin)
    else:
        with open(args.description, encoding="utf-8") as source:
            desc = json.load(source)
    if args.batch:
        json.dump([build_container(d).hex() for d in desc], sys.stdout)
        return 0
    data = build_container(desc)

    if args.store:
        os.makedirs(args.store, exist_ok=True)
        name = "Fileset%dv%d" % (desc.get("revisionId", 1), desc.get("version", 1))
        with open(os.path.join(args.store, name), "wb") as out:
            out.write(data)
        store_forks(desc, args.store)
    if args.output == "-" and not args.store:
        sys.stdout.buffer.write(data)
    elif args.output != "-":
        with open(args.output, "wb") as out:
            out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
