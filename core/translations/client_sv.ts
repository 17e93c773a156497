<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sv">
<context>
    <name>VT::MainController</name>
    <message>
        <source>Client is archived.</source>
        <translation>Klienten är arkiverad.</translation>
    </message>
    <message>
        <source>Blocked by local restriction</source>
        <translation>Blockerad av lokal begränsning</translation>
    </message>
    <message>
        <source>Connecting to VT Server...</source>
        <translation>Ansluter till VT-servern...</translation>
    </message>
    <message>
        <source>Running...</source>
        <translation>Körs...</translation>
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
        <translation>Installerad via kiosk</translation>
    </message>
    <message>
        <source>Installed as dependency</source>
        <translation>Installerad som beroende</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>Hämtar</translation>
    </message>
    <message>
        <source>Downloading: %1%</source>
        <translation>Hämtar: %1%</translation>
    </message>
</context>
</TS>
