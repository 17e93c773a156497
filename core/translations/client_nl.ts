<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="nl">
<context>
    <name>VT::MainController</name>
    <message>
        <source>Client is archived.</source>
        <translation>Client is gearchiveerd.</translation>
    </message>
    <message>
        <source>Blocked by local restriction</source>
        <translation>Geblokkeerd door lokale beperking</translation>
    </message>
    <message>
        <source>Connecting to VT Server...</source>
        <translation>Verbinding maken met VT Server...</translation>
    </message>
    <message>
        <source>Running...</source>
        <translation>Bezig...</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Active</source>
        <translation>Actief</translation>
    </message>
    <message>
        <source>Installed via Kiosk</source>
        <translation>Geïnstalleerd via kiosk</translation>
    </message>
    <message>
        <source>Installed as dependency</source>
        <translation>Geïnstalleerd als afhankelijkheid</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>Downloaden</translation>
    </message>
    <message>
        <source>Downloading: %1%</source>
        <translation>Downloaden: %1%</translation>
    </message>
</context>
</TS>
