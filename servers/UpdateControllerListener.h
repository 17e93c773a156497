#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace VT {

class StatusConnectionHandler;

// Holds the one outgoing status connection. Lives in the status thread.
class UpdateControllerListener : public QObject
{
    Q_OBJECT
public:
    explicit UpdateControllerListener(QObject *parent = nullptr);
    ~UpdateControllerListener() override;

    StatusConnectionHandler *currentHandler() const { return m_handler.get(); }

public slots:
    // Drops the current connection (if any) and opens a new one.
    void connectToUpdateController(const QString &hostName, ushort port);

private:
    std::unique_ptr<StatusConnectionHandler> m_handler;
};

} // namespace VT
