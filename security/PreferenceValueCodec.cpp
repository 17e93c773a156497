#include "security/PreferenceValueCodec.h"

namespace {

constexpr char16_t kMarker = 0x00FF;

// Values already written to preferences files can only be read back with the
// key they were written with, so the key is a setting of the build.
const QString &cyclicKey()
{
    static const QString key = QStringLiteral(VTCLD_PREFERENCE_VALUE_KEY);
    return key;
}

QString xorWithKey(QStringView text)
{
    const QString &key = cyclicKey();
    QString out;
    out.reserve(text.size() + 1);
    qsizetype k = 0;
    for (const QChar c : text) {
        out.append(QChar(char16_t(c.unicode() ^ key.at(k).unicode())));
        if (++k == key.size())
            k = 0;
    }
    return out;
}

} // namespace

namespace VT {

QString encodePreferenceValue(const QString &text)
{
    if (text.endsWith(QChar(kMarker)))
        return text;
    QString out = xorWithKey(text);
    if (!out.isEmpty())
        out.append(QChar(kMarker));
    return out;
}

QString decodePreferenceValue(const QString &text)
{
    if (!text.endsWith(QChar(kMarker)))
        return text;
    return xorWithKey(QStringView(text).chopped(1));
}

} // namespace VT
