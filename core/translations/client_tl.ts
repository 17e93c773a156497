<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="tl">
<context>
    <name>VT::MainController</name>
    <message>
        <source>Client is archived.</source>
        <translation>Naka-archive ang client.</translation>
    </message>
    <message>
        <source>Blocked by local restriction</source>
        <translation>Hinarang ng lokal na paghihigpit</translation>
    </message>
    <message>
        <source>Connecting to VT Server...</source>
        <translation>Kumokonekta sa VT Server...</translation>
    </message>
    <message>
        <source>Running...</source>
        <translation>Tumatakbo...</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Active</source>
        <translation>Aktibo</translation>
    </message>
    <message>
        <source>Installed via Kiosk</source>
        <translation>Na-install sa pamamagitan ng Kiosk</translation>
    </message>
    <message>
        <source>Installed as dependency</source>
        <translation>Na-install bilang dependency</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>Nagda-download</translation>
    </message>
    <message>
        <source>Downloading: %1%</source>
        <translation>Nagda-download: %1%</translation>
    </message>
</context>
</TS>
