#include "core/Translations.h"

namespace VT {

QString loadTranslations(QCoreApplication *, const QStringList &, const QStringList &, bool)
{
    // No catalogue is embedded in this build, so no language is loaded.
    return {};
}

} // namespace VT
