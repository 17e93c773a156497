#pragma once

#include "expression/ExpressionField.h"

#include <QMap>
#include <QString>

#include <functional>

// Registry of the expression fields: creates them by number and translates
// between numbers, keys and display names. Filled before main and only read
// afterwards, so reads need no lock; the map is a function-local static.
class ExpressionFieldRegistry
{
public:
    struct Entry
    {
        QString key;
        QString displayName;
        bool hidden = false;
        std::function<ExpressionField *()> factory;
    };

    // Stores a factory of T under type; a later registration under the same
    // type replaces it. A std::exception while storing is reported on the
    // error stream and swallowed.
    template<typename T>
    static void registerField(ExpressionField::Type type, const QString &key, const QString &displayName, bool hidden)
    {
        registerFactory(type, key, displayName, hidden, [] { return static_cast<ExpressionField *>(new T()); });
    }

    // The same with the factory given as a function.
    static void registerFactory(ExpressionField::Type type, const QString &key, const QString &displayName, bool hidden,
                                std::function<ExpressionField *()> factory);

    // A new field of that type, owned by the caller, or nullptr.
    static ExpressionField *create(ExpressionField::Type type);
    // A new field of the same type and data type as field; nullptr for a
    // null field or one whose type is not registered.
    static ExpressionField *createLike(const ExpressionField *field);

    // The registered fields by type, in ascending order.
    static const QMap<ExpressionField::Type, Entry> &entries();
    // Whether a field is registered under that number (any width).
    static bool isRegistered(qint64 type);
    static Entry entry(ExpressionField::Type type, const Entry &defaultEntry);
    static Entry entry(ExpressionField::Type type);
    // Empty texts for a type that is not registered or a null field.
    static QString displayName(ExpressionField::Type type);
    static QString displayName(const ExpressionField *field);
    static QString key(ExpressionField::Type type);
    static QString key(const ExpressionField *field);
    // The first type, in ascending order, whose key equals key exactly; 0
    // with *found false when there is none.
    static ExpressionField::Type typeForKey(const QString &key, bool *found = nullptr);
    // Display names of the fields that are not hidden.
    static QMap<ExpressionField::Type, QString> selectableFields();

private:
    static QMap<ExpressionField::Type, Entry> &storage();
};
