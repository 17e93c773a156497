#pragma once

#include "model/VTIOrganization.h"

#include <QString>
#include <QVariantMap>

// The settings of one volume-purchase service token: one element of the
// server's token list. An organisation with six accessors of its own, each
// with a fixed default when its key is absent. "token" is a key of its own,
// not the organisation's "_token"; the inherited generated reader of
// "auto_create_fileset_group" still reads 0 for an absent key.
class VPPTokenSettings : public VTIOrganization
{
public:
    VPPTokenSettings() = default;
    explicit VPPTokenSettings(const QVariantMap &data);

    // A null text when absent.
    QString token() const;
    void setToken(const QString &token);
    // 4294967295 (all bits set) when absent.
    quint32 id() const;
    void setId(quint32 id);
    // 0 when absent.
    qint32 filesetCount() const;
    void setFilesetCount(qint32 count);
    // 99 when absent or 0; writing 0 removes the key.
    quint32 autoCreateFilesetGroup() const;
    void setAutoCreateFilesetGroup(quint32 group);
    // 0 when absent.
    qint32 organizationId() const;
    // "0" when absent.
    QString pricingParam() const;
};
