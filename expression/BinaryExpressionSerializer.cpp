#include "expression/BinaryExpressionSerializer.h"

#include "core/Log.h"
#include "expression/ExpressionFieldRegistry.h"
#include "expression/ExpressionRule.h"
#include "expression/LogicalRule.h"
#include "expression/RuleOperatorRegistry.h"

#include <QBuffer>
#include <QByteArrayView>
#include <QDataStream>
#include <QMetaType>
#include <QtEndian>

#include <memory>

namespace {

const QString kLogicalKind = QStringLiteral("LogicalRule");
const QString kExpressionKind = QStringLiteral("ExpressionRule");
const QString kLogicalOperation = QStringLiteral("deserializeLogicalRule");
const QString kExpressionOperation = QStringLiteral("deserializeExpressionRule");

constexpr quint32 kNullLength = 0xFFFFFFFF; // length of a null QString or QByteArray
constexpr quint32 kUserType = 127;          // followed by the type's name

// Checks that the QVariant at the start of data is complete and of a type a
// stored rule value can hold, before Qt reads it: Qt reserves room for as
// many list elements as the stream claims and recurses once per level of
// nesting, so a few bytes of outside data could otherwise ask for gigabytes
// or exhaust the stack. Follows the layout of stream version 7, where a
// variant is its type number and its data, without a null flag.
class LegacyValueCheck
{
public:
    enum class Result {
        Complete,
        CutShort,
        Unsupported,
    };

    explicit LegacyValueCheck(QByteArrayView data)
        : m_data(data)
    { }

    Result check()
    {
        variant(0);
        return m_result;
    }

private:
    bool fail(Result result)
    {
        if (m_result == Result::Complete)
            m_result = result;
        return false;
    }

    bool skip(qsizetype bytes)
    {
        if (m_data.size() - m_position < bytes)
            return fail(Result::CutShort);
        m_position += bytes;
        return true;
    }

    bool number(quint32 &value)
    {
        if (m_data.size() - m_position < 4)
            return fail(Result::CutShort);
        value = qFromBigEndian<quint32>(m_data.data() + m_position);
        m_position += 4;
        return true;
    }

    bool byteArray(QByteArrayView *content = nullptr)
    {
        quint32 length = 0;
        if (!number(length))
            return false;
        if (length == kNullLength)
            return true;
        const qsizetype start = m_position;
        if (!skip(length))
            return false;
        if (content)
            *content = m_data.sliced(start, length);
        return true;
    }

    bool string()
    {
        quint32 length = 0;
        if (!number(length))
            return false;
        if (length == kNullLength)
            return true;
        if (length % 2 != 0) // UTF-16 code units; Qt rejects the rest
            return fail(Result::Unsupported);
        return skip(length);
    }

    template<typename Element>
    bool sequence(Element element)
    {
        quint32 count = 0;
        if (!number(count))
            return false;
        // Every element takes at least one byte, so this ends with the data.
        for (quint32 i = 0; i < count; ++i) {
            if (!element())
                return false;
        }
        return true;
    }

    bool variant(int depth)
    {
        if (depth > BinaryExpressionSerializer::kMaxValueNesting)
            return fail(Result::Unsupported);
        quint32 type = 0;
        if (!number(type))
            return false;
        if (type == kUserType) {
            QByteArrayView name;
            if (!byteArray(&name))
                return false;
            type = quint32(QMetaType::fromName(name).id());
            if (type == QMetaType::UnknownType)
                return fail(Result::Unsupported);
        }
        switch (type) {
        case QMetaType::UnknownType: // an invalid variant, written with an empty text
        case QMetaType::QString:
            return string();
        case QMetaType::Bool:
            return skip(1);
        case QMetaType::QChar:
            return skip(2);
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::QDate: // Julian day, 32 bits in this version
        case QMetaType::QTime: // milliseconds since midnight
            return skip(4);
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
            return skip(8);
        case QMetaType::QDateTime: // date, time and the time spec byte
            return skip(9);
        case QMetaType::QByteArray:
            return byteArray();
        case QMetaType::QStringList:
            return sequence([this] { return string(); });
        case QMetaType::QVariantList:
            return sequence([this, depth] { return variant(depth + 1); });
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash:
            return sequence([this, depth] { return string() && variant(depth + 1); });
        default:
            return fail(Result::Unsupported);
        }
    }

    QByteArrayView m_data;
    qsizetype m_position = 0;
    Result m_result = Result::Complete;
};

// The bytes from the stream's position on, without copying a buffer.
QByteArrayView unreadBytes(QDataStream &stream, QByteArray &copy)
{
    QIODevice *device = stream.device();
    if (!device)
        return QByteArrayView();
    if (const auto *buffer = qobject_cast<QBuffer *>(device)) {
        const QByteArray &data = buffer->data();
        const qsizetype position = qBound(qsizetype(0), qsizetype(buffer->pos()), data.size());
        return QByteArrayView(data).sliced(position);
    }
    copy = device->peek(device->bytesAvailable());
    return copy;
}

// Whether the QString at the stream's position fits in the data that is
// left. Qt would set aside room for the length a text claims before it finds
// the data missing; a kind that does not fit is a read past the end.
bool textFitsInData(QDataStream &stream)
{
    QIODevice *device = stream.device();
    char head[4];
    if (!device || device->peek(head, 4) < 4)
        return true; // Qt's own read fails at once
    const quint32 length = qFromBigEndian<quint32>(head);
    return length == kNullLength || qint64(length) <= device->bytesAvailable() - 4;
}

void logEndOfStream(const QString &operation)
{
    VT_LOG(VT::Log::Fatal,
           QStringLiteral("[%1] End of stream reached before the rule could be constructed.").arg(operation));
}

// A reader that has logged why the definition cannot be read on marks the
// stream corrupt, and the enclosing records return null without a message
// of their own. A stream left at ReadPastEnd by a read has not been
// reported yet.
void giveUp(QDataStream &stream)
{
    stream.resetStatus();
    stream.setStatus(QDataStream::ReadCorruptData);
}

bool givenUp(const QDataStream &stream)
{
    return stream.status() == QDataStream::ReadCorruptData;
}

} // namespace

Rule *BinaryExpressionSerializer::deserialize(const QByteArray &data) const
{
    QDataStream stream(data);
    stream.setVersion(QDataStream::Qt_4_0);
    qint8 leading = 0;
    stream >> leading;
    return deserializeRule(stream, 0);
}

Rule *BinaryExpressionSerializer::deserializeRule(QDataStream &stream) const
{
    return deserializeRule(stream, 0);
}

LogicalRule *BinaryExpressionSerializer::deserializeLogicalRule(QDataStream &stream) const
{
    return deserializeLogicalRule(stream, 0);
}

Rule *BinaryExpressionSerializer::deserializeRule(QDataStream &stream, int depth) const
{
    if (!textFitsInData(stream)) {
        stream.setStatus(QDataStream::ReadPastEnd);
        return nullptr;
    }
    QString kind;
    stream >> kind;
    if (stream.status() == QDataStream::ReadCorruptData) {
        // An odd length: no text, so no kind this reader knows.
        stream.resetStatus();
        return nullptr;
    }
    if (stream.status() != QDataStream::Ok)
        return nullptr;
    if (kind == kLogicalKind)
        return deserializeLogicalRule(stream, depth);
    if (kind == kExpressionKind)
        return deserializeExpressionRule(stream);
    return nullptr;
}

LogicalRule *BinaryExpressionSerializer::deserializeLogicalRule(QDataStream &stream, int depth) const
{
    const auto cutShort = [&stream] {
        logEndOfStream(kLogicalOperation);
        giveUp(stream);
        return nullptr;
    };
    if (stream.atEnd())
        return cutShort();
    if (depth >= kMaxRuleNesting) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[%1] Logical rules are nested deeper than %2 levels. Invalid logical "
                                              "rule.")
                                   .arg(kLogicalOperation, QString::number(kMaxRuleNesting)));
        giveUp(stream);
        return nullptr;
    }

    auto rule = std::make_unique<LogicalRule>(LogicalOperator::And);
    quint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok)
        return cutShort();
    for (quint32 i = 0; i < count; ++i) {
        Rule *child = deserializeRule(stream, depth + 1);
        if (child) {
            rule->addChild(child);
            continue;
        }
        if (givenUp(stream))
            return nullptr;
        if (stream.status() != QDataStream::Ok)
            return cutShort();
        VT_LOG(VT::Log::Warn, QStringLiteral("[%1] Failed to construct a child rule from binary. The corresponding "
                                             "LogicalRule will be incomplete.")
                                  .arg(kLogicalOperation));
    }
    if (stream.atEnd())
        return cutShort();

    quint32 operatorType = 0;
    stream >> operatorType;
    if (stream.status() != QDataStream::Ok)
        return cutShort();
    if (!RuleOperatorRegistry<LogicalOperator>::isRegistered(operatorType)) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[%1] Unknown logical operator type: %2. Invalid logical rule.")
                                   .arg(kLogicalOperation, QString::number(operatorType)));
        return nullptr;
    }
    rule->setOperatorType(LogicalOperator::Type(operatorType));
    return rule.release();
}

ExpressionRule *BinaryExpressionSerializer::deserializeExpressionRule(QDataStream &stream) const
{
    const auto cutShort = [&stream] {
        logEndOfStream(kExpressionOperation);
        giveUp(stream);
        return nullptr;
    };
    if (stream.atEnd())
        return cutShort();

    quint16 fieldType = 0;
    quint16 dataType = 0;
    stream >> fieldType >> dataType;
    if (stream.status() != QDataStream::Ok)
        return cutShort();
    QByteArray copy;
    switch (LegacyValueCheck(unreadBytes(stream, copy)).check()) {
    case LegacyValueCheck::Result::Complete:
        break;
    case LegacyValueCheck::Result::CutShort:
        return cutShort();
    case LegacyValueCheck::Result::Unsupported:
        VT_LOG(VT::Log::Fatal, QStringLiteral("[%1] The rule's value is damaged or of a type that smart groups do not "
                                              "use. Invalid expression rule.")
                                   .arg(kExpressionOperation));
        giveUp(stream);
        return nullptr;
    }
    QVariant value;
    quint32 operatorType = 0;
    stream >> value >> operatorType;
    if (stream.status() != QDataStream::Ok)
        return cutShort();

    if (!ExpressionFieldRegistry::isRegistered(fieldType)) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[%1] Unknown field type: %2. Invalid expression rule.")
                                   .arg(kExpressionOperation, QString::number(fieldType)));
        return nullptr;
    }
    if (!ExpressionDataType::isKnownType(dataType)) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[%1] Unknown data type: %2. Invalid expression rule.")
                                   .arg(kExpressionOperation, QString::number(dataType)));
        return nullptr;
    }
    if (!RuleOperatorRegistry<ExpressionOperator>::isRegistered(operatorType)) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[%1] Unknown expression operator type: %2. Invalid expression rule.")
                                   .arg(kExpressionOperation, QString::number(operatorType)));
        return nullptr;
    }

    auto rule = std::make_unique<ExpressionRule>();
    rule->setFieldType(ExpressionField::Type(fieldType));
    rule->setOperatorType(ExpressionOperator::Type(operatorType));
    rule->setValue(value);
    const QSharedPointer<ExpressionField> field = rule->field();
    if (!field) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[%1] Could not construct field: %2. Invalid expression rule.")
                                   .arg(kExpressionOperation, QString::number(fieldType)));
        return nullptr;
    }
    const ExpressionDataType readType{ExpressionDataType::Type(dataType)};
    if (!field->isDataTypeAllowed(readType)) {
        VT_LOG(
            VT::Log::Fatal,
            QStringLiteral("[%1] The data type \"%2\" is not allowed for field type \"%3\". Invalid expression rule.")
                .arg(kExpressionOperation, readType.name(),
                     ExpressionFieldRegistry::displayName(ExpressionField::Type(fieldType))));
        return nullptr;
    }
    field->setDataType(readType);
    return rule.release();
}

QByteArray BinaryExpressionSerializer::serialize(const Rule *) const
{
    VT_LOG(VT::Log::Fatal,
           QStringLiteral("[%1] The smart group legacy binary format is deprecated. Saving smart groups in that format "
                          "has been removed. Please save smart groups in JSON format.")
               .arg(QStringLiteral("serialize")));
    return QByteArray();
}
