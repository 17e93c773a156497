// vtinv-probe: answers questions about the inventory model from the command
// line, one JSON object on standard output per call.
//
//   vtinv-probe model read <TypeName> <key> '<json map>'
//       builds an object of the class from the map and reads the field
//       (its own or a base class's) through its generated reader
//   vtinv-probe enum <Class>::<EName> code <integer>
//   vtinv-probe enum <Class>::<EName> string <stored text>
//   vtinv-probe enum <Class>::<EName> text <enumerator number>
//       converts a code or stored text to its enumerator, or describes an
//       enumerator, with its name, display text and code or stored text
//   vtinv-probe run --prefs FILE --fingerprint FP --inventory URL [...]
//       runs the inventory manager (RunCommand.cpp)
//   vtinv-probe scan <ScannerClass>|all [--root DIR]
//       prints one scanner's record, or the merged record of a full run
//       (ScanCommand.cpp)
//   vtinv-probe policy apply <plist> [--root DIR]
//   vtinv-probe policy states [--root DIR]
//       applies a policy file through the policy manager, or prints its
//       state records (PolicyCommand.cpp)
//   vtinv-probe blocker [--force] [--root DIR]
//       runs the stored policy's blocker script and prints "blocked=0" or
//       "blocked=1" (PolicyCommand.cpp)
//   vtinv-probe metadata --inventory URL [--ca FILE] [--class TYPE]
//       loads the model metadata through the inventory client and describes
//       one class (MetadataCommand.cpp)
//   vtinv-probe text bytesize|hertz|timespan N
//       prints a value type's display text
//
// Exit status: 0 answered, 1 unknown class, key or enumeration or a map that
// is no JSON object, 2 wrong usage.
#include "model/ModelManifest.h"
#include "testing/vtinv-probe/MetadataCommand.h"
#include "testing/vtinv-probe/PolicyCommand.h"
#include "testing/vtinv-probe/RunCommand.h"
#include "testing/vtinv-probe/ScanCommand.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTextStream>

namespace {

constexpr int kUnknown = 1;
constexpr int kUsage = 2;

int fail(int status, const QString &message)
{
    QTextStream(stderr) << "vtinv-probe: " << message << Qt::endl;
    return status;
}

int usage()
{
    return fail(kUsage, QStringLiteral("usage: vtinv-probe model read <TypeName> <key> '<json map>'\n"
                                       "       vtinv-probe enum <Class>::<EName> code|string|text <value>\n"
                                       "       vtinv-probe run --prefs FILE --fingerprint FP --inventory URL\n"
                                       "                       [--set-pref KEY=VALUE@T]... [--exit-after N]\n"
                                       "                       [--root DIR] [--log FILE --level N]\n"
                                       "       vtinv-probe scan <ScannerClass>|all [--root DIR]\n"
                                       "       vtinv-probe policy apply <plist>|states [--root DIR]\n"
                                       "       vtinv-probe blocker [--force] [--root DIR]\n"
                                       "       vtinv-probe metadata --inventory URL [--ca FILE] [--class TYPE]\n"
                                       "                            [--wait-ms N]\n"
                                       "       vtinv-probe text bytesize|hertz|timespan N"));
}

void print(const QJsonObject &answer)
{
    QTextStream(stdout) << QJsonDocument(answer).toJson(QJsonDocument::Compact) << Qt::endl;
}

const VTIManifest::EnumeratorEntry *enumerator(const char *enumName, int number)
{
    for (const VTIManifest::EnumeratorEntry &entry : VTIManifest::enumerators()) {
        if (qstrcmp(entry.enumName, enumName) == 0 && entry.number == number)
            return &entry;
    }
    return nullptr;
}

// The enumerator's number, name, display text and code or stored text; the
// count value and beyond have no name, no text and the conversions' results.
QJsonObject describe(const VTIManifest::EnumEntry &e, int number)
{
    QJsonObject answer{{QStringLiteral("enum"), QString::fromLatin1(e.name)}, {QStringLiteral("enumerator"), number}};
    const VTIManifest::EnumeratorEntry *row = enumerator(e.name, number);
    answer.insert(QStringLiteral("name"), row                 ? QJsonValue(QString::fromUtf8(row->name))
                                          : number == e.count ? QJsonValue(QStringLiteral("Count"))
                                                              : QJsonValue());
    const char *text = e.text(number);
    answer.insert(QStringLiteral("text"), text ? QJsonValue(QString::fromUtf8(text)) : QJsonValue());
    if (e.numeric)
        answer.insert(QStringLiteral("code"), e.toCode(number));
    else {
        const QString stored = e.toString(number);
        answer.insert(QStringLiteral("stored"), stored.isNull() ? QJsonValue() : QJsonValue(stored));
    }
    return answer;
}

int enumCommand(const QStringList &args)
{
    if (args.size() != 3)
        return usage();
    const VTIManifest::EnumEntry *e = VTIManifest::enumerationNamed(args[0]);
    if (!e)
        return fail(kUnknown, QStringLiteral("no enumeration %1").arg(args[0]));
    const QString &mode = args[1];
    if (mode == QLatin1String("code")) {
        bool ok = false;
        const qlonglong code = args[2].toLongLong(&ok);
        if (!ok)
            return usage();
        if (!e->numeric)
            return fail(kUnknown, QStringLiteral("%1 is a text enumeration").arg(args[0]));
        print(describe(*e, e->fromCode(code)));
    } else if (mode == QLatin1String("string")) {
        if (e->numeric)
            return fail(kUnknown, QStringLiteral("%1 is a numeric enumeration").arg(args[0]));
        print(describe(*e, e->fromString(args[2])));
    } else if (mode == QLatin1String("text")) {
        bool ok = false;
        const uint number = args[2].toUInt(&ok);
        if (!ok || number > 255) // the enumerations are 8-bit
            return usage();
        print(describe(*e, int(number)));
    } else {
        return usage();
    }
    return 0;
}

QJsonValue toJson(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QDate: {
        const QDate date = value.toDate();
        return date.isValid() ? QJsonValue(date.toString(Qt::ISODate)) : QJsonValue();
    }
    case QMetaType::QDateTime: {
        const QDateTime dateTime = value.toDateTime();
        return dateTime.isValid() ? QJsonValue(dateTime.toString(Qt::ISODateWithMs)) : QJsonValue();
    }
    case QMetaType::QString: {
        const QString text = value.toString();
        return text.isNull() ? QJsonValue() : QJsonValue(text);
    }
    default:
        return QJsonValue::fromVariant(value);
    }
}

// The field of the key in the class or, nearest first, one of its bases.
const VTIManifest::FieldEntry *fieldOf(const VTIManifest::ClassEntry *cls, const QString &key)
{
    for (; cls; cls = VTIManifest::classNamed(QString::fromLatin1(cls->baseName))) {
        for (const VTIManifest::FieldEntry &field : VTIManifest::fields()) {
            if (qstrcmp(field.className, cls->className) == 0 && key == QLatin1String(field.key))
                return &field;
        }
    }
    return nullptr;
}

int modelCommand(const QStringList &args)
{
    if (args.size() != 4 || args[0] != QLatin1String("read"))
        return usage();
    const VTIManifest::ClassEntry *cls = VTIManifest::classOfTypeName(args[1]);
    if (!cls)
        return fail(kUnknown, QStringLiteral("no class of type name %1").arg(args[1]));
    const VTIManifest::FieldEntry *field = fieldOf(cls, args[2]);
    if (!field)
        return fail(kUnknown, QStringLiteral("%1 has no field %2").arg(QString::fromLatin1(cls->className), args[2]));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(args[3].toUtf8(), &error);
    if (!document.isObject())
        return fail(kUnknown, QStringLiteral("the map is no JSON object: %1").arg(error.errorString()));
    const QVariantMap data = document.object().toVariantMap();

    QJsonObject answer{{QStringLiteral("class"), QString::fromLatin1(field->className)},
                       {QStringLiteral("key"), QString::fromLatin1(field->key)},
                       {QStringLiteral("kind"), QString::fromLatin1(field->kind)},
                       {QStringLiteral("reader"), QString::fromLatin1(field->reader)}};
    const QVariant value = field->read(data);
    const QString kind = QString::fromLatin1(field->kind);
    if (kind.endsWith(QLatin1String("-enum"))) {
        const QJsonObject e =
            describe(*VTIManifest::enumerationNamed(QString::fromLatin1(field->target)), value.toInt());
        answer.insert(QStringLiteral("value"), e.value(QStringLiteral("enumerator")));
        answer.insert(QStringLiteral("enumerator"), e.value(QStringLiteral("name")));
    } else {
        answer.insert(QStringLiteral("value"), toJson(value));
    }
    if (field->has)
        answer.insert(QStringLiteral("present"), field->has(data));
    print(answer);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    if (command == QLatin1String("model"))
        return modelCommand(args);
    if (command == QLatin1String("enum"))
        return enumCommand(args);
    if (command == QLatin1String("run"))
        return runCommand(args);
    if (command == QLatin1String("scan"))
        return scanCommand(args);
    if (command == QLatin1String("policy"))
        return policyCommand(args);
    if (command == QLatin1String("blocker"))
        return blockerCommand(args);
    if (command == QLatin1String("metadata"))
        return metadataCommand(args);
    if (command == QLatin1String("text"))
        return textCommand(args);
    return usage();
}
