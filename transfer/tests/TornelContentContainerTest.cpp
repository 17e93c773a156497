/*
 * Checks that a content container takes over queued byte arrays without copying and that its
 * writers put them out in queue order, in steps of a chosen size. Each writer keeps its own
 * position and reports through its return value whether bytes remain. The container owns the
 * writers, so pointers taken from it are valid only while it exists.
 */
#include "transfer/TornelContentContainer.h"
#include "transfer/TornelWriterFromByteArray.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

// The step must be above zero, since a request for no bytes returns true while data remains and
// the loop would not end. With step 4, "first-" goes out as 4 bytes with true, then 2 with false;
// that last short write is already in the buffer when the loop ends. Draining moves the writers'
// positions, even through a const container.
QByteArray drain(const VT::TornelContentContainer &container, qint64 step)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    for (const auto &writer : container.writers()) {
        qint64 written = 0;
        while (writer->writeTo(&buffer, step, written))
            EXPECT_EQ(written, step);
    }
    return out;
}

TEST(TornelContentContainer, QueuedBytesAreTakenOverAndReleasedWithTheContainer)
{
    const QByteArray original("payload bytes");
    QByteArray handed = original; // shares original's data
    auto container = std::make_unique<VT::TornelContentContainer>();
    container->addByteArray(std::move(handed));

    EXPECT_TRUE(handed.isEmpty());
    ASSERT_EQ(container->writers().size(), 1u);
    auto *writer = static_cast<VT::TornelWriterFromByteArray *>(container->writers().front().get());
    EXPECT_EQ(writer->length(), original.size());
    EXPECT_EQ(writer->position(), 0);
    EXPECT_TRUE(writer->bytes().isSharedWith(original)); // taken over, not copied
    // Two references remain, original and the writer's array, so a later detached state can only
    // come from the writer letting go.
    EXPECT_FALSE(original.isDetached());

    container.reset();
    EXPECT_TRUE(original.isDetached()); // the writer and its bytes are gone
}

TEST(TornelContentContainer, PartsAreWrittenInQueueOrder)
{
    VT::TornelContentContainer container;
    container.addByteArray(QByteArray("first-"));
    // An empty array still gets its own writer, which ends on its first call and adds nothing to
    // the output.
    container.addByteArray(QByteArray());
    container.addByteArray(QByteArray("second-part"));
    ASSERT_EQ(container.writers().size(), 3u);
    EXPECT_EQ(drain(container, 4), QByteArray("first-second-part"));
}

TEST(TornelWriterFromByteArray, WritesAtMostTheAskedBytesFromThePosition)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    VT::TornelWriterFromByteArray writer(QByteArray("abcdefghij"));
    // Starting at -1 shows that the call sets the count itself. The ten bytes then go out as 4, 0,
    // 6 and 0.
    qint64 written = -1;
    EXPECT_TRUE(writer.writeTo(&buffer, 4, written));
    EXPECT_EQ(written, 4);
    EXPECT_TRUE(writer.writeTo(&buffer, 0, written));
    EXPECT_EQ(written, 0);
    EXPECT_FALSE(writer.writeTo(&buffer, 100, written));
    EXPECT_EQ(written, 6);
    EXPECT_FALSE(writer.writeTo(&buffer, 100, written));
    EXPECT_EQ(written, 0);
    EXPECT_EQ(out, QByteArray("abcdefghij"));
}

TEST(TornelWriterFromByteArray, DeviceFailureThrowsAndKeepsThePosition)
{
    QBuffer closed; // not open: every write fails
    VT::TornelWriterFromByteArray writer(QByteArray("abc"));
    qint64 written = 0;
    EXPECT_THROW(writer.writeTo(&closed, 2, written), std::runtime_error);
    // The position moves only after a successful write, so a retry would begin again at the first
    // unwritten byte.
    EXPECT_EQ(writer.position(), 0);
}

} // namespace
