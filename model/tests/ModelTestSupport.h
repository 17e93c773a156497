#pragma once

// What the tests that walk the manifest share.
#include "model/ModelManifest.h"

#include <QDebug>
#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace modeltest {

inline std::string debugText(const QVariant &value)
{
    QString text;
    QDebug(&text) << value;
    return text.toStdString();
}

// Same type and value (an invalid variant only matches an invalid one);
// texts also alike in being null.
inline void expectSame(const QVariant &got, const QVariant &expected, const std::string &what)
{
    EXPECT_EQ(got.metaType(), expected.metaType()) << what << ": " << got.metaType().name();
    EXPECT_TRUE(got == expected) << what << ": " << debugText(got) << " instead of " << debugText(expected);
    if (expected.typeId() == QMetaType::QString) {
        EXPECT_EQ(got.toString().isNull(), expected.toString().isNull()) << what << " (null text)";
    }
}

// The enumerator rows of one enumeration, in number order.
inline std::vector<const VTIManifest::EnumeratorEntry *> rowsOf(const char *enumName)
{
    std::vector<const VTIManifest::EnumeratorEntry *> rows;
    for (const VTIManifest::EnumeratorEntry &row : VTIManifest::enumerators()) {
        if (qstrcmp(row.enumName, enumName) == 0)
            rows.push_back(&row);
    }
    return rows;
}

// The enumerator a missing numeric field reads as: the one of code 0, else
// the count value.
inline int enumeratorOfCodeZero(const VTIManifest::EnumEntry &e)
{
    for (const VTIManifest::EnumeratorEntry *row : rowsOf(e.name)) {
        if (row->code == 0)
            return row->number;
    }
    return e.count;
}

} // namespace modeltest
