#!/usr/bin/env python3
"""The model generator: bad rows stop it naming file and line, an edited row
rewrites only the files it changes, and the names follow the key rules."""

import importlib.util
import io
import os
import shutil
import tempfile
import unittest
from contextlib import redirect_stderr

MODEL_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
spec = importlib.util.spec_from_file_location("generate_model", os.path.join(MODEL_DIR, "generate_model.py"))
gen = importlib.util.module_from_spec(spec)
spec.loader.exec_module(gen)


class TablesFixture(unittest.TestCase):
    """A copy of the project's tables to spoil."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.tables = os.path.join(self.dir, "tables")
        self.out = os.path.join(self.dir, "out")
        self.reset()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def reset(self):
        """Fresh tables and no output."""
        for folder in (self.tables, self.out):
            shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(os.path.join(MODEL_DIR, "tables"), self.tables)

    def path(self, name):
        return os.path.join(self.tables, name)

    def lines(self, name):
        with open(self.path(name), encoding="utf-8") as f:
            return f.read().split("\n")

    def write(self, name, lines):
        with open(self.path(name), "w", encoding="utf-8") as f:
            f.write("\n".join(lines))

    def insert_after(self, name, prefix, row):
        """Puts the row after the last line starting with prefix (at the end
        when prefix is None); returns its line number."""
        lines = self.lines(name)
        while lines and lines[-1] == "":
            lines.pop()
        at = len(lines) if prefix is None else max(i for i, l in enumerate(lines) if l.startswith(prefix)) + 1
        lines.insert(at, row)
        self.write(name, lines)
        return at + 1

    def replace(self, name, prefix, row):
        lines = self.lines(name)
        at = next(i for i, l in enumerate(lines) if l.startswith(prefix))
        lines[at] = row
        self.write(name, lines)
        return at + 1

    def run_generator(self, *extra):
        stderr = io.StringIO()
        with redirect_stderr(stderr):
            status = gen.main(["--tables", self.tables, "--sources", MODEL_DIR, "--out", self.out, *extra])
        return status, stderr.getvalue()


class BadRows(TablesFixture):
    def test_the_project_tables_generate(self):
        self.assertEqual(self.run_generator(), (0, ""))

    def test_each_bad_row_names_its_file_and_line(self):
        cases = [
            # (file, insert after the last line with this prefix / replace it, row, message)
            ("fields.tsv", None, "VTIPolicy\textra\tflags\t\tno", "unknown kind 'flags'"),
            ("fields.tsv", None, "VTIPolicy\tx\tobject\tVTINope\tno", "class 'VTINope' of x is not in classes.tsv"),
            ("fields.tsv", None, "VTIPolicy\tx\tnumeric-enum\tVTIPolicy::EX\tno", "is not in numeric_enums.tsv"),
            ("fields.tsv", None, "VTIPolicy\tx\tnumeric-enum\tVTIPolicy::EPayload\tno",
             "is not in numeric_enums.tsv"),
            ("fields.tsv", None, "VTIPolicy\tpayload_kind\ttext-enum\tVTIPolicy::EPayload\tno",
             "must be VTIPolicy::EPayloadKind"),
            ("fields.tsv", None, "VTIPolicy\tis_active\tflag\t\tno", "key is_active of VTIPolicy repeats"),
            ("fields.tsv", None, "VTIPolicy\tisActive\tflag\t\tno", "VTIPolicy::isActive clashes"),
            ("fields.tsv", None, "VTIPolicy\tactive\tflag\t\tyes", None),  # hasActive: no clash
            # A reader may not take a descriptor getter's name, nor two keys one descriptor.
            ("fields.tsv", None, "VTIPolicy\tis_active_field\tflag\t\tno", "VTIPolicy::isActiveField clashes"),
            ("fields.tsv", None, "VTIPolicy\tisActive_\tflag\t\tno", "VTIPolicy::isActiveField clashes"),
            ("fields.tsv", None, "VTIPolicy\tdata\tmap\t\tno", "hide a base member"),
            ("fields.tsv", None, "VTIPolicy\tclass\ttext\t\tno", "keyword"),
            ("fields.tsv", None, "VTIPolicy\tx\tflag\t\tmaybe", "presence is yes or no"),
            ("fields.tsv", None, "VTIPolicy\tx\tflag", "expected 5 columns, found 3"),
            ("fields.tsv", None, "VTIPolicy\tx\tflag\tVTIClient\tno", "takes no target"),
            ("fields.tsv", None, "VTIPolicy\t__\ttext\t\tno", "no JSON field name"),
            ("fields.tsv", None, "VTINope\tx\ttext\t\tno", "class VTINope is not in classes.tsv"),
            ("numeric_enums.tsv", "VTIClient::EState\t4", "VTIClient::EState\t6\tExtra\t9\tExtra",
             "expected number 5 (no gaps, from 0)"),
            ("numeric_enums.tsv", "VTIClient::EState\t4", "VTIClient::EState\t5\tExtra\t1\tExtra", "code 1 of"),
            ("numeric_enums.tsv", "VTIClient::EState\t4", "VTIClient::EState\t5\tExtra\t9\tTracked",
             "text 'Tracked' of VTIClient::EState repeats"),
            ("numeric_enums.tsv", "VTIClient::EState\t4", "VTIClient::EState\t5\tTracked\t9\tExtra",
             "name 'Tracked' of VTIClient::EState repeats"),
            ("numeric_enums.tsv", "VTIClient::EState\t4", "VTIClient::EState\t5\tExtra\tx\tExtra",
             "no signed 64-bit integer"),
            ("numeric_enums.tsv", "VTIClient::EState\t4", "VTIClient::EState\t5\tCount\t9\tExtra", "reserved"),
            ("numeric_enums.tsv", "VTIClient::EState\t4", "VTIClient::EState\t5\tnew\t9\tExtra", "reserved"),
            ("numeric_enums.tsv", None, "VTIApplication::EBinaryKind\t8\tExtra\t99\tExtra", "must be consecutive"),
            ("numeric_enums.tsv", None, "VTINope::EX\t0\tA\t0\tA", "class VTINope of enumeration"),
            ("numeric_enums.tsv", None, "VTIClient::state\t0\tA\t0\tA", "not named Class::EName"),
            ("text_enums.tsv", None, "VTIClient::EState\t0\tA\tA\tA", "also a numeric enumeration"),
            ("text_enums.tsv", "VTIPolicy::EPayload\t2", "VTIPolicy::EPayload\t3\tNone\t\tNone",
             "stored text must not be empty"),
            ("text_enums.tsv", "VTIPolicy::EPayload\t2", "VTIPolicy::EPayload\t3\tOther\tKiosk policy\tOther",
             "stored 'Kiosk policy' of VTIPolicy::EPayload repeats"),
            ("identity_keys.tsv", None, "VTINope\tname", "class VTINope is not in classes.tsv"),
            ("identity_keys.tsv", None, "VTIPolicy\tpayload", "listed twice"),
            ("members.tsv", None, "VTIPolicy\tint count() const;\tNoSuchFile.cpp", "NoSuchFile.cpp"),
            ("members.tsv", None, "VTIPolicy\tint count() const\tVTIBaseClass.cpp", "ends with ';'"),
            ("members.tsv", None, "VTIPolicy\tbool isActive() const;\tVTIBaseClass.cpp", "clashes"),
            # A reader may overload a conversion of another parameter list, not one of the same.
            ("fields.tsv", None, "VTIPolicy\tpayload_text\ttext\t\tno", None),
            # Setters are members too: a hand-written one of the same name and types clashes.
            ("members.tsv", None, "VTIPolicy\tvoid setIsActive(bool on);\tVTIBaseClass.cpp",
             "VTIPolicy::setIsActive clashes"),
            ("members.tsv", None, "VTIPolicy\tstatic QString payloadText(EPayload payload);\tVTIBaseClass.cpp",
             "VTIPolicy::payloadText clashes"),
            ("members.tsv", None, "VTIPolicy\tint payloadText(unsigned int code) const;\tVTIBaseClass.cpp", None),
        ]
        for name, prefix, row, message in cases:
            with self.subTest(row=row):
                self.reset()
                line = self.insert_after(name, prefix, row)
                status, errors = self.run_generator()
                if message is None:
                    self.assertEqual((status, errors), (0, ""))
                else:
                    self.assertEqual(status, 1)
                    self.assertIn("%s:%d: " % (self.path(name), line), errors)
                    self.assertIn(message, errors)
                    self.assertFalse(os.path.exists(self.out), "nothing is written from bad data")

    def test_class_list_errors(self):
        cases = [
            ("VTIAndroidEnterprise\t", "VTIAndroidEnterprise\tVTIClient\tAndroidEnterprise\t1",
             "base VTIClient of VTIAndroidEnterprise is not a class listed above it"),
            ("VTIAndroidEnterprise\t", "VTIAndroidEnterprise\tVTIBaseClass\tEnterprise\t1",
             "the type name of VTIAndroidEnterprise must be 'AndroidEnterprise'"),
            ("VTIAndroidEnterprise\t", "VTIAndroidEnterprise\tVTIBaseClass\tAndroidEnterprise\t2", "group"),
            ("VTIAndroidPolicy\t", "VTIAndroidEnterprise\tVTIBaseClass\tAndroidEnterprise\t1", "listed twice"),
            ("class\t", "class\tbase\ttype", "the header must name the columns"),
        ]
        for prefix, row, message in cases:
            with self.subTest(row=row):
                self.reset()
                line = self.replace("classes.tsv", prefix, row)
                status, errors = self.run_generator()
                self.assertEqual(status, 1)
                self.assertIn("classes.tsv:%d: " % line, errors)
                self.assertIn(message, errors)
                # --list-outputs, which CMake runs when it configures, fails the same way
                self.assertEqual(self.run_generator("--list-outputs"), (status, errors))

    def test_all_errors_are_reported_at_once(self):
        first = self.insert_after("fields.tsv", None, "VTIPolicy\ta\tflags\t\tno")
        second = self.insert_after("fields.tsv", None, "VTIPolicy\tb\tobject\tVTINope\tno")
        status, errors = self.run_generator()
        self.assertEqual(status, 1)
        self.assertEqual(len(errors.strip().split("\n")), 2)
        self.assertIn("fields.tsv:%d:" % first, errors)
        self.assertIn("fields.tsv:%d:" % second, errors)


class Regeneration(TablesFixture):
    def generate(self):
        return set(gen.generate(gen.load(self.tables, MODEL_DIR), self.out))

    def test_an_edited_row_rewrites_only_what_it_changes(self):
        first = self.generate()
        listed = set(gen.output_names(gen.load(self.tables, MODEL_DIR).classes))
        self.assertEqual(first, listed)
        self.assertEqual(self.generate(), set())

        self.replace("fields.tsv", "VTIPolicy\tis_active\t", "VTIPolicy\tis_active\tflag\t\tyes")
        self.assertEqual(self.generate(), {"model/VTIPolicy.h", "model/VTIPolicy.cpp", "model/ModelManifest.cpp"})
        with open(os.path.join(self.out, "model/VTIPolicy.h"), encoding="utf-8") as f:
            self.assertIn("bool hasIsActive() const;", f.read())

    def test_a_class_taken_off_the_list_loses_its_files(self):
        self.generate()
        lines = [l for l in self.lines("classes.tsv") if not l.startswith("VTICustomFields\t")]
        self.write("classes.tsv", lines)
        self.generate()
        self.assertFalse(os.path.exists(os.path.join(self.out, "model/VTICustomFields.h")))
        self.assertTrue(os.path.exists(os.path.join(self.out, "model/VTICustomFieldDefinition.h")))


class Names(unittest.TestCase):
    def test_readers_and_presence_tests_follow_the_key(self):
        cases = {
            "is_global": ("isGlobal", "IsGlobal"),
            "device_id": ("deviceId", "DeviceId"),
            "default_value": ("defaultValue", "DefaultValue"),
            "bootMode": ("bootMode", "BootMode"),
            "userID": ("userID", "UserID"),
            "max_cache_pressure_last_1_hour": ("maxCachePressureLast1Hour", "MaxCachePressureLast1Hour"),
            "_token": ("token", "Token"),
            "vantrell_client_version": ("vantrellClientVersion", "VantrellClientVersion"),
        }
        for key, (lower, upper) in cases.items():
            self.assertEqual((gen.lower_camel(key), gen.upper_camel(key)), (lower, upper), key)

    def test_setters_follow_the_key_and_the_row(self):
        cases = [
            # (key, kind, presence, setter, setter kind)
            ("_token", "text", "no", "setToken", "text"),
            ("userID", "text", "yes", "setUserID", "text-or-null"),
            ("has_sip_issue_10_12", "flag", "yes", "setHasSipIssue1012", "bool"),
            ("last_check_in", "date-time", "yes", "setLastCheckIn", "datetime-or-null"),
            ("location_date", "date-time", "no", "setLocationDate", "datetime"),
            ("dateUsed", "date", "yes", "setDateUsed", "date"),
            ("state", "numeric-enum", "no", "setState", "enum-code"),
            ("bootMode", "text-enum", "no", "setBootMode", "enum-text"),
            ("applications", "object-list", "no", "setApplications", "object-list"),
        ]
        for key, kind, presence, setter, setter_kind in cases:
            row = gen.Row("fields.tsv", 1, {"class": "VTIClient", "key": key, "kind": kind, "target": "",
                                            "presence": presence})
            field = gen.Field(row, None)
            self.assertEqual((field.setter, field.setter_kind), (setter, setter_kind), key)

    def test_descriptor_getters_raise_the_character_after_each_underscore(self):
        cases = {
            "display_name": "displayNameField",
            "_token": "TokenField",
            "userID": "userIDField",
            "annotatedUser": "annotatedUserField",
            "max_cache_pressure_last_1_hour": "maxCachePressureLast1HourField",
            "has_sip_issue_10_12": "hasSipIssue1012Field",
            "a__b_": "aBField",
        }
        for key, name in cases.items():
            self.assertEqual(gen.descriptor_name(key), name, key)

    def test_conversions_follow_the_enumeration(self):
        numeric = gen.Enumeration("VTIIOSSecurity::EFdeVantrellRecoveryKey", True, None)
        self.assertEqual(numeric.conversions(), ["fdeVantrellRecoveryKeyFromCode", "fdeVantrellRecoveryKeyToCode",
                                                 "fdeVantrellRecoveryKeyText"])
        text = gen.Enumeration("VTIPolicy::EPayload", False, None)
        self.assertEqual(text.conversions(), ["payloadToString", "payloadFromString", "payloadText"])

    def test_parameter_lists_compare_by_their_types(self):
        cases = {
            "const QString &key, bool b = true": "const QString &, bool",
            "const QVariantMap& data": "const QVariantMap &",
            "unsigned int code": "unsigned int",
            "EPayload": "EPayload",
            "": "",
        }
        for text, types in cases.items():
            self.assertEqual(gen.parameter_types(text), types, text)

    def test_texts_become_safe_literals(self):
        self.assertEqual(gen.cpp_string('a"b\\c??=\u00e9'), '"a\\"b\\\\c\\077\\077=\\303\\251"')


if __name__ == "__main__":
    unittest.main()
