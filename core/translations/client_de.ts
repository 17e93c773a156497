<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>VT::MainController</name>
    <message>
        <source>Client is archived.</source>
        <translation>Client ist archiviert.</translation>
    </message>
    <message>
        <source>Blocked by local restriction</source>
        <translation>Durch lokale Einschränkung blockiert</translation>
    </message>
    <message>
        <source>Connecting to VT Server...</source>
        <translation>Verbindung zum VT Server wird hergestellt...</translation>
    </message>
    <message>
        <source>Running...</source>
        <translation>Läuft...</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Active</source>
        <translation>Aktiv</translation>
    </message>
    <message>
        <source>Installed via Kiosk</source>
        <translation>Über Kiosk installiert</translation>
    </message>
    <message>
        <source>Installed as dependency</source>
        <translation>Als Abhängigkeit installiert</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>Wird heruntergeladen</translation>
    </message>
    <message>
        <source>Downloading: %1%</source>
        <translation>Wird heruntergeladen: %1%</translation>
    </message>
</context>
</TS>
