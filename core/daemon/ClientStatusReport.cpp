/*
 * Builds a plain-text status report from a catalog: a header, the inventory, the filesets that
 * miss their requirements and the worklist with its pending dependencies. clientStatusReport only
 * assembles the text; printClientStatus creates the catalog, writes the text to standard output
 * and hands it back. Numbering starts again at 1 in each section.
 */
#include "core/daemon/ClientStatusReport.h"

#include "QtClient/Catalog/Catalog.h"

#include <QCoreApplication>

#include <cstdio>

namespace VT {

namespace {

// Looks texts up in the "VT::Catalog" translation context; a text without a translation comes back
// unchanged. The placeholders must survive translation, because the arguments are filled in
// afterwards.
QString catalogTr(const char *text)
{
    return QCoreApplication::translate("VT::Catalog", text);
}

QString scheduleText(qint64 secondsSinceEpoch)
{
    // Zero stands for no set time; without this case it would print as a date in 1970.
    if (secondsSinceEpoch == 0)
        return QStringLiteral("immediately");
    return QStringLiteral("on ") + QDateTime::fromSecsSinceEpoch(secondsSinceEpoch).toString(Qt::TextDate);
}

} // namespace

QString clientStatusReport(const Catalog &catalog)
{
    QString text =
        QStringLiteral("\n**************************\n**Vantrell Client Status**\n**************************\n"
                       "User ID: %1\n")
            .arg(catalog.userId());
    text += catalogTr("Current Model Number: %1\n\nFilesets in Inventory:\n\n").arg(catalog.modelNumber());

    int count = 0;
    for (const FilesetContainerPtr &c : catalog.inventory()) {
        // Runs before the container's fields and status are read for the line below.
        c->processFilesetContainer();
        // Used twice: it helps choose the status text and is also printed as a raw number in the
        // brackets.
        const int origin = catalog.installOrigin(c->filesetId());
        text += QStringLiteral("%1. %2, ID %3, revision ID %4, version %5 - %6 (%7)\n")
                    .arg(++count)
                    .arg(c->displayName(false))
                    .arg(c->filesetId())
                    .arg(c->revisionId())
                    .arg(c->version())
                    .arg(filesetStatusText(c->status(), origin, false))
                    .arg(origin);
    }

    text += catalogTr("Filesets not meeting requirements:\n\n");
    count = 0;
    for (const FilesetContainerPtr &c : catalog.filesetsNotMeetingRequirements()) {
        const int origin = catalog.installOrigin(c->filesetId());
        text += QStringLiteral("%1. %2, ID %3 (version %4) - %5 (%6)\n")
                    .arg(++count)
                    .arg(c->displayName(false))
                    .arg(c->revisionId())
                    .arg(c->version())
                    .arg(filesetStatusText(c->status(), origin, false))
                    .arg(origin);
    }

    text += catalogTr("\nWorklist:\n\n");
    count = 0;
    for (const ActionContainerPtr &action : catalog.worklist()) {
        // An action can name a revision for which the catalog has no container; c is then null,
        // and the name and version fall back to placeholder texts built from the action's own IDs.
        const FilesetContainerPtr c = catalog.container(action->revisionId);
        const QString name = c ? c->displayName(true)
                               : catalogTr("<Fileset name still unknown> ID:%1, revision ID:%2")
                                     .arg(action->filesetId)
                                     .arg(action->revisionId);
        const QString version = c ? QString::number(c->version()) : QStringLiteral("unknown");
        // The count fills %1 first. The call with four texts then fills %2 to %5 in a single pass,
        // so a "%1" inside a fileset name is not mistaken for a placeholder.
        text += QStringLiteral("%1. %2, version %3 - (%4 %5)\n")
                    .arg(++count)
                    .arg(name, version, ActionRecord::actionTypeName(action->type), scheduleText(action->time));
        if (action->dependencies.isEmpty())
            continue;
        text += QStringLiteral("\tPending dependencies:\n");
        for (const ActionDependency &d : action->dependencies)
            text += QStringLiteral("\t\tFileset ID: %1, revision ID: %2, version: %3\n")
                        .arg(d.filesetId)
                        .arg(d.revisionId)
                        .arg(d.version);
    }
    return text;
}

QString printClientStatus()
{
    const Catalog catalog;
    const QString text = clientStatusReport(catalog);
    // Converted once and written by byte count, since the local encoding may need more bytes than
    // the text has characters.
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    // Pushes the report out of the stdio buffer now instead of leaving it there until the process
    // exits.
    std::fflush(stdout);
    return text;
}

} // namespace VT
