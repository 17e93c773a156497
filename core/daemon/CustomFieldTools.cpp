/*
 * Writes or removes one key of the custom-fields file as a one-shot command that ends in an exit
 * code. The overloads without a path fill in Paths::customFile() and pass on to those that take
 * one. Both tools run through editCustomFile(), which parses the arguments, applies the tool's
 * lambda to the opened settings, syncs them, and only then prints the text the lambda returned.
 */
#include "core/daemon/CustomFieldTools.h"

#include "core/Paths.h"
#include "core/VariantUtils.h"
#include "inventory/InventoryUserFields.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cstdio>

namespace VT {

namespace {

void print(FILE *stream, const QByteArray &text)
{
    // Written by length, not as a format string, so a '%' in a key or value is printed as it
    // stands.
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
    std::fflush(stream);
}

QByteArray notWritableMessage(const QString &path)
{
    return QByteArray("the custom.ini file at '") + path.toLocal8Bit() + "'' cannot be written to.\n";
}

} // namespace

bool parseCustomFieldArguments(const QString &customFile, int argc, char **argv, QString *key, QVariant *value,
                               bool *silent)
{
    // A missing file would fail the writable test below, so it is created first; a failed creation
    // is caught by that same test.
    if (!QFileInfo::exists(customFile))
        createCustomFile(customFile);
    if (!QFileInfo(customFile).isWritable()) {
        print(stderr, notWritableMessage(customFile));
        return false;
    }

    *silent = false;
    // key and value are set only when their option appears, so the caller passes them in empty.
    // With "-key site -value Graz" the word after each option is taken as its text, yet the loop
    // still looks at that word in its own turn.
    for (int i = 0; i < argc; ++i) {
        const QByteArray word(argv[i]);
        const QString next = i + 1 < argc ? QString::fromLocal8Bit(argv[i + 1]) : QString();
        if (word == "-key")
            *key = next;
        else if (word == "-value")
            *value = QVariant(next);
        else if (word == "-silent")
            *silent = true;
    }

    // This matters most for the delete tool: QSettings::remove() with an empty key clears the
    // whole current group, here the entire file.
    if (key->isEmpty()) {
        print(stderr, "the value of the -key parameter must be specified, and it must not be empty\n");
        return false;
    }
    // The settings file would take either character as a group separator and
    // store some other key than the one given.
    if (key->contains(QLatin1Char('/')) || key->contains(QLatin1Char('\\'))) {
        print(stderr, "the value of the -key parameter must not contain '/' or '\\': '" + key->toLocal8Bit() + "'\n");
        return false;
    }
    return true;
}

namespace {

// Reads the arguments, applies the change to the file and, unless silent,
// prints what the change reports. A write that fails is reported, never
// announced as done.
template<typename Change>
int editCustomFile(const QString &customFile, int argc, char **argv, Change change)
{
    QString key;
    QVariant value;
    bool silent = false;
    if (!parseCustomFieldArguments(customFile, argc, argv, &key, &value, &silent))
        return 1;

    QSettings settings(customFile, QSettings::IniFormat);
    const QByteArray announcement = change(settings, key, value);
    // Forces the write now, so that status() covers it; otherwise the destructor would write after
    // the result had been decided.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        print(stderr, notWritableMessage(customFile));
        return 1;
    }
    if (!silent)
        print(stdout, announcement);
    return 0;
}

} // namespace

int runWriteCustomFieldTool(const QString &customFile, int argc, char **argv)
{
    return editCustomFile(customFile, argc, argv, [](QSettings &settings, const QString &key, const QVariant &value) {
        settings.setValue(key, isEmptyVariant(value) ? QVariant() : value);
        // Without "-value" the text shown is 'NULL'; with an empty "-value" it is ''.
        const QByteArray shown = value.isValid() ? value.toString().toLocal8Bit() : QByteArray("NULL");
        return "set key '" + key.toLocal8Bit() + "' to value '" + shown + "'\n";
    });
}

int runDeleteCustomFieldTool(const QString &customFile, int argc, char **argv)
{
    return editCustomFile(customFile, argc, argv, [](QSettings &settings, const QString &key, const QVariant &) {
        // Removing a key that is not in the file is no error: the tool still announces it and
        // returns 0.
        settings.remove(key);
        return "remove key '" + key.toLocal8Bit() + "'\n";
    });
}

bool parseCustomFieldArguments(int argc, char **argv, QString *key, QVariant *value, bool *silent)
{
    return parseCustomFieldArguments(Paths::customFile(), argc, argv, key, value, silent);
}

int runWriteCustomFieldTool(int argc, char **argv)
{
    return runWriteCustomFieldTool(Paths::customFile(), argc, argv);
}

int runDeleteCustomFieldTool(int argc, char **argv)
{
    return runDeleteCustomFieldTool(Paths::customFile(), argc, argv);
}

} // namespace VT
