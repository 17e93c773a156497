#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class RestClient;

// One imaging mapping as the server sends it: which computer (client id and
// MAC addresses) gets which image type and filesets. Each reader gives its
// default when the key is absent. Valid with a client id and at least one
// MAC address.
class ImagingMapping
{
public:
    ImagingMapping() = default;
    explicit ImagingMapping(const QVariantMap &data)
        : m_data(data)
    { }

    int imageType() const;
    QStringList macAddresses() const;
    QDateTime lastImageDate() const;
    quint64 clientId() const;
    bool isEnabled() const;
    QList<quint32> filesetIds() const;

    // Stored as a list in the set's iteration order.
    void setMacAddresses(const QSet<QString> &addresses);

    bool isValid() const;
    const QVariantMap &data() const { return m_data; }

private:
    QVariantMap m_data;
};

// GET "imaging/mappings/?image_types=<t1>&image_types=<t2>..." on a client
// with an empty base path: the valid mappings in the server's order. A
// failed read sets *ok false (logged) and gives an empty list.
QList<ImagingMapping> getImagingMappings(const RestClient &client, const QList<int> &imageTypes, bool *ok);
