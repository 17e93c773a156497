#pragma once

#include <QtGlobal>

namespace VT {

// A message of the file-serving engine, numbered in creation order across
// the process (the first has 1).
class TornelMsg
{
public:
    TornelMsg();

    qint64 messageId() const { return m_messageId; }

private:
    qint64 m_messageId;
};

} // namespace VT
