<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="tr">
<context>
    <name>VT::MainController</name>
    <message>
        <source>Client is archived.</source>
        <translation>İstemci arşivlendi.</translation>
    </message>
    <message>
        <source>Blocked by local restriction</source>
        <translation>Yerel kısıtlama nedeniyle engellendi</translation>
    </message>
    <message>
        <source>Connecting to VT Server...</source>
        <translation>VT Sunucusuna bağlanılıyor...</translation>
    </message>
    <message>
        <source>Running...</source>
        <translation>Çalışıyor...</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Active</source>
        <translation>Etkin</translation>
    </message>
    <message>
        <source>Installed via Kiosk</source>
        <translation>Kiosk üzerinden yüklendi</translation>
    </message>
    <message>
        <source>Installed as dependency</source>
        <translation>Bağımlılık olarak yüklendi</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>İndiriliyor</translation>
    </message>
    <message>
        <source>Downloading: %1%</source>
        <translation>İndiriliyor: %1%</translation>
    </message>
</context>
</TS>
