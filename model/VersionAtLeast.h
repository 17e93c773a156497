#pragma once

#include <QString>

// Whether dotted version a is at least b: the parts (split at every ".",
// empty parts kept) compare pairwise from the left as unsigned decimal
// numbers, a part that is no number counting as 0. When every pair up to the
// shorter list is equal the answer is true, so "1.2" is at least "1.2.1".
bool versionAtLeast(const QString &a, const QString &b);
