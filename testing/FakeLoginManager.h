#pragma once

#include "core/LoginManager.h"

#include <QList>
#include <QMap>

namespace vttest {

// A login manager whose sessions a test lists, installed for the object's
// lifetime. A session missing from the list behaves as one that ended while
// it was examined.
class FakeLoginManager : public VT::LoginManager
{
public:
    struct Session
    {
        QByteArray id;
        uid_t uid;
        QByteArray type;
    };

    // Sessions "0", "1"... of uid with these types, in order.
    void setSessionTypes(uid_t uid, const QList<QByteArray> &types)
    {
        list.clear();
        for (int i = 0; i < types.size(); ++i)
            list.append({QByteArray::number(i), uid, types.at(i)});
    }

    bool reachable = true;
    QList<Session> list;
    QMap<QByteArray, QByteArray> activeBySeat;
    QList<QByteArray> vanished; // listed, but gone when asked about

    bool sessions(QList<QByteArray> *ids) override
    {
        if (!reachable)
            return false;
        ids->clear();
        for (const Session &s : list)
            ids->append(s.id);
        for (const QByteArray &id : vanished)
            ids->append(id);
        return true;
    }
    bool sessionUid(const QByteArray &id, uid_t *uid) override
    {
        const Session *s = find(id);
        if (!s)
            return false;
        *uid = s->uid;
        return true;
    }
    bool sessionType(const QByteArray &id, QByteArray *type) override
    {
        const Session *s = find(id);
        if (!s)
            return false;
        *type = s->type;
        return true;
    }
    bool activeSession(const QByteArray &seat, QByteArray *session) override
    {
        if (!activeBySeat.contains(seat))
            return false;
        *session = activeBySeat.value(seat);
        return true;
    }

private:
    const Session *find(const QByteArray &id) const
    {
        for (const Session &s : list)
            if (s.id == id)
                return &s;
        return nullptr;
    }

    Override m_installed{*this};
};

} // namespace vttest
