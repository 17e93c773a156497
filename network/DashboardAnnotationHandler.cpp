/*
 * Opens and closes dashboard annotations with two pool tasks linked by a future. The creation task
 * yields the server's id, and the closing task holds a copy of that future, waits for it and sends
 * the id back with the end time. Failures end in a log entry or an id of 0, not in an error to the
 * caller.
 */
#include "network/DashboardAnnotationHandler.h"

#include "core/Log.h"
#include "network/DjangoService.h"

#include <QDateTime>
#include <QtConcurrent/QtConcurrentRun>

namespace {

long long createAnnotation(const QStringList &tags, const QString &description)
{
    const QVariantMap body{{QStringLiteral("tags"), tags},
                           {QStringLiteral("description"), description},
                           {QStringLiteral("time"), QDateTime::currentMSecsSinceEpoch()}};
    const NetworkReply reply = VT::DjangoService::instance()->blockingPostJson(
        QStringLiteral("dashboard_datasource/create_single_annotation"), body);
    // 0 stands for failure; a reply without a numeric "id" also converts to 0.
    if (!reply.errorString.isEmpty())
        return 0;
    return reply.json.toMap().value(QStringLiteral("id")).toLongLong();
}

void closeAnnotation(QFuture<long long> creation, const QStringList &tags, const QString &description, qint64 endTime)
{
    // A default-constructed future counts as canceled, so an update without an earlier creation
    // ends here quietly.
    if (creation.isCanceled())
        return;
    creation.waitForFinished();
    // The count is checked first because result() needs a stored result.
    const long long id = creation.resultCount() > 0 ? creation.result() : 0;
    if (id <= 0) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("Failed to create Dashboard annotation. No annotation ID found."));
        return;
    }
    const QVariantMap body{{QStringLiteral("tags"), tags},
                           {QStringLiteral("description"), description},
                           {QStringLiteral("timeEnd"), endTime},
                           {QStringLiteral("annotation_id"), id}};
    const NetworkReply reply =
        VT::DjangoService::instance()->blockingPostJson(QStringLiteral("dashboard_datasource/update_annotation"), body);
    if (!reply.errorString.isEmpty())
        VT_LOG(VT::Log::Fatal, QStringLiteral("Failed to update Dashboard annotation."));
}

} // namespace

void DashboardAnnotationHandler::createSingleAnnotation(const QStringList &tags, const QString &description)
{
    // Replacing the future does not cancel an earlier creation; updates already started keep their
    // own copy.
    m_pendingCreation = QtConcurrent::run(createAnnotation, tags, description);
}

void DashboardAnnotationHandler::updateAnnotation(const QStringList &tags, const QString &description)
{
    // Taken before the task starts, so that waiting for a pool thread or for the creation does not
    // move the end time.
    const qint64 endTime = QDateTime::currentMSecsSinceEpoch();
    // The update task is not kept: nothing waits for it.
    (void)QtConcurrent::run(closeAnnotation, m_pendingCreation, tags, description, endTime);
}
