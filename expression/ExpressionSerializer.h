#pragma once

#include <QByteArray>

class Rule;

// Reads a stored smart-group definition into a rule tree and writes one
// back. Readers report every problem through the daemon's log and return
// null; nothing is thrown. Serializers have no state, so one may serve any
// number of calls (one at a time per object, from any thread).
class ExpressionSerializer
{
public:
    enum Format : int {
        UnknownFormat = 0, // no data
        BinaryFormat = 1,
        JsonFormat = 2,
    };

    ExpressionSerializer() = default;
    virtual ~ExpressionSerializer() = default;
    Q_DISABLE_COPY_MOVE(ExpressionSerializer)

    // A new root rule owned by the caller, or null.
    virtual Rule *deserialize(const QByteArray &data) const = 0;
    virtual QByteArray serialize(const Rule *rule) const = 0;

    // Only the first byte decides: "{" is JSON, anything else (a leading
    // blank included) the legacy binary form.
    static Format detectFormat(const QByteArray &data);
    // A new serializer owned by the caller; null for UnknownFormat or any
    // other code.
    static ExpressionSerializer *create(int format);
    // The tree of data in either form, its root's flag set to flag; null
    // (and nothing logged) for empty data, null when the reader rejects it.
    static Rule *load(const QByteArray &data, bool flag);
};
