// Where the file server finds a served file's data.
#include "testing/PathsOverride.h"
#include "transfer/ServedFilePaths.h"

#include <gtest/gtest.h>

// Apart from 'F' and admin work, the folder is the id rounded down to a hundred: 1234 goes to
// 1200.VTD and 5 to 0.VTD. An unknown or lower-case kind gives an empty path.
TEST(ServedFilePaths, PathPerKindOfFork)
{
    const struct
    {
        quint32 id;
        char kind;
        bool adminWork;
        const char *path;
    } cases[] = {
        {12, 'F', false, "/srv/%1/FILESETS/VT12F"},
        {12, 'F', true, "/srv/%1/FILESETS/VT12F"},
        {1234, 'D', true, "/srv/%1/ADMINWORK/VT1234D"},
        {1234, 'D', false, "/srv/%1/1200.VTD/VT1234D"},
        {5, 'R', false, "/srv/%1/0.VTD/VT5R"},
        {4294967295u, 'R', false, "/srv/%1/4294967200.VTD/VT4294967295R"},
        {5, 'X', false, ""},
        {5, 'f', false, ""},
    };
    // The root holds a literal %1, which must survive: filling placeholders after the root is
    // inserted would put the id there.
    for (const auto &c : cases)
        EXPECT_EQ(VT::servedFilePath(QStringLiteral("/srv/%1"), c.id, QLatin1Char(c.kind), c.adminWork),
                  QString::fromLatin1(c.path))
            << c.id << c.kind;

    VT::Paths::Settings settings;
    settings.dataRoot = QStringLiteral("/var/data-root");
    const vttest::PathsOverride paths(settings);
    EXPECT_EQ(VT::servedWholeFilePath(7), QStringLiteral("/var/data-root/FILESETS/VT7F"));
}
