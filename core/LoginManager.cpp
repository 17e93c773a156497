/*
 * Answers login-session queries through libsystemd's sd-login calls and copies the results into Qt
 * byte arrays. Negative return codes become false, and the C memory the library hands out is
 * released before a query returns, so callers own only their copies.
 */
#include "core/LoginManager.h"

#include <systemd/sd-login.h>

#include <cstdlib>
#include <memory>

namespace VT {

namespace {

// sd-login hands out malloc'ed strings and string arrays.
struct FreeString
{
    void operator()(char *s) const { std::free(s); }
};

class SystemLoginManager final : public LoginManager
{
public:
    bool sessions(QList<QByteArray> *ids) override
    {
        char **list = nullptr;
        const int count = sd_get_sessions(&list);
        // Returning before clear() leaves the caller's list as it was when the query fails.
        if (count < 0)
            return false;
        ids->clear();
        // A null array counts as no sessions: the list is empty and the query still succeeds.
        if (list) {
            // The array ends with a null pointer. Its strings and the array itself are separate
            // allocations, so each string is freed after copying and the array last.
            for (char **it = list; *it; ++it) {
                ids->append(QByteArray(*it));
                std::free(*it);
            }
            std::free(list);
        }
        return true;
    }

    bool sessionUid(const QByteArray &session, uid_t *uid) override
    {
        return sd_session_get_uid(session.constData(), uid) >= 0;
    }

    bool sessionType(const QByteArray &session, QByteArray *type) override
    {
        char *raw = nullptr;
        if (sd_session_get_type(session.constData(), &raw) < 0 || !raw)
            return false;
        // Frees the string on leaving the function, even if making the copy throws.
        std::unique_ptr<char, FreeString> owned(raw);
        *type = QByteArray(raw);
        return true;
    }

    bool activeSession(const QByteArray &seat, QByteArray *session) override
    {
        char *raw = nullptr;
        // The last argument would receive the active user's id, which is not needed here.
        if (sd_seat_get_active(seat.constData(), &raw, nullptr) < 0 || !raw)
            return false;
        std::unique_ptr<char, FreeString> owned(raw);
        *session = QByteArray(raw);
        return true;
    }
};

} // namespace

LoginManager::~LoginManager() = default;

LoginManager &LoginManager::real()
{
    static SystemLoginManager system;
    return system;
}

} // namespace VT
