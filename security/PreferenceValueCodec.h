#pragma once

#include <QString>

// The text encoding of preference values that must not stand in the
// preferences file as typed ("vtPassword"). It is an exclusive-or with a
// fixed cyclic key of the build followed by the marker U+00FF: it keeps the
// value from being read at a glance, it is not encryption. Pure functions,
// safe from any thread; they cannot fail.
namespace VT {

// A text that already ends with U+00FF is returned unchanged; the empty text
// stays empty (no marker).
QString encodePreferenceValue(const QString &text);

// A text without the trailing marker is a plain value and is returned
// unchanged; a plain value that happens to end with U+00FF is taken for an
// encoded one.
QString decodePreferenceValue(const QString &text);

} // namespace VT
