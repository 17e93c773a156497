#pragma once

#include "model/HashTaggedJsonQuery.h"

#include <QVariant>

#include <cstddef>
#include <unordered_map>

// The answers of the report queries for one evaluation, keyed by query. An
// identifier list (QList<ucgid_t>) is sorted when it is stored, so that the
// In operators can search it by bisection on every evaluation.
class ExpressionQueryResults
{
public:
    void insert(const HashTaggedJsonQuery &query, const QVariant &result);
    // The stored result, or an invalid QVariant.
    QVariant value(const HashTaggedJsonQuery &query) const;
    bool contains(const HashTaggedJsonQuery &query) const;
    std::size_t size() const { return m_results.size(); }

private:
    std::unordered_map<HashTaggedJsonQuery, QVariant> m_results;
};
