#pragma once

#include <QByteArray>

namespace VT {

// Gives back the resident pages of read-only private file mappings (the text
// and constant data of the executable and its libraries) that hold nothing
// but the file's bytes. A page given back stays in the page cache and comes
// back from it on the next touch with the same content: the kernel may drop
// such clean pages at any time by itself, this only does it at once. Pages
// written by the process (relocated data, a mapping made writable) and every
// writable or anonymous mapping are left alone.
//
// Meant for once the start-up work is done: the code and tables run only at
// start need not stay resident while the daemon idles.
class FilePageTrimmer
{
public:
    struct Result
    {
        int mappings = 0;     // mappings given back
        qint64 residentKb = 0; // their resident size before
    };

    // Trims the calling process, reading its /proc/self/smaps.
    static Result trimSelf();

    // The same over the text of an smaps file, calling release(start, length)
    // for each run of neighbouring mappings to give back (false: not given
    // back); what trimSelf() runs on its own process.
    template <typename Release>
    static Result trim(const QByteArray &smaps, Release release);

private:
    struct Mapping
    {
        quintptr start = 0;
        quintptr end = 0;
        bool eligible = false;
        qint64 residentKb = 0;
        qint64 anonymousKb = 0;
    };
    static bool parseHeader(const QByteArray &line, Mapping *mapping);
    static qint64 fieldKb(const QByteArray &line, const char *name);
};

template <typename Release>
FilePageTrimmer::Result FilePageTrimmer::trim(const QByteArray &smaps, Release release)
{
    Result result;
    // Neighbouring mappings to give back (the text and constant data of one
    // library) go in one call: each call makes every processor that ran one
    // of the threads flush its address cache.
    quintptr rangeStart = 0;
    quintptr rangeEnd = 0;
    Result range;
    auto flush = [&] {
        if (range.mappings > 0 && release(rangeStart, rangeEnd - rangeStart)) {
            result.mappings += range.mappings;
            result.residentKb += range.residentKb;
        }
        range = {};
    };
    Mapping current;
    auto finish = [&] {
        // A mapping with pages of its own (copies made on write) would lose
        // them: only mappings that are the file's bytes alone are given back.
        if (!current.eligible || current.residentKb <= 0 || current.anonymousKb != 0)
            return;
        if (range.mappings == 0 || current.start != rangeEnd) {
            flush();
            rangeStart = current.start;
        }
        rangeEnd = current.end;
        ++range.mappings;
        range.residentKb += current.residentKb;
    };
    qsizetype from = 0;
    while (from < smaps.size()) {
        qsizetype to = smaps.indexOf('\n', from);
        if (to < 0)
            to = smaps.size();
        const QByteArray line = QByteArray::fromRawData(smaps.constData() + from, to - from);
        from = to + 1;
        Mapping header;
        if (parseHeader(line, &header)) {
            finish();
            current = header;
            continue;
        }
        if (const qint64 kb = fieldKb(line, "Rss:"); kb >= 0)
            current.residentKb = kb;
        else if (const qint64 anon = fieldKb(line, "Anonymous:"); anon >= 0)
            current.anonymousKb = anon;
    }
    finish();
    flush();
    return result;
}

} // namespace VT
