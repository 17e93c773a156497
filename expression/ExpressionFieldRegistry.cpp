#include "expression/ExpressionFieldRegistry.h"

#include "expression/SmartGroupVocabulary.h"

#include <exception>
#include <iostream>

void ExpressionFieldRegistry::registerFactory(ExpressionField::Type type, const QString &key,
                                              const QString &displayName, bool hidden,
                                              std::function<ExpressionField *()> factory)
{
    try {
        entries().insert(type, Entry{key, displayName, hidden, std::move(factory)});
    } catch (const std::exception &e) {
        std::cerr << "FAILED to register type " << key.toLocal8Bit().constData() << ' ' << e.what() << '\n';
    }
}

QMap<ExpressionField::Type, ExpressionFieldRegistry::Entry> &ExpressionFieldRegistry::entries()
{
    static QMap<ExpressionField::Type, Entry> map;
    return map;
}

const QMap<ExpressionField::Type, ExpressionFieldRegistry::Entry> &ExpressionFieldRegistry::filledEntries()
{
    ensureSmartGroupVocabulary();
    return entries();
}

ExpressionField *ExpressionFieldRegistry::create(ExpressionField::Type type)
{
    const auto &map = filledEntries();
    const auto it = map.constFind(type);
    if (it == map.constEnd())
        return nullptr;
    const std::function<ExpressionField *()> factory = it->factory;
    ExpressionField *field = factory();
    field->type = type;
    return field;
}

ExpressionFieldRegistry::Entry ExpressionFieldRegistry::entry(ExpressionField::Type type, const Entry &defaultEntry)
{
    return filledEntries().value(type, defaultEntry);
}

ExpressionFieldRegistry::Entry ExpressionFieldRegistry::entry(ExpressionField::Type type)
{
    return entry(type, Entry());
}

QString ExpressionFieldRegistry::displayName(ExpressionField::Type type)
{
    return filledEntries().value(type).displayName;
}

QString ExpressionFieldRegistry::key(ExpressionField::Type type)
{
    return filledEntries().value(type).key;
}

ExpressionField::Type ExpressionFieldRegistry::typeForKey(const QString &key, bool *found)
{
    const auto &map = filledEntries();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (it->key == key) {
            if (found)
                *found = true;
            return it.key();
        }
    }
    if (found)
        *found = false;
    return ExpressionField::Type(0);
}

QMap<ExpressionField::Type, QString> ExpressionFieldRegistry::selectableFields()
{
    QMap<ExpressionField::Type, QString> fields;
    const auto &map = filledEntries();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (!it->hidden)
            fields.insert(it.key(), it->displayName);
    }
    return fields;
}
