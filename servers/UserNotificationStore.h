#pragma once

#include "servers/UserNotificationMessage.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <vector>

// The file of user notifications ("user_notifications.json"), opened for one
// operation: the constructor reads the whole file, the destructor writes it
// back when the operation changed it. Writes replace the file as a whole
// (mode 0600), so a failed write leaves the previous file as it was; a file
// that could not be read is kept beside it as "….unreadable" before the
// first write replaces it. Main thread only; the manager serialises access.
class UserNotificationStore
{
public:
    struct Record
    {
        int id = 0;
        QString uuid;
        QJsonObject message;
        QDateTime expiresAt;
        std::vector<QString> ackedUsers;
    };

    explicit UserNotificationStore(const QString &path);
    ~UserNotificationStore();
    UserNotificationStore(const UserNotificationStore &) = delete;
    UserNotificationStore &operator=(const UserNotificationStore &) = delete;

    // Reads the file; the store stays empty when it is missing or unreadable.
    void load();
    // Writes the file; false (logged) when it could not be replaced.
    bool save();

    bool contains(const QString &uuid) const;
    // Stores the message under the next id, which it returns.
    int add(const QJsonObject &message, const QString &uuid, const QDateTime &expiresAt);
    // Removes what expired before now; the store counts as changed even when
    // nothing went. Returns how many records went.
    int removeExpired(const QDateTime &now);
    // In store order, what has not expired before `now` and the user has not
    // acknowledged (exact, case-sensitive names).
    std::vector<notifications::Message> messagesForUser(const QString &userName, const QDateTime &now) const;
    std::vector<notifications::Message> unacknowledgedMessages(const QString &userName, const QDateTime &now) const
    {
        return messagesForUser(userName, now);
    }
    // Adds the user to the first record of that id; an unknown id or a
    // repeated acknowledgement changes nothing.
    void acknowledge(int messageId, const QString &userName);

    const std::vector<Record> &records() const { return m_messages; }
    int nextId() const { return m_nextId; }
    bool isModified() const { return m_modified; }

private:
    QString m_path;
    std::vector<Record> m_messages;
    int m_nextId = 1;
    bool m_modified = false;
    bool m_unreadable = false; // the file exists but could not be read
};
