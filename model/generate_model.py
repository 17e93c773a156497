#!/usr/bin/env python3
"""Generates the inventory model classes from the tables in model/tables.

    generate_model.py --tables DIR --sources DIR --out DIR
        Writes one header/source pair per class (OUT/model/VTIClient.h, ...) and
        the manifest (OUT/model/ModelManifest.h/.cpp). A file whose content did
        not change is left untouched, so an edited row rebuilds only what it
        changes; generated files of classes no longer listed are removed.
    generate_model.py --tables DIR --list-outputs
        Prints the paths of the generated files, relative to OUT, separated by
        ";" (for CMake). Reads only the class list.

Bad data (an unknown kind, an unresolved class or enumeration, a gap in the
enumerators, a duplicate code, text or key, two members of one class with one
name) stops the run with "file:line: message" lines on stderr and status 1.

The generator is a list of emitters over the same rows: each adds its
declarations and definitions to every class (CLASS_EMITTERS) or its columns to
the manifest (the *_COLUMNS lists). A new family of members is a new emitter;
a new fact about a row is a new manifest column.
"""

import argparse
import keyword
import os
import re
import sys

# --- reading the tables --------------------------------------------------------


class DataError(Exception):
    pass


class Row:
    """One data line of a table, with where it came from."""

    def __init__(self, path, line, values):
        self.path = path
        self.line = line
        self.values = values

    def __getitem__(self, column):
        return self.values[column]

    def where(self):
        return "%s:%d" % (self.path, self.line)


class Errors:
    def __init__(self):
        self.messages = []

    def add(self, where, message):
        self.messages.append("%s: %s" % (where, message))

    def check(self):
        if self.messages:
            raise DataError("\n".join(self.messages))


def read_table(path, columns, errors, optional=()):
    """Rows of a tab-separated table: "#" lines and blank lines are skipped,
    the first other line names the columns. Trailing optional columns may be
    left out of a row."""
    rows = []
    header = None
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        errors.add(path, "cannot read: %s" % e.strerror)
        return rows
    for number, line in enumerate(text.split("\n"), start=1):
        line = line.rstrip("\r")
        if not line.strip() or line.startswith("#"):
            continue
        cells = line.split("\t")
        if header is None:
            header = cells
            expected = list(columns) + list(optional)
            if header != expected[: len(header)] or len(header) < len(columns):
                errors.add("%s:%d" % (path, number),
                           "the header must name the columns %s" % " ".join(expected))
                return rows
            continue
        if len(cells) > len(header) or len(cells) < len(columns):
            errors.add("%s:%d" % (path, number),
                       "expected %d columns, found %d" % (len(header), len(cells)))
            continue
        values = dict(zip(header, cells))
        for name in header:
            values.setdefault(name, "")
        for name in optional:
            values.setdefault(name, "")
        rows.append(Row(path, number, values))
    if header is None:
        errors.add(path, "no header line")
    return rows


# --- names -----------------------------------------------------------------------

CPP_KEYWORDS = set("""alignas alignof and and_eq asm auto bitand bitor bool break case catch char
char8_t char16_t char32_t class compl concept const consteval constexpr constinit const_cast continue
co_await co_return co_yield decltype default delete do double dynamic_cast else enum explicit export
extern false float for friend goto if inline int long mutable namespace new noexcept not not_eq nullptr
operator or or_eq private protected public register reinterpret_cast requires return short signed
sizeof static static_assert static_cast struct switch template this thread_local throw true try
typedef typeid typename union unsigned using virtual void volatile wchar_t while xor xor_eq""".split())

# Members of VTIBaseClass that a generated member must not hide: the readers
# themselves call them.
BASE_MEMBERS = {"value", "contains", "setValue", "remove", "setData", "data", "updateUniqueHash",
                "fromVariantList", "toVariantList", "listOf", "sameFields"}

IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*$")
KEY = re.compile(r"[A-Za-z0-9_]*[A-Za-z][A-Za-z0-9_]*$")


def key_parts(key):
    return [p for p in key.split("_") if p]


def lower_camel(key):
    """"device_id" -> deviceId, "bootMode" -> bootMode, "_token" -> token,
    "max_cache_pressure_last_1_hour" -> maxCachePressureLast1Hour."""
    parts = key_parts(key)
    first = parts[0][0].lower() + parts[0][1:]
    return first + "".join(p[0].upper() + p[1:] for p in parts[1:])


def descriptor_name(key):
    """The field-descriptor getter of a key: each "_" dropped and the
    character after it raised, then "Field": "_token" -> TokenField,
    "userID" -> userIDField, "has_sip_issue_10_12" -> hasSipIssue1012Field."""
    out = []
    raise_next = False
    for ch in key:
        if ch == "_":
            raise_next = True
            continue
        out.append(ch.upper() if raise_next else ch)
        raise_next = False
    return "".join(out) + "Field"


def upper_camel(key):
    name = lower_camel(key)
    return name[0].upper() + name[1:]


def cpp_string(text):
    """A C++ narrow string literal of UTF-8 text."""
    out = []
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if ch in '"\\':
            out.append("\\" + ch)
        elif 0x20 <= byte < 0x7F and ch != "?":
            out.append(ch)
        else:
            out.append("\\%03o" % byte)
    return '"' + "".join(out) + '"'


TYPE_WORDS = {"const", "volatile", "unsigned", "signed", "int", "long", "short", "char", "bool", "float", "double"}


def parameter_types(parameters):
    """The types of a parameter list, names and defaults dropped and spacing
    made even: "const QString &key, bool b = true" -> "const QString &, bool"."""
    types = []
    for parameter in (p.split("=")[0] for p in parameters.split(",") if p.strip()):
        tokens = re.findall(r"[A-Za-z_][A-Za-z0-9_:<>]*|[&*]", parameter)
        if len(tokens) > 1 and IDENTIFIER.match(tokens[-1]) and tokens[-1] not in TYPE_WORDS:
            tokens.pop()
        types.append(re.sub(r" ([&*])", r" \1", " ".join(tokens)).replace("& ", "&").replace("* ", "*"))
    return ", ".join(types)


def qstring(text):
    return "QStringLiteral(%s)" % cpp_string(text)


# --- the model -------------------------------------------------------------------

KINDS = {
    # kind: (C++ result type, needs a target)
    "text": ("QString", None),
    "flag": ("bool", None),
    "integer": ("qlonglong", None),
    "real": ("double", None),
    "date": ("QDate", None),
    "date-time": ("QDateTime", None),
    "map": ("QVariantMap", None),
    "list": ("QVariantList", None),
    "object": (None, "class"),
    "object-list": (None, "class"),
    "numeric-enum": (None, "numeric"),
    "text-enum": (None, "text"),
}


# The setter of a row: its kind (by the row's kind and, for texts and
# date-times, its presence test: a field that may hold null stores null for a
# null argument), the argument type and how the stored QVariant is made of the
# argument "value". An object list's setter takes a whole vector of objects.
SETTER_KINDS = {
    # kind: (setter kind, setter kind with a presence test)
    "text": ("text", "text-or-null"),
    "flag": ("bool", "bool"),
    "integer": ("integer", "integer"),
    "real": ("real", "real"),
    "date": ("date", "date"),
    "date-time": ("datetime", "datetime-or-null"),
    "map": ("map", "map"),
    "list": ("list", "list"),
    "object": ("object", "object"),
    "numeric-enum": ("enum-code", "enum-code"),
    "text-enum": ("enum-text", "enum-text"),
    "object-list": ("object-list", "object-list"),
}

ISO_UTC = "value.toUTC().toString(Qt::ISODate)"
SETTER_VALUES = {
    # setter kind: (argument type, stored value); {target} and {prefix} come from the row
    "text": ("const QString &", "QVariant(value)"),
    "text-or-null": ("const QString &", "value.isNull() ? QVariant() : QVariant(value)"),
    "bool": ("bool", "QVariant(value)"),
    "integer": ("qlonglong", "QVariant(value)"),
    "real": ("double", "QVariant(value)"),
    "map": ("const QVariantMap &", "QVariant(value)"),
    "list": ("const QVariantList &", "QVariant(value)"),
    "object": ("const {target} &", "QVariant(value.data())"),
    "object-list": ("const std::vector<{target}> &", "QVariant(VTIBaseClass::toVariantList(value))"),
    "enum-code": ("{short}", "QVariant({prefix}ToCode(value))"),
    "enum-text": ("{short}", "QVariant({prefix}ToString(value))"),
    "date": ("const QDate &", "value.isValid() ? QVariant(value.toString(Qt::ISODate)) : QVariant()"),
    "datetime": ("const QDateTime &", "QVariant(%s)" % ISO_UTC),
    "datetime-or-null": ("const QDateTime &", "value.isNull() ? QVariant() : QVariant(%s)" % ISO_UTC),
}

# How the manifest turns a QVariant "argument" into a setter's argument.
SETTER_ARGUMENTS = {
    "text": "qvariant_cast<QString>(argument)",
    "text-or-null": "qvariant_cast<QString>(argument)",
    "bool": "argument.toBool()",
    "integer": "argument.toLongLong()",
    "real": "argument.toDouble()",
    "map": "argument.toMap()",
    "list": "argument.toList()",
    "object": "{target}(argument.toMap())",
    "object-list": "VTIBaseClass::fromVariantList<{target}>(VTIBaseClass::listOf(argument))",
    "enum-code": "{target}(argument.toInt())",
    "enum-text": "{target}(argument.toInt())",
    "date": "argument.toDate()",
    "datetime": "argument.toDateTime()",
    "datetime-or-null": "argument.toDateTime()",
}


class ModelClass:
    def __init__(self, row):
        self.row = row
        self.name = row["class"]
        self.base = row["base"]
        self.type_name = row["type_name"]
        self.group = row["group"]
        self.fields = []
        self.identity = []
        self.enums = []
        self.members = []


class Field:
    def __init__(self, row, owner):
        self.row = row
        self.owner = owner
        self.key = row["key"]
        self.kind = row["kind"]
        self.target = row["target"]
        self.presence = row["presence"] == "yes"
        self.reader = lower_camel(self.key)
        self.presence_test = "has" + upper_camel(self.key) if self.presence else None
        self.enum = None  # the Enumeration of an enum kind
        kinds = SETTER_KINDS.get(self.kind)
        self.setter_kind = kinds[1 if self.presence else 0] if kinds else None
        self.setter = "set" + upper_camel(self.key) if kinds else None
        self.descriptor = descriptor_name(self.key)

    def setter_parts(self, template):
        short = self.target.split("::")[1] if "::" in self.target else ""
        prefix = self.enum.prefix if self.enum else ""
        return template.format(target=self.target, short=short, prefix=prefix)

    def setter_argument_type(self):
        return self.setter_parts(SETTER_VALUES[self.setter_kind][0])

    def setter_value(self):
        return self.setter_parts(SETTER_VALUES[self.setter_kind][1])

    def result_type(self, qualified=False):
        plain = KINDS[self.kind][0]
        if plain:
            return plain
        if self.kind == "object":
            return self.target
        if self.kind == "object-list":
            return "std::vector<%s>" % self.target
        short = self.target.split("::")[1]
        return self.target if qualified else short


class Enumeration:
    def __init__(self, name, numeric, first_row):
        self.name = name
        self.numeric = numeric
        self.row = first_row
        self.owner, self.short = name.split("::")
        # "EState" -> "state": the stem of the conversions' names
        self.prefix = self.short[1].lower() + self.short[2:]
        self.rows = []

    @property
    def count(self):
        return len(self.rows)

    def conversions(self):
        if self.numeric:
            return [self.prefix + "FromCode", self.prefix + "ToCode", self.prefix + "Text"]
        return [self.prefix + "ToString", self.prefix + "FromString", self.prefix + "Text"]

    def parameters(self):
        """The parameter lists of conversions(), in the same order."""
        if self.numeric:
            return ["qlonglong", self.short, self.short]
        return [self.short, "const QString &", self.short]


class Member:
    def __init__(self, row):
        self.row = row
        self.declaration = row["declaration"]
        self.include = row["include"]
        self.source = row["source"]
        match = re.search(r"(~?[A-Za-z_][A-Za-z0-9_]*)\s*\(([^)]*)\)", self.declaration)
        self.name = match.group(1) if match else None
        self.parameters = parameter_types(match.group(2)) if match else None


class Model:
    def __init__(self):
        self.classes = []
        self.by_name = {}
        self.enums = []
        self.enum_by_name = {}

    def chain(self, cls):
        """The class and its bases, nearest first."""
        while cls is not None:
            yield cls
            cls = self.by_name.get(cls.base)

    def list_element_classes(self):
        names = {f.target for c in self.classes for f in c.fields if f.kind == "object-list"}
        return [c for c in self.classes if c.name in names]


def load_classes(tables, errors):
    model = Model()
    rows = read_table(os.path.join(tables, "classes.tsv"), ["class", "base", "type_name", "group"], errors)
    type_names = {}
    last_group = 0
    for row in rows:
        cls = ModelClass(row)
        if not IDENTIFIER.match(cls.name) or not cls.name.startswith("VTI"):
            errors.add(row.where(), "class %r is no identifier starting with VTI" % cls.name)
            continue
        if cls.type_name != cls.name[3:]:
            errors.add(row.where(), "the type name of %s must be %r" % (cls.name, cls.name[3:]))
        if cls.name in model.by_name:
            errors.add(row.where(), "class %s is listed twice (first at %s)"
                       % (cls.name, model.by_name[cls.name].row.where()))
            continue
        if cls.type_name in type_names:
            errors.add(row.where(), "type name %s is listed twice" % cls.type_name)
        if cls.base != "VTIBaseClass" and cls.base not in model.by_name:
            errors.add(row.where(), "base %s of %s is not a class listed above it" % (cls.base, cls.name))
        allowed = {"1"} if last_group == 0 else {str(last_group), str(last_group + 1)} & {"1", "2", "3"}
        if cls.group not in allowed:
            errors.add(row.where(), "group %r: the list runs through groups 1, 2 and 3 in that order" % cls.group)
        if cls.group in ("1", "2", "3"):
            last_group = int(cls.group)
        type_names[cls.type_name] = cls
        model.by_name[cls.name] = cls
        model.classes.append(cls)
    return model


def load_enums(model, tables, errors):
    for filename, numeric, value_column in (("numeric_enums.tsv", True, "code"),
                                            ("text_enums.tsv", False, "stored")):
        rows = read_table(os.path.join(tables, filename), ["enum", "number", "name", value_column, "text"], errors)
        previous = None
        for row in rows:
            name = row["enum"]
            enum = model.enum_by_name.get(name)
            if enum is None:
                match = re.match(r"(VTI\w+)::(E[A-Za-z0-9]+)$", name)
                if not match:
                    errors.add(row.where(), "enumeration %r is not named Class::EName" % name)
                    continue
                if match.group(1) not in model.by_name:
                    errors.add(row.where(), "class %s of enumeration %s is not in classes.tsv"
                               % (match.group(1), name))
                    continue
                enum = Enumeration(name, numeric, row)
                model.enum_by_name[name] = enum
                model.enums.append(enum)
                model.by_name[enum.owner].enums.append(enum)
            elif enum.numeric != numeric:
                errors.add(row.where(), "enumeration %s is also a %s enumeration (%s)"
                           % (name, "numeric" if enum.numeric else "text", enum.row.where()))
                continue
            elif previous != name:
                errors.add(row.where(), "the rows of %s must be consecutive (it began at %s)" % (name, enum.row.where()))
                continue
            previous = name
            expected = len(enum.rows)
            if row["number"] != str(expected):
                errors.add(row.where(), "enumerator %s of %s: expected number %d (no gaps, from 0)"
                           % (row["number"], name, expected))
                continue
            if not IDENTIFIER.match(row["name"]) or row["name"] in CPP_KEYWORDS or row["name"] == "Count":
                errors.add(row.where(), "enumerator name %r is no identifier or is reserved" % row["name"])
            if numeric:
                try:
                    code = int(row["code"], 10)
                    if not -(2 ** 63) <= code < 2 ** 63:
                        raise ValueError
                    row.values["code"] = code
                except ValueError:
                    errors.add(row.where(), "code %r is no signed 64-bit integer" % row["code"])
            elif row["stored"] == "":
                errors.add(row.where(), "a stored text must not be empty (it would read as the count value)")
            if row["text"] == "":
                errors.add(row.where(), "the display text must not be empty")
            for column in ("name", value_column, "text"):
                clash = next((r for r in enum.rows if r[column] == row[column]), None)
                if clash is not None:
                    errors.add(row.where(), "%s %r of %s repeats %s" % (column, row[column], name, clash.where()))
            enum.rows.append(row)


def load_fields(model, tables, errors):
    rows = read_table(os.path.join(tables, "fields.tsv"), ["class", "key", "kind", "target", "presence"], errors)
    for row in rows:
        cls = model.by_name.get(row["class"])
        if cls is None:
            errors.add(row.where(), "class %s is not in classes.tsv" % row["class"])
            continue
        key, kind, target = row["key"], row["kind"], row["target"]
        if not KEY.match(key):
            errors.add(row.where(), "key %r is no JSON field name of letters, digits and underscores" % key)
            continue
        if kind not in KINDS:
            errors.add(row.where(), "unknown kind %r (kinds: %s)" % (kind, ", ".join(KINDS)))
            continue
        needs = KINDS[kind][1]
        if needs is None and target:
            errors.add(row.where(), "kind %s takes no target" % kind)
            continue
        if needs == "class" and target not in model.by_name:
            errors.add(row.where(), "class %r of %s is not in classes.tsv" % (target, key))
            continue
        if needs in ("numeric", "text"):
            enum = model.enum_by_name.get(target)
            if enum is None or enum.numeric != (needs == "numeric"):
                errors.add(row.where(), "%s %r is not in %s_enums.tsv" % (kind, target, needs))
                continue
            expected = "%s::E%s" % (cls.name, upper_camel(key))
            if target != expected:
                errors.add(row.where(), "the enumeration of %s must be %s" % (key, expected))
                continue
        if row["presence"] not in ("yes", "no"):
            errors.add(row.where(), "presence is yes or no, not %r" % row["presence"])
            continue
        clash = next((f for f in cls.fields if f.key == key), None)
        if clash is not None:
            errors.add(row.where(), "key %s of %s repeats %s" % (key, cls.name, clash.row.where()))
            continue
        field = Field(row, cls)
        field.enum = model.enum_by_name.get(target) if needs in ("numeric", "text") else None
        cls.fields.append(field)


def load_identity(model, tables, errors):
    for row in read_table(os.path.join(tables, "identity_keys.tsv"), ["class", "key"], errors):
        cls = model.by_name.get(row["class"])
        if cls is None:
            errors.add(row.where(), "class %s is not in classes.tsv" % row["class"])
        elif not KEY.match(row["key"]):
            errors.add(row.where(), "identity key %r is no JSON field name" % row["key"])
        elif row["key"] in [r["key"] for r in cls.identity]:
            errors.add(row.where(), "identity key %s of %s is listed twice" % (row["key"], cls.name))
        else:
            cls.identity.append(row)


def load_members(model, tables, sources, errors):
    path = os.path.join(tables, "members.tsv")
    for row in read_table(path, ["class", "declaration", "source"], errors, optional=["include"]):
        cls = model.by_name.get(row["class"])
        member = Member(row)
        if cls is None:
            errors.add(row.where(), "class %s is not in classes.tsv" % row["class"])
        elif not member.name or not member.declaration.rstrip().endswith(";"):
            errors.add(row.where(), "a declaration names a member function and ends with ';'")
        elif sources is not None and not os.path.isfile(os.path.join(sources, member.source)):
            errors.add(row.where(), "source %s of %s::%s does not exist" % (member.source, cls.name, member.name))
        else:
            cls.members.append(member)


def member_names(model, cls):
    """Every name the class declares with its parameter list (None for a type)
    and the row that gives it, in order. A name may repeat with another
    parameter list: a static conversion and a reader overload each other, so
    "status_text" beside the enumeration of "status" keeps both statusText."""
    names = [("typeName", "", cls.row), ("classInfo", "", cls.row)]
    if cls.identity:
        names += [("identityKeys", "", cls.identity[0]),
                  ("setValue", "const QString &, const QVariant &", cls.identity[0])]
    for enum in cls.enums:
        names.append((enum.short, None, enum.row))
        names += [(n, p, enum.row) for n, p in zip(enum.conversions(), enum.parameters())]
    for field in cls.fields:
        names.append((field.reader, "", field.row))
        if field.presence_test:
            names.append((field.presence_test, "", field.row))
        if field.setter:
            names.append((field.setter, parameter_types(field.setter_argument_type()), field.row))
        names.append((field.descriptor, "", field.row))
    names += [(m.name, m.parameters, m.row) for m in cls.members]
    return names


def check_names(model, errors):
    for cls in model.classes:
        seen = {}
        for name, parameters, row in member_names(model, cls):
            if name in CPP_KEYWORDS or (name in BASE_MEMBERS and not (name == "setValue" and cls.identity)):
                errors.add(row.where(), "%s::%s would be a keyword or hide a base member" % (cls.name, name))
                continue
            clash = next((r for p, r in seen.get(name, []) if r is not row and (p is None or parameters is None
                                                                               or p == parameters)), None)
            if clash is not None:
                errors.add(row.where(), "%s::%s clashes with the member from %s" % (cls.name, name, clash.where()))
            seen.setdefault(name, []).append((parameters, row))


def load(tables, sources):
    errors = Errors()
    model = load_classes(tables, errors)
    errors.check()
    load_enums(model, tables, errors)
    load_fields(model, tables, errors)
    load_identity(model, tables, errors)
    load_members(model, tables, sources, errors)
    check_names(model, errors)
    errors.check()
    return model


# --- emitters ----------------------------------------------------------------------


class ClassOutput:
    """What the emitters contribute to one class's header and source."""

    def __init__(self):
        self.header_includes = set()
        self.forward = set()
        self.public = []       # lines inside the class body
        self.after_class = []  # lines after the class in the header
        self.source_includes = set()
        self.file_scope = []   # lines in the source's anonymous namespace
        self.source = []       # definitions


def emit_type_name(model, cls, out):
    out.public.append("static QString typeName();")
    out.source += ["QString %s::typeName()" % cls.name, "{", "    return %s;" % qstring(cls.type_name), "}", ""]


def emit_constructors(model, cls, out):
    out.public += ["%s();" % cls.name, "explicit %s(const QVariantMap &data);" % cls.name]
    base_init = " : %s()" % cls.base
    out.source += ["%s::%s()%s {}" % (cls.name, cls.name, base_init), "",
                   "%s::%s(const QVariantMap &data)%s" % (cls.name, cls.name, base_init),
                   "{", "    setData(data);", "}", ""]


def emit_equality(model, cls, out):
    out.public += ["bool operator==(const %s &other) const;" % cls.name,
                   "bool operator!=(const %s &other) const;" % cls.name]
    out.source += ["bool %s::operator==(const %s &other) const" % (cls.name, cls.name),
                   "{", "    return sameFields(other);", "}", "",
                   "bool %s::operator!=(const %s &other) const" % (cls.name, cls.name),
                   "{", "    return !sameFields(other);", "}", ""]


def emit_enumerations(model, cls, out):
    if not cls.enums:
        return
    out.source_includes.add('"model/EnumRows.h"')
    for enum in cls.enums:
        out.public.append("enum class %s : quint8 {" % enum.short)
        for row in enum.rows:
            value = "code %d" % row["code"] if enum.numeric else "stored %s" % cpp_string(row["stored"])
            out.public.append("    %s = %s, // %s, %s" % (row["name"], row["number"], cpp_string(row["text"]), value))
        out.public.append("    Count = %d, // an unknown %s" % (enum.count, "code" if enum.numeric else "text"))
        out.public.append("};")
        table = "k%sRows" % enum.short
        e = "%s::%s" % (cls.name, enum.short)
        if enum.numeric:
            out.file_scope.append("constexpr VTIEnumRows::CodeRow %s[] = {" % table)
            out.file_scope += ["    {%dLL, %s}," % (r["code"], cpp_string(r["text"])) for r in enum.rows]
            out.file_scope += ["};", ""]
            from_code, to_code, text = enum.conversions()
            out.public += ["static %s %s(qlonglong code);" % (enum.short, from_code),
                           "static qlonglong %s(%s value);" % (to_code, enum.short),
                           "static const char *%s(%s value);" % (text, enum.short)]
            out.source += [
                "%s %s::%s(qlonglong code)" % (e, cls.name, from_code),
                "{", "    return VTIEnumRows::fromCode<%s>(%s, code);" % (e, table), "}", "",
                "qlonglong %s::%s(%s value)" % (cls.name, to_code, enum.short),
                "{", "    return VTIEnumRows::toCode(%s, value);" % table, "}", "",
                "const char *%s::%s(%s value)" % (cls.name, text, enum.short),
                "{", "    return VTIEnumRows::text(%s, value);" % table, "}", ""]
        else:
            out.file_scope.append("constexpr VTIEnumRows::TextRow %s[] = {" % table)
            out.file_scope += ["    {%s, %s}," % (cpp_string(r["stored"]), cpp_string(r["text"])) for r in enum.rows]
            out.file_scope += ["};", ""]
            to_string, from_string, text = enum.conversions()
            out.public += ["static QString %s(%s value);" % (to_string, enum.short),
                           "static %s %s(const QString &stored);" % (enum.short, from_string),
                           "static const char *%s(%s value);" % (text, enum.short)]
            out.source += [
                "QString %s::%s(%s value)" % (cls.name, to_string, enum.short),
                "{", "    return VTIEnumRows::toString(%s, value);" % table, "}", "",
                "%s %s::%s(const QString &stored)" % (e, cls.name, from_string),
                "{", "    return VTIEnumRows::fromString<%s>(%s, stored);" % (e, table), "}", "",
                "const char *%s::%s(%s value)" % (cls.name, text, enum.short),
                "{", "    return VTIEnumRows::text(%s, value);" % table, "}", ""]


def reader_body(field):
    """The expression that reads and converts one field."""
    stored = "VTIBaseClass::value(%s)" % qstring(field.key)
    if field.kind == "object":
        return "%s(%s.toMap())" % (field.target, stored)
    if field.kind == "object-list":
        return "VTIBaseClass::fromVariantList<%s>(VTIBaseClass::listOf(%s))" % (field.target, stored)
    if field.kind == "list":
        return "VTIBaseClass::listOf(%s)" % stored
    if field.kind == "numeric-enum":
        return "%sFromCode(qvariant_cast<qlonglong>(%s))" % (field.enum.prefix, stored)
    if field.kind == "text-enum":
        return "%sFromString(qvariant_cast<QString>(%s))" % (field.enum.prefix, stored)
    return "qvariant_cast<%s>(%s)" % (KINDS[field.kind][0], stored)


def emit_readers(model, cls, out):
    for field in cls.fields:
        if field.kind in ("object", "object-list") and field.target != cls.name:
            out.forward.add(field.target)
            out.source_includes.add('"model/%s.h"' % field.target)
        out.public.append("%s %s() const;" % (field.result_type(), field.reader))
        out.source += ["%s %s::%s() const" % (qualified_result(cls, field), cls.name, field.reader),
                       "{", "    return %s;" % reader_body(field), "}", ""]


def qualified_result(cls, field):
    if field.kind in ("numeric-enum", "text-enum"):
        return field.target
    return field.result_type()


def emit_presence_tests(model, cls, out):
    for field in cls.fields:
        if not field.presence_test:
            continue
        key = qstring(field.key)
        out.public.append("bool %s() const;" % field.presence_test)
        out.source += ["bool %s::%s() const" % (cls.name, field.presence_test), "{",
                       "    return VTIBaseClass::contains(%s) && !VTIBaseClass::value(%s).isNull();" % (key, key),
                       "}", ""]


def emit_identity(model, cls, out):
    if not cls.identity:
        return
    out.public += ["// The keys of \"unique_hash\", in digest order.",
                   "static const QStringList &identityKeys();",
                   "// Stores through %s::setValue, then recomputes \"unique_hash\" when the key is" % cls.base,
                   "// one of identityKeys() (exact case). Hides the base's setValue.",
                   "void setValue(const QString &key, const QVariant &value);"]
    keys = ", ".join(qstring(r["key"]) for r in cls.identity)
    out.source += ["const QStringList &%s::identityKeys()" % cls.name, "{",
                   "    static const QStringList keys{%s};" % keys, "    return keys;", "}", "",
                   "void %s::setValue(const QString &key, const QVariant &value)" % cls.name, "{",
                   "    %s::setValue(key, value);" % cls.base,
                   "    if (identityKeys().contains(key))", "        updateUniqueHash(identityKeys());", "}", ""]


def emit_list_conversion(model, cls, out):
    if cls not in model.list_element_classes():
        return
    signature = "std::vector<%s> VTIBaseClass::fromVariantList<%s>(const QVariantList &list);" % (cls.name, cls.name)
    out.after_class += ["extern template " + signature]
    out.source += ["template " + signature, ""]


def emit_members(model, cls, out):
    if not cls.members:
        return
    out.public.append("// Hand-written, see model/tables/members.tsv.")
    for member in cls.members:
        if member.include:
            out.header_includes.add('"%s"' % member.include)
        out.public.append(member.declaration)


def store_class(model, cls):
    """Where the class's setters store: the nearest class of its chain with
    identity keys (its setValue keeps "unique_hash"), else the base's map."""
    return next((c.name for c in model.chain(cls) if c.identity), "VTIBaseClass")


def emit_setters(model, cls, out):
    store = store_class(model, cls)
    for field in cls.fields:
        if not field.setter:
            continue
        argument = field.setter_argument_type()
        parameter = argument + ("value" if argument.endswith("&") else " value")
        out.public.append("void %s(%s);" % (field.setter, parameter))
        out.source += ["void %s::%s(%s)" % (cls.name, field.setter, parameter), "{",
                       "    %s::setValue(%s, %s);" % (store, qstring(field.key), field.setter_value()), "}", ""]


def emit_descriptors(model, cls, out):
    """classInfo and one descriptor per own field. Nothing is cached: every
    call copies the class's record from the registry and searches the copy,
    so a derived class's getters read its own entry and a reload shows at
    the next call."""
    out.header_includes.add('"model/VTIClassInfo.h"')
    out.source_includes.add('"model/VTIClassRegistry.h"')
    out.public += ["// The class's record in VTIClassRegistry (empty before a load), and",
                   "// the record of each own field (VTIClassInfo::field: the class's own",
                   "// fields, then its bases'; the empty field, type 13, when none has it).",
                   "static VTIClassInfo classInfo();"]
    out.source += ["VTIClassInfo %s::classInfo()" % cls.name, "{",
                   "    return VTIClassRegistry::classInfo(typeName());", "}", ""]
    for field in cls.fields:
        out.public.append("static VTIFieldInfo %s();" % field.descriptor)
        out.source += ["VTIFieldInfo %s::%s()" % (cls.name, field.descriptor), "{",
                       "    return classInfo().field(%s);" % qstring(field.key), "}", ""]


CLASS_EMITTERS = [
    emit_type_name,
    emit_constructors,
    emit_equality,
    emit_enumerations,
    emit_readers,
    emit_presence_tests,
    emit_identity,
    emit_list_conversion,
    emit_members,
    emit_setters,
    emit_descriptors,
]

BANNER = "// Generated by model/generate_model.py from model/tables; do not edit."


def class_files(model, cls):
    out = ClassOutput()
    for emitter in CLASS_EMITTERS:
        emitter(model, cls, out)
    base_header = "model/VTIBaseClass.h" if cls.base == "VTIBaseClass" else "model/%s.h" % cls.base
    header = [BANNER, "#pragma once", "", '#include "%s"' % base_header]
    header += ["#include %s" % i for i in sorted(out.header_includes)]
    header += ["", "#include <QDate>", "#include <QDateTime>", "#include <QString>", "#include <QStringList>",
               "#include <QVariant>", "#include <QVariantList>", "#include <QVariantMap>", "", "#include <vector>", ""]
    header += ["class %s;" % f for f in sorted(out.forward)]
    if out.forward:
        header.append("")
    header += ["class %s : public %s" % (cls.name, cls.base), "{", "public:"]
    header += ["    " + line for line in out.public]
    header += ["};", ""]
    if out.after_class:
        header += out.after_class + [""]
    source = [BANNER, '#include "model/%s.h"' % cls.name, ""]
    includes = sorted(out.source_includes - {'"model/%s.h"' % cls.name})
    source += ["#include %s" % i for i in includes]
    if includes:
        source.append("")
    if out.file_scope:
        source += ["namespace {", ""] + out.file_scope + ["} // namespace", ""]
    source += out.source
    return "\n".join(header), "\n".join(source)


# --- the manifest ------------------------------------------------------------------
#
# Each column: (C++ type, member name, comment, value for one row). The value
# functions return C++ expressions; lambdas without capture become function
# pointers.


def bool_text(flag):
    return "true" if flag else "false"


def optional_string(text):
    return cpp_string(text) if text else "nullptr"


def read_as_variant(field):
    """A lambda that reads the field from a map and wraps the result."""
    call = "%s(data).%s()" % (field.owner.name, field.reader)
    if field.kind == "object":
        value = "QVariant(%s.data())" % call
    elif field.kind == "object-list":
        value = "listOfMaps(%s)" % call
    elif field.kind in ("numeric-enum", "text-enum"):
        value = "QVariant(int(%s))" % call
    else:
        value = "QVariant::fromValue(%s)" % call
    return "[](const QVariantMap &data) -> QVariant { return %s; }" % value


CLASS_COLUMNS = [
    ("const char *", "className", "", lambda m, c: cpp_string(c.name)),
    ("const char *", "baseName", "VTIBaseClass or a class listed before", lambda m, c: cpp_string(c.base)),
    ("const char *", "typeName", "as in the table", lambda m, c: cpp_string(c.type_name)),
    ("VTIClassInfo (*)()", "classInfo", "the class's classInfo()", lambda m, c: "&%s::classInfo" % c.name),
    ("int", "group", "", lambda m, c: c.group),
    ("QString (*)()", "typeNameOf", "the class's typeName()", lambda m, c: "&%s::typeName" % c.name),
    ("bool (*)(const QVariantMap &, const QVariantMap &)", "equal",
     "operator== of two objects made from the maps",
     lambda m, c: "[](const QVariantMap &a, const QVariantMap &b) { return %s(a) == %s(b); }" % (c.name, c.name)),
    ("bool (*)(const QVariantMap &, const QVariantMap &)", "notEqual", "operator!=",
     lambda m, c: "[](const QVariantMap &a, const QVariantMap &b) { return %s(a) != %s(b); }" % (c.name, c.name)),
    ("QVariantMap (*)(const QVariantMap &, const QString &, const QVariant &)", "setValue",
     "the map after the class's own setValue (or the inherited one)",
     lambda m, c: ("[](const QVariantMap &data, const QString &key, const QVariant &value) "
                   "{ %s object(data); object.setValue(key, value); return object.data(); }" % c.name)),
    ("const QStringList &(*)()", "identityKeys", "nullptr without identity keys",
     lambda m, c: "&%s::identityKeys" % c.name if c.identity else "nullptr"),
    ("QVariantList (*)(const QVariantList &)", "fromVariantList",
     "the maps of VTIBaseClass::fromVariantList; nullptr unless a list field holds the class",
     lambda m, c: ("[](const QVariantList &list) { return listOfMaps(VTIBaseClass::fromVariantList<%s>"
                   "(list)); }" % c.name) if c in m.list_element_classes() else "nullptr"),
]

def set_with_argument(field):
    """A lambda that calls the setter on an object made from a map."""
    argument = field.setter_parts(SETTER_ARGUMENTS[field.setter_kind])
    return ("[](const QVariantMap &data, const QVariant &argument) { %s object(data); object.%s(%s); "
            "return object.data(); }" % (field.owner.name, field.setter, argument))


FIELD_COLUMNS = [
    ("const char *", "className", "the class that declares the field", lambda m, f: cpp_string(f.owner.name)),
    ("const char *", "key", "", lambda m, f: cpp_string(f.key)),
    ("const char *", "kind", "as in the table", lambda m, f: cpp_string(f.kind)),
    ("const char *", "target", "element class or enumeration; nullptr for other kinds",
     lambda m, f: optional_string(f.target)),
    ("bool", "presence", "", lambda m, f: bool_text(f.presence)),
    ("const char *", "reader", "", lambda m, f: cpp_string(f.reader)),
    ("const char *", "presenceTest", "nullptr without one", lambda m, f: optional_string(f.presence_test)),
    ("QVariant (*)(const QVariantMap &)", "read",
     "the reader on an object made from the map: objects as their maps, object lists as lists of maps, "
     "enumerators as ints", lambda m, f: read_as_variant(f)),
    ("bool (*)(const QVariantMap &)", "has", "the presence test; nullptr without one",
     lambda m, f: ("[](const QVariantMap &data) { return %s(data).%s(); }" % (f.owner.name, f.presence_test))
     if f.presence_test else "nullptr"),
    ("const char *", "setter", "", lambda m, f: optional_string(f.setter)),
    ("const char *", "setterKind", "text, text-or-null, bool, integer, real, map, list, object, object-list, "
     "enum-code, enum-text, date, datetime or datetime-or-null",
     lambda m, f: optional_string(f.setter_kind)),
    ("QVariantMap (*)(const QVariantMap &, const QVariant &)", "set",
     "the map after the setter on an object made from the map; the argument converted to the setter's type "
     "(QString, bool, qlonglong, double, QVariantMap, QVariantList, QDate, QDateTime; an object from its map, "
     "an object list from a list of maps, an enumerator from its number)",
     lambda m, f: set_with_argument(f) if f.setter else "nullptr"),
    ("const char *", "descriptor", "the field-descriptor getter's name", lambda m, f: cpp_string(f.descriptor)),
    ("VTIFieldInfo (*)()", "describe", "the field-descriptor getter",
     lambda m, f: "&%s::%s" % (f.owner.name, f.descriptor)),
]


def enum_lambdas(enum):
    e = enum.name
    if enum.numeric:
        from_code, to_code, text = enum.conversions()
        return {
            "toCode": "[](int v) { return %s::%s(%s(v)); }" % (enum.owner, to_code, e),
            "fromCode": "[](qlonglong c) { return int(%s::%s(c)); }" % (enum.owner, from_code),
            "toString": "nullptr", "fromString": "nullptr",
            "text": "[](int v) { return %s::%s(%s(v)); }" % (enum.owner, text, e),
        }
    to_string, from_string, text = enum.conversions()
    return {
        "toCode": "nullptr", "fromCode": "nullptr",
        "toString": "[](int v) { return %s::%s(%s(v)); }" % (enum.owner, to_string, e),
        "fromString": "[](const QString &s) { return int(%s::%s(s)); }" % (enum.owner, from_string),
        "text": "[](int v) { return %s::%s(%s(v)); }" % (enum.owner, text, e),
    }


ENUM_COLUMNS = [
    ("const char *", "name", "Class::EName", lambda m, e: cpp_string(e.name)),
    ("bool", "numeric", "a code enumeration; else a text enumeration", lambda m, e: bool_text(e.numeric)),
    ("int", "count", "the count value", lambda m, e: e.count),
    ("const char *", "fromCodeName", "the conversions' names (numeric: FromCode, ToCode, Text; "
     "text: ToString, FromString, Text)", lambda m, e: cpp_string(e.conversions()[0])),
    ("const char *", "toCodeName", "", lambda m, e: cpp_string(e.conversions()[1])),
    ("const char *", "textName", "", lambda m, e: cpp_string(e.conversions()[2])),
    ("qlonglong (*)(int)", "toCode", "numeric only; the argument is the enumerator",
     lambda m, e: enum_lambdas(e)["toCode"]),
    ("int (*)(qlonglong)", "fromCode", "numeric only", lambda m, e: enum_lambdas(e)["fromCode"]),
    ("QString (*)(int)", "toString", "text only", lambda m, e: enum_lambdas(e)["toString"]),
    ("int (*)(const QString &)", "fromString", "text only", lambda m, e: enum_lambdas(e)["fromString"]),
    ("const char *(*)(int)", "text", "the display text; nullptr from the count value on",
     lambda m, e: enum_lambdas(e)["text"]),
]

ENUMERATOR_COLUMNS = [
    ("const char *", "enumName", "", lambda m, er: cpp_string(er[0].name)),
    ("int", "number", "", lambda m, er: er[1]["number"]),
    ("const char *", "name", "", lambda m, er: cpp_string(er[1]["name"])),
    ("qlonglong", "code", "numeric enumerations; 0 for text ones",
     lambda m, er: "%dLL" % er[1]["code"] if er[0].numeric else "0"),
    ("const char *", "stored", "text enumerations; nullptr for numeric ones",
     lambda m, er: "nullptr" if er[0].numeric else cpp_string(er[1]["stored"])),
    ("const char *", "text", "the display text", lambda m, er: cpp_string(er[1]["text"])),
]

MANIFEST_TABLES = [
    # (entry type, accessor, columns, rows of the model)
    ("ClassEntry", "classes", CLASS_COLUMNS, lambda m: m.classes),
    ("FieldEntry", "fields", FIELD_COLUMNS, lambda m: [f for c in m.classes for f in c.fields]),
    ("EnumEntry", "enumerations", ENUM_COLUMNS, lambda m: m.enums),
    ("EnumeratorEntry", "enumerators", ENUMERATOR_COLUMNS, lambda m: [(e, r) for e in m.enums for r in e.rows]),
]


def member_declaration(ctype, name):
    if "(*)" in ctype:
        return ctype.replace("(*)", "(*%s)" % name, 1) + ";"
    return "%s%s%s;" % (ctype, "" if ctype.endswith("*") else " ", name)


def manifest_files(model):
    header = [BANNER, "#pragma once", "",
              "// Every class, field and enumeration of the inventory model with its facts and",
              "// its generated members reachable through plain functions, in table order: for",
              "// tests that walk the whole model and for the probe program.", "",
              '#include "model/VTIClassInfo.h"', "",
              "#include <QString>", "#include <QStringList>", "#include <QVariant>", "#include <QVariantList>",
              "#include <QVariantMap>", "", "#include <cstddef>", "", "namespace VTIManifest {", "",
              "template<typename T>", "struct Rows", "{", "    const T *first;", "    std::size_t size;",
              "    const T *begin() const { return first; }", "    const T *end() const { return first + size; }",
              "};", ""]
    for entry, accessor, columns, _ in MANIFEST_TABLES:
        header += ["struct %s" % entry, "{"]
        for ctype, name, comment, _ in columns:
            header.append("    %s%s" % (member_declaration(ctype, name), " // " + comment if comment else ""))
        header += ["};", ""]
    for entry, accessor, _, _ in MANIFEST_TABLES:
        header.append("Rows<%s> %s();" % (entry, accessor))
    header += ["", "// The class of a type name or a class name, nullptr when there is none.",
               "const ClassEntry *classOfTypeName(const QString &typeName);",
               "const ClassEntry *classNamed(const QString &className);",
               "// The enumeration of a name such as \"VTIClient::EState\", nullptr when there is none.",
               "const EnumEntry *enumerationNamed(const QString &name);", "",
               "} // namespace VTIManifest", ""]

    source = [BANNER, '#include "model/ModelManifest.h"', ""]
    source += ['#include "model/%s.h"' % c.name for c in model.classes]
    source += ["", "namespace VTIManifest {", "", "namespace {", "",
               "template<typename T>", "QVariantList listOfMaps(const std::vector<T> &objects)", "{",
               "    QVariantList list;", "    for (const T &object : objects)", "        list.append(object.data());",
               "    return list;", "}", ""]
    for entry, accessor, columns, rows_of in MANIFEST_TABLES:
        rows = rows_of(model)
        source.append("const %s k%s[] = {" % (entry, entry))
        for row in rows:
            values = [str(value(model, row)) for _, _, _, value in columns]
            source.append("    {" + ", ".join(values) + "},")
        if not rows:
            source.append("    {},")
        source += ["};", ""]
    source += ["} // namespace", ""]
    for entry, accessor, _, rows_of in MANIFEST_TABLES:
        source += ["Rows<%s> %s()" % (entry, accessor), "{",
                   "    return {k%s, %d};" % (entry, len(rows_of(model))), "}", ""]
    source += ["const ClassEntry *classOfTypeName(const QString &typeName)", "{",
               "    for (const ClassEntry &entry : classes()) {",
               "        if (typeName == QLatin1String(entry.typeName))", "            return &entry;", "    }",
               "    return nullptr;", "}", "",
               "const ClassEntry *classNamed(const QString &className)", "{",
               "    for (const ClassEntry &entry : classes()) {",
               "        if (className == QLatin1String(entry.className))", "            return &entry;", "    }",
               "    return nullptr;", "}", "",
               "const EnumEntry *enumerationNamed(const QString &name)", "{",
               "    for (const EnumEntry &entry : enumerations()) {",
               "        if (name == QLatin1String(entry.name))", "            return &entry;", "    }",
               "    return nullptr;", "}", "", "} // namespace VTIManifest", ""]
    return "\n".join(header), "\n".join(source)


# --- output ------------------------------------------------------------------------


def output_names(classes):
    names = []
    for name in [c.name for c in classes] + ["ModelManifest"]:
        names += ["model/%s.h" % name, "model/%s.cpp" % name]
    return names


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return False
    except OSError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(temporary, path)
    return True


def generate(model, out):
    files = {}
    for cls in model.classes:
        header, source = class_files(model, cls)
        files["model/%s.h" % cls.name] = header
        files["model/%s.cpp" % cls.name] = source
    files["model/ModelManifest.h"], files["model/ModelManifest.cpp"] = manifest_files(model)
    written = [name for name, text in files.items() if write_if_changed(os.path.join(out, name), text + "\n")]
    folder = os.path.join(out, "model")
    for name in os.listdir(folder):
        if "model/" + name not in files and (name.endswith(".h") or name.endswith(".cpp")):
            os.remove(os.path.join(folder, name))
    return written


def main(argv):
    parser = argparse.ArgumentParser(description="Generates the inventory model classes from their tables.")
    parser.add_argument("--tables", required=True)
    parser.add_argument("--sources", help="the folder of the hand-written members' sources")
    parser.add_argument("--out")
    parser.add_argument("--list-outputs", action="store_true")
    args = parser.parse_args(argv)
    try:
        if args.list_outputs:
            errors = Errors()
            model = load_classes(args.tables, errors)
            errors.check()
            print(";".join(output_names(model.classes)), end="")
            return 0
        if not args.out:
            parser.error("--out is needed")
        generate(load(args.tables, args.sources), args.out)
        return 0
    except DataError as e:
        print(str(e), file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
