/*
 * Holds notification records in memory for the length of one operation and keeps them on disk as a
 * single JSON document. Changes touch only the vector and set a flag; the file is written by an
 * explicit save() or, failing that, by the destructor. The next id is stored beside the records,
 * so the id of a removed message is not handed out again. A file that cannot be opened or parsed
 * is remembered as unreadable, which makes the next save() move it aside first.
 */
#include "servers/UserNotificationStore.h"

#include "core/Log.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>

namespace {

const QString kMessages = QStringLiteral("messages");
const QString kMessageId = QStringLiteral("message_id");
const QString kMessageUuid = QStringLiteral("message_uuid");
const QString kMessage = QStringLiteral("message");
const QString kExpiresAt = QStringLiteral("expires_at");
const QString kAckedUsers = QStringLiteral("acked_users");
const QString kNextMessageId = QStringLiteral("next_message_id");
const QString kUnreadableSuffix = QStringLiteral(".unreadable");

} // namespace

UserNotificationStore::UserNotificationStore(const QString &path)
    : m_path(path)
{
    load();
}

UserNotificationStore::~UserNotificationStore()
{
    if (m_modified)
        save();
}

void UserNotificationStore::load()
{
    // This empty state, with 1 as the next id, is what remains after each early return below.
    m_messages.clear();
    m_nextId = 1;
    m_unreadable = false;
    QFile file(m_path);
    // A missing file is the normal first run and does not count as unreadable, so save() has
    // nothing to move aside.
    if (!file.exists()) {
        VT_LOG(VT::Log::Debug,
               QStringLiteral("[UserNotificationManager] File %1 doesn't exist yet, it will be created").arg(m_path));
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("[UserNotificationManager] Cannot open file for reading: %1").arg(m_path));
        m_unreadable = true;
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("[UserNotificationStore] Failed to parse JSON: %1").arg(error.errorString()));
        m_unreadable = true;
        return;
    }
    const QJsonObject root = document.object();
    for (const QJsonValue &value : root.value(kMessages).toArray()) {
        const QJsonObject entry = value.toObject();
        Record record;
        record.id = entry.value(kMessageId).toInt();
        record.expiresAt = QDateTime::fromString(entry.value(kExpiresAt).toString(), Qt::ISODate);
        // Without a valid date a record cannot be compared with the current time, so it does not
        // enter the store.
        if (!record.expiresAt.isValid()) {
            VT_LOG(VT::Log::Fatal,
                   QStringLiteral("[UserNotificationStore] Invalid 'expiresAt' value, skipping message (ID=%1)")
                       .arg(record.id));
            continue;
        }
        record.uuid = entry.value(kMessageUuid).toString();
        record.message = entry.value(kMessage).toObject();
        for (const QJsonValue &user : entry.value(kAckedUsers).toArray())
            record.ackedUsers.push_back(user.toString());
        m_messages.push_back(std::move(record));
    }
    m_nextId = root.value(kNextMessageId).toInt();
}

bool UserNotificationStore::save()
{
    // One attempt per change: a failed write is not retried on close.
    m_modified = false;
    QJsonArray messages;
    for (const Record &record : m_messages) {
        QJsonArray acked;
        for (const QString &user : record.ackedUsers)
            acked.append(user);
        // Qt::ISODate writes whole seconds: an expiry of 12:00:00.750 reads back as 12:00:00.
        messages.append(QJsonObject{{kMessageId, record.id},
                                    {kMessageUuid, record.uuid},
                                    {kMessage, record.message},
                                    {kExpiresAt, record.expiresAt.toString(Qt::ISODate)},
                                    {kAckedUsers, acked}});
    }
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{kMessages, messages}, {kNextMessageId, m_nextId}}).toJson(QJsonDocument::Compact);

    // What could not be read is kept, not silently overwritten.
    if (m_unreadable) {
        const QString kept = m_path + kUnreadableSuffix;
        // QFile::rename() does not replace an existing target, so an earlier kept copy has to go
        // first; only the latest one survives.
        QFile::remove(kept);
        if (QFile::rename(m_path, kept))
            m_unreadable = false;
    }
    // QSaveFile writes to a temporary file that takes the place of the real one only in commit().
    QSaveFile file(m_path);
    bool written = false;
    if (file.open(QIODevice::WriteOnly)) {
        // The new file is the owner's alone from its first byte.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The commit is reached only after a write of full length, so a short write leaves the
        // previous file in place.
        written = file.write(bytes) == bytes.size() && file.commit();
    }
    if (!written) {
        file.cancelWriting();
        VT_LOG(VT::Log::Fatal, QStringLiteral("[UserNotificationManager] Cannot open file for writing: %1: %2")
                                   .arg(m_path, file.errorString()));
        return false;
    }
    // The temporary file already had these; an older file may not have.
    QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

bool UserNotificationStore::contains(const QString &uuid) const
{
    // An empty uuid would match any record stored without one, so callers test for that before
    // asking.
    return std::any_of(m_messages.cbegin(), m_messages.cend(),
                       [&uuid](const Record &record) { return record.uuid == uuid; });
}

int UserNotificationStore::add(const QJsonObject &message, const QString &uuid, const QDateTime &expiresAt)
{
    Record record;
    // With 5 as the next id the record gets 5 and the counter moves on to 6, which save() then
    // writes out.
    record.id = m_nextId++;
    record.uuid = uuid;
    record.message = message;
    record.expiresAt = expiresAt;
    m_messages.push_back(std::move(record));
    m_modified = true;
    // The local record has been moved from, so the id is taken from the stored one.
    return m_messages.back().id;
}

int UserNotificationStore::removeExpired(const QDateTime &now)
{
    const auto before = m_messages.size();
    // The comparison is strict: a record expiring at 12:00:00 is kept at 12:00:00 and removed at
    // 12:00:01. messagesForUser() uses the same test, so both agree on what has expired.
    m_messages.erase(std::remove_if(m_messages.begin(), m_messages.end(),
                                    [&now](const Record &record) { return record.expiresAt < now; }),
                     m_messages.end());
    m_modified = true;
    return int(before - m_messages.size());
}

std::vector<notifications::Message> UserNotificationStore::messagesForUser(const QString &userName,
                                                                           const QDateTime &now) const
{
    std::vector<notifications::Message> result;
    for (const Record &record : m_messages) {
        if (record.expiresAt < now)
            continue;
        if (std::find(record.ackedUsers.cbegin(), record.ackedUsers.cend(), userName) != record.ackedUsers.cend())
            continue;
        result.push_back({record.id, record.message});
    }
    return result;
}

void UserNotificationStore::acknowledge(int messageId, const QString &userName)
{
    const auto found = std::find_if(m_messages.begin(), m_messages.end(),
                                    [messageId](const Record &record) { return record.id == messageId; });
    // Returning without setting the flag spares the destructor a rewrite of an unchanged file.
    if (found == m_messages.end())
        return;
    if (std::find(found->ackedUsers.cbegin(), found->ackedUsers.cend(), userName) != found->ackedUsers.cend())
        return;
    found->ackedUsers.push_back(userName);
    m_modified = true;
}
