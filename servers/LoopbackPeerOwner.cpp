/*
 * Finds the user id that owns the other end of a local TCP connection by asking the kernel. Both
 * addresses are first brought into one word form; the socket diagnostics interface is asked next,
 * and if it names no owner, the matching line of the /proc/net table is searched. In both lookups
 * the source is the peer's end and the destination is ours, because the peer's socket is the one
 * wanted. An empty result means no owner was found and must not be confused with uid 0.
 */
#include "servers/LoopbackPeerOwner.h"

#include <QFile>
#include <QList>

#include <cstring>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The address in the form the kernel compares: four 32-bit words in network
// order (IPv4 in the first word).
bool kernelAddress(const QHostAddress &address, int *family, quint32 words[4])
{
    std::memset(words, 0, 4 * sizeof(quint32));
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    // toIPv4Address also succeeds for an IPv4-mapped IPv6 address. The protocol test keeps such an
    // address in the IPv6 branch with all its 16 bytes, matching the family of its socket.
    if (isV4 && address.protocol() == QAbstractSocket::IPv4Protocol) {
        *family = AF_INET;
        words[0] = htonl(v4);
        return true;
    }
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    *family = AF_INET6;
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    std::memcpy(words, v6.c, 16);
    return true;
}

std::optional<uid_t> askSocketDiagnostics(int family, const quint32 src[4], quint16 sport, const quint32 dst[4],
                                          quint16 dport)
{
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof(query);
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without NLM_F_DUMP the kernel looks up the one socket with these endpoints instead of
    // listing many.
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = quint8(family);
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0u;
    query.request.id.idiag_sport = htons(sport);
    query.request.id.idiag_dport = htons(dport);
    std::memcpy(query.request.id.idiag_src, src, 16);
    std::memcpy(query.request.id.idiag_dst, dst, 16);
    // No cookie is known for the socket, and this value tells the kernel to match by the endpoints
    // alone.
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    std::optional<uid_t> owner;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &query, sizeof(query), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel))
        == ssize_t(sizeof(query))) {
        alignas(nlmsghdr) char answer[8192];
        const ssize_t n = recv(fd, answer, sizeof(answer), 0);
        int left = int(n);
        for (auto *h = reinterpret_cast<nlmsghdr *>(answer); n > 0 && NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            // A failed lookup is answered with an error message of another type; it leaves owner
            // empty, and the caller turns to the table.
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                break;
            const auto *record = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
            // The kernel answers with the socket it found; check that it is
            // the one asked for.
            if (record->id.idiag_sport == htons(sport) && record->id.idiag_dport == htons(dport)
                && std::memcmp(record->id.idiag_src, src, family == AF_INET ? 4 : 16) == 0
                && std::memcmp(record->id.idiag_dst, dst, family == AF_INET ? 4 : 16) == 0) {
                owner = record->idiag_uid;
            }
            break;
        }
    }
    close(fd);
    return owner;
}

// "0100007F:1F90" as the table writes it: the address words in the host's
// byte order as hex, then the port.
QByteArray tableEndpoint(int family, const quint32 words[4], quint16 port)
{
    QByteArray text;
    const int count = family == AF_INET ? 1 : 4;
    // The padding keeps leading zeros, which the table also prints: port 80 is hex 50 and becomes
    // "0050".
    for (int i = 0; i < count; ++i)
        text += QByteArray::number(words[i], 16).rightJustified(8, '0').toUpper();
    return text + ':' + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
}

std::optional<uid_t> readTcpTable(int family, const quint32 src[4], quint16 sport, const quint32 dst[4], quint16 dport)
{
    QFile table(family == AF_INET ? QStringLiteral("/proc/net/tcp") : QStringLiteral("/proc/net/tcp6"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray local = tableEndpoint(family, src, sport);
    const QByteArray remote = tableEndpoint(family, dst, dport);
    table.readLine(); // column titles
    while (!table.atEnd()) {
        // The table pads its columns with spaces. simplified reduces each run to one space, so the
        // field numbers hold: 1 is the local end, 2 the remote end and 7 the uid.
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        // sl local rem st tx:rx tr:when retrnsmt uid ...
        if (fields.size() < 8 || fields.at(1) != local || fields.at(2) != remote)
            continue;
        bool ok = false;
        const uint uid = fields.at(7).toUInt(&ok);
        if (ok)
            return uid_t(uid);
    }
    return std::nullopt;
}

} // namespace

std::optional<uid_t> loopbackPeerOwner(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
                                       quint16 localPort)
{
    int peerFamily = 0;
    int localFamily = 0;
    quint32 src[4];
    quint32 dst[4];
    // The two ends of one connection share a family, so a mismatch cannot be looked up.
    if (!kernelAddress(peer, &peerFamily, src) || !kernelAddress(local, &localFamily, dst) || peerFamily != localFamily)
        return std::nullopt;
    // Tests whether an owner is present, not its value, so uid 0 counts as found.
    if (const auto owner = askSocketDiagnostics(peerFamily, src, peerPort, dst, localPort))
        return owner;
    return readTcpTable(peerFamily, src, peerPort, dst, localPort);
}
