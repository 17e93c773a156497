/*
 * Supplies the default root, which hands each path back unchanged, as one object created on first
 * use.
 */
#include "core/SystemRoot.h"

namespace VT {

namespace {
class RealSystemRoot final : public SystemRoot
{
public:
    QString filePath(const QString &absolutePath) const override { return absolutePath; }
};
} // namespace

SystemRoot &SystemRoot::real()
{
    static RealSystemRoot root;
    return root;
}

} // namespace VT
