/*
 * One map from type number to entry backs all lookups and creation. Registration writes to it
 * directly, while reads go through entries(), which first calls ensureSmartGroupVocabulary().
 * create() runs an entry's factory and stamps the new field with its type; createLike() builds on
 * that and carries the data type over. Text lookups by type fall back to a default entry, which is
 * why they yield empty strings.
 */
#include "expression/ExpressionFieldRegistry.h"

#include "expression/SmartGroupVocabulary.h"

#include <exception>
#include <iostream>
#include <limits>

void ExpressionFieldRegistry::registerFactory(ExpressionField::Type type, const QString &key,
                                              const QString &displayName, bool hidden,
                                              std::function<ExpressionField *()> factory)
{
    try {
        storage().insert(type, Entry{key, displayName, hidden, std::move(factory)});
    } catch (const std::exception &e) {
        std::cerr << "FAILED to register type " << key.toLocal8Bit().constData() << ' ' << e.what() << '\n';
    }
}

QMap<ExpressionField::Type, ExpressionFieldRegistry::Entry> &ExpressionFieldRegistry::storage()
{
    // Constructed on the first call, so a registration that runs during static initialization
    // finds a live map whatever the order of the source files.
    static QMap<ExpressionField::Type, Entry> map;
    return map;
}

const QMap<ExpressionField::Type, ExpressionFieldRegistry::Entry> &ExpressionFieldRegistry::entries()
{
    ensureSmartGroupVocabulary();
    return storage();
}

bool ExpressionFieldRegistry::isRegistered(qint64 type)
{
    // The range check must precede the cast to the int-based enum: 4294967296 would otherwise turn
    // into 0 and be looked up as ClientName.
    if (type < std::numeric_limits<int>::min() || type > std::numeric_limits<int>::max())
        return false;
    return entries().contains(ExpressionField::Type(type));
}

ExpressionField *ExpressionFieldRegistry::create(ExpressionField::Type type)
{
    const auto &map = entries();
    const auto it = map.constFind(type);
    // Calling an empty std::function would throw, so an entry without a factory counts as not
    // creatable.
    if (it == map.constEnd() || !it->factory)
        return nullptr;
    const std::function<ExpressionField *()> factory = it->factory;
    ExpressionField *field = factory();
    // A new field starts with type 0; without this step it would pass for ClientName.
    if (field)
        field->setType(type);
    return field;
}

ExpressionField *ExpressionFieldRegistry::createLike(const ExpressionField *field)
{
    if (!field)
        return nullptr;
    ExpressionField *copy = create(ExpressionField::Type(field->type()));
    if (copy)
        copy->setDataType(field->dataType());
    return copy;
}

ExpressionFieldRegistry::Entry ExpressionFieldRegistry::entry(ExpressionField::Type type, const Entry &defaultEntry)
{
    return entries().value(type, defaultEntry);
}

ExpressionFieldRegistry::Entry ExpressionFieldRegistry::entry(ExpressionField::Type type)
{
    return entry(type, Entry());
}

QString ExpressionFieldRegistry::displayName(ExpressionField::Type type)
{
    return entries().value(type).displayName;
}

QString ExpressionFieldRegistry::displayName(const ExpressionField *field)
{
    return field ? displayName(ExpressionField::Type(field->type())) : QString();
}

QString ExpressionFieldRegistry::key(ExpressionField::Type type)
{
    return entries().value(type).key;
}

QString ExpressionFieldRegistry::key(const ExpressionField *field)
{
    return field ? key(ExpressionField::Type(field->type())) : QString();
}

ExpressionField::Type ExpressionFieldRegistry::typeForKey(const QString &key, bool *found)
{
    const auto &map = entries();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (it->key == key) {
            if (found)
                *found = true;
            return it.key();
        }
    }
    if (found)
        *found = false;
    // 0 is also the code of ClientName, so only found tells a miss from a hit.
    return ExpressionField::Type(0);
}

QMap<ExpressionField::Type, QString> ExpressionFieldRegistry::selectableFields()
{
    QMap<ExpressionField::Type, QString> fields;
    const auto &map = entries();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (!it->hidden)
            fields.insert(it.key(), it->displayName);
    }
    return fields;
}
