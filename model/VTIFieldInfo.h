#pragma once

#include "model/FieldTypeNames.h"
#include "model/VTIFieldChoice.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// One field of an inventory class as the server describes it in its
// "component/" metadata. Copied by value (the lists are implicitly shared).
// An empty record has empty texts and lists, type 13 (no field),
// multiplicity and direction 0 and both flags false.
struct VTIFieldInfo
{
    static constexpr VTIFieldType kNoField = VTIFieldTypes::kNoField;
    // Values of multiplicity and direction; a field with a multiplicity
    // other than 0 is a link field.
    static constexpr int kNotALink = 0;
    static constexpr int kSingle = 1;
    static constexpr int kMultiple = 2;
    static constexpr int kForward = 1;
    static constexpr int kBackward = 2;

    QString ownerTypeName;         // the class that lists the field
    QString column;                // the field's key in an object's map
    QString displayName;           // translated in the context "VTI" + owner type name
    QString description;           // likewise
    VTIFieldType type = kNoField;  // fieldTypeFromName of "type" (12: a link)
    QList<VTIFieldChoice> choices; // "choices"; the fixed true and false of a bool field
    QString defaultUnit;           // "default_unit"
    QStringList units;             // "units"
    QString linkTarget;            // type 12: the linked class's type name
    int multiplicity = kNotALink;  // type 12: kSingle or kMultiple ("multiple")
    int direction = kNotALink;     // type 12: kBackward when "direction" is "backward", else kForward
    bool defaultInQuery = false;   // "default_in_query"
    bool nullable = false;         // "nullable"
    QString searchViewName;        // "search_metadata": "view_name"
    QString searchKey;             // "search_metadata": "key"
    QString searchDisplayName;     // "search_metadata": "display_name", not translated

    bool isLink() const { return multiplicity != kNotALink; }

    // Converts a field value in place for display: an empty value
    // (VT::isEmptyVariant) stays; otherwise fieldValueForDisplay with the
    // field's type, and then, except for dates and date-times, the label of
    // the first choice whose value equals the converted one (VT::variantsEqual).
    void displayValue(QVariant &value) const;

    // The record of one element of a component's "fields" list. Never fails:
    // missing or mistyped keys give empty members; a missing "type" makes an
    // unnamed link. A choice with fewer than two texts is labelled with its
    // value text.
    static VTIFieldInfo fromMetadata(const QString &typeName, const QVariantMap &metadata);
};
