#pragma once

#include "QtClient/Catalog/Catalog.h"

// One step of the saving process of the crash test: what it changes depends
// only on the step number and the state before, so a test can replay it.
inline void applySaverStep(VT::Catalog &catalog, quint32 step)
{
    catalog.setModelNumberForTest(step);
    const quint32 revision = step % 37;
    catalog.addAction(std::make_shared<VT::ActionContainer>(
        step, VT::ActionRecord::ActionType(step % 7), revision, step, revision + 1000, QString(), QString(),
        VT::ActionDependencies(qsizetype(step % 3), VT::ActionDependency{step, 1, 2}), true, step, step, 0,
        std::string(step % 50, char('a' + step % 26))));
    if (step % 3 == 0)
        catalog.removeAction(catalog.findAction(int((step / 3) % 7), (step * 7) % 37));
    catalog.inventoryRecords().insert(step % 23,
                                      VT::FilesetContainerPtr::create(nullptr, step % 23, step, 1, QString(), QString(),
                                                                      FilesetStatusValue(step % 5), step));
    if (step % 5 == 0)
        catalog.inventoryRecords().remove((step * 3) % 23);
    if (step % 4 == 0)
        catalog.deferredInventoryRecords().insert(
            step % 9, VT::FilesetContainerPtr::create(nullptr, step % 9, step, 2, QString(), QString(), 2, 0));
    if (step % 11 == 0)
        catalog.imagePaths().insert(step % 13, QStringLiteral("/imaging/%1").arg(step));
    if (step % 13 == 0)
        catalog.pendingSoftwareUpdates().insert(step);
}
