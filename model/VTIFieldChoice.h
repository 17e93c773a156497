#pragma once

#include <QString>
#include <QVariant>

// One allowed value of an inventory field: the value converted by the
// field's type and its translated label.
struct VTIFieldChoice
{
    QVariant value;
    QString label;
};
