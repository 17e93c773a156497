#pragma once

#include "inventory/PolicyPayload.h"

// The policy payload kinds, each bound to its bundle identifier by the
// payload factory. What a kind does with its values belongs to the policy
// manager.
class BlockerScriptPayload : public PolicyPayload
{
public:
    using PolicyPayload::PolicyPayload;
    static QString bundleIdentifier() { return QStringLiteral("com.vantrell.policy.blocker_script"); }
};

class SoftwareUpdatePayload : public PolicyPayload
{
public:
    using PolicyPayload::PolicyPayload;
    static QString bundleIdentifier() { return QStringLiteral("com.vantrell.policy.software_update"); }
};

class KioskPayload : public PolicyPayload
{
public:
    using PolicyPayload::PolicyPayload;
    static QString bundleIdentifier() { return QStringLiteral("com.vantrell.policy.kiosk2"); }
};

class PolicyGeneralPayload : public PolicyPayload
{
public:
    using PolicyPayload::PolicyPayload;
    static QString bundleIdentifier() { return QStringLiteral("com.vantrell.policy.general"); }
};

class DDMGeneralPayload : public PolicyPayload
{
public:
    using PolicyPayload::PolicyPayload;
    static QString bundleIdentifier() { return QStringLiteral("com.vantrell.ddm.general"); }
};

class DDMAssetGeneralPayload : public PolicyPayload
{
public:
    using PolicyPayload::PolicyPayload;
    static QString bundleIdentifier() { return QStringLiteral("com.vantrell.ddm.asset.general"); }
};

class GeofencePayload : public PolicyPayload
{
public:
    using PolicyPayload::PolicyPayload;
    static QString bundleIdentifier() { return QStringLiteral("com.vantrell.policy.geofence"); }
};
