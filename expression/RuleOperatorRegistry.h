#pragma once

#include "expression/SmartGroupVocabulary.h"

#include <QMap>
#include <QString>

#include <exception>
#include <functional>
#include <iostream>
#include <limits>

// Registry of the operators of one kind (ExpressionOperator or
// LogicalOperator): creates them by number and translates between numbers,
// keys and display names. Filled before main and only read afterwards; the
// maps are function-local statics, so they exist before the first
// registration reaches them.
template<typename Base>
class RuleOperatorRegistry
{
public:
    using Type = typename Base::Type;

    struct Entry
    {
        Type type = Type(0);
        QString key;
        QString displayName;
        std::function<Base *()> factory;
    };

    // Stores a factory of U under type and key; a later registration under
    // the same type or key replaces the earlier one. A std::exception while
    // storing is reported on the error stream and swallowed.
    template<typename U>
    static void registerOperator(Type type, const QString &key, const QString &displayName)
    {
        registerFactory(type, key, displayName, [] { return static_cast<Base *>(new U()); });
    }

    // The same with the factory given as a function.
    static void registerFactory(Type type, const QString &key, const QString &displayName,
                                std::function<Base *()> factory)
    {
        try {
            Entry entry{type, key, displayName, std::move(factory)};
            storageByType().insert(type, entry);
            storageByKey().insert(key, entry);
        } catch (const std::exception &e) {
            std::cerr << "FAILED to register type " << key.toLocal8Bit().constData() << ' ' << e.what() << '\n';
        }
    }

    // A new operator of that type, owned by the caller, or nullptr.
    static Base *create(Type type)
    {
        const auto &map = entriesByType();
        const auto it = map.constFind(type);
        if (it == map.constEnd() || !it->factory)
            return nullptr;
        const std::function<Base *()> factory = it->factory;
        Base *op = factory();
        if (op)
            op->setType(type);
        return op;
    }

    // The registered operators by type, in ascending order, and by key.
    static const QMap<Type, Entry> &entriesByType()
    {
        ensureSmartGroupVocabulary();
        return storageByType();
    }
    static const QMap<QString, Entry> &entriesByKey()
    {
        ensureSmartGroupVocabulary();
        return storageByKey();
    }

    // Whether an operator is registered under that number (any width).
    static bool isRegistered(qint64 type)
    {
        if (type < std::numeric_limits<int>::min() || type > std::numeric_limits<int>::max())
            return false;
        return entriesByType().contains(Type(type));
    }

    static Entry entry(Type type) { return entry(type, Entry()); }
    static Entry entry(Type type, const Entry &defaultEntry) { return entriesByType().value(type, defaultEntry); }

    // The entry stored under exactly that key, or an empty entry (empty key).
    static Entry entryForKey(const QString &key) { return entriesByKey().value(key, Entry()); }

    // Empty texts for a null operator or a type that is not registered.
    static QString displayName(const Base *op) { return op ? entry(Type(op->type())).displayName : QString(); }
    static QString key(const Base *op) { return op ? entry(Type(op->type())).key : QString(); }

    static QList<Type> typesForTest() { return entriesByType().keys(); }

private:
    static QMap<Type, Entry> &storageByType()
    {
        static QMap<Type, Entry> entries;
        return entries;
    }
    static QMap<QString, Entry> &storageByKey()
    {
        static QMap<QString, Entry> entries;
        return entries;
    }
};
