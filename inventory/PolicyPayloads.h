/*
 * Gives each payload kind its own C++ type; the types differ only in their identifier and, for
 * software updates, in trait A. The static identifier serves registration, when no object exists
 * yet, and the virtual one lets base-class code name the kind. The inherited constructor takes the
 * delivered map, which the registered creators need for their "new T(payload)".
 */
#pragma once

#include "inventory/PolicyPayload.h"

// The policy payload kinds, each bound to its bundle identifier by the
// payload factory. What a kind does with its values belongs to the policy
// manager.
class BlockerScriptPayload : public PolicyPayload
{
public:
    using PolicyPayload::PolicyPayload;
    static QString staticBundleId() { return QStringLiteral("com.vantrell.policy.blocker_script"); }
    QString bundleId() const override { return staticBundleId(); }
};

// Every software-update payload of a policy counts, not only the first.
class SoftwareUpdatePayload : public PolicyPayload
{
public:
    using PolicyPayload::PolicyPayload;
    static QString staticBundleId() { return QStringLiteral("com.vantrell.policy.software_update"); }
    QString bundleId() const override { return staticBundleId(); }
    // With false, payloads for filesets 7 and 9 in one policy both count; those without a numeric
    // "fsId" all report fileset 0.
    bool typeTraitA() const override { return false; }
};

class KioskPayload : public PolicyPayload
{
public:
    using PolicyPayload::PolicyPayload;
    // Look-up matches the whole string, so the trailing 2 is part of the key.
    static QString staticBundleId() { return QStringLiteral("com.vantrell.policy.kiosk2"); }
    QString bundleId() const override { return staticBundleId(); }
};

class PolicyGeneralPayload : public PolicyPayload
{
public:
    using PolicyPayload::PolicyPayload;
    static QString staticBundleId() { return QStringLiteral("com.vantrell.policy.general"); }
    QString bundleId() const override { return staticBundleId(); }
};

class DDMGeneralPayload : public PolicyPayload
{
public:
    using PolicyPayload::PolicyPayload;
    // The prefix here is "ddm", so "com.vantrell.policy." is not common to every kind.
    static QString staticBundleId() { return QStringLiteral("com.vantrell.ddm.general"); }
    QString bundleId() const override { return staticBundleId(); }
};

class DDMAssetGeneralPayload : public PolicyPayload
{
public:
    using PolicyPayload::PolicyPayload;
    static QString staticBundleId() { return QStringLiteral("com.vantrell.ddm.asset.general"); }
    QString bundleId() const override { return staticBundleId(); }
};

class GeofencePayload : public PolicyPayload
{
public:
    using PolicyPayload::PolicyPayload;
    static QString staticBundleId() { return QStringLiteral("com.vantrell.policy.geofence"); }
    QString bundleId() const override { return staticBundleId(); }
};
