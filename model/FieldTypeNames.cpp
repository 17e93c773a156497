#include "model/FieldTypeNames.h"

#include "core/RestVocabulary.h"

#include <algorithm>

int fieldTypeFromName(const QString &name)
{
    // The empty name finds the empty entry at 12, as any unknown name ends there.
    const auto &names = VT::Rest::valueTypeNames();
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? VT::Rest::kUnknownValueType : int(it - names.begin());
}

QString dataTypeName(int index)
{
    // A negative index becomes a huge one and fails the same way.
    return VT::Rest::valueTypeNames().at(size_t(index));
}
