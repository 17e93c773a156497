<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>VT::MainController</name>
    <message>
        <source>Client is archived.</source>
        <translation>用戶端已封存。</translation>
    </message>
    <message>
        <source>Blocked by local restriction</source>
        <translation>已被本機限制封鎖</translation>
    </message>
    <message>
        <source>Connecting to VT Server...</source>
        <translation>正在連線至 VT 伺服器...</translation>
    </message>
    <message>
        <source>Running...</source>
        <translation>執行中...</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Active</source>
        <translation>作用中</translation>
    </message>
    <message>
        <source>Installed via Kiosk</source>
        <translation>已透過 Kiosk 安裝</translation>
    </message>
    <message>
        <source>Installed as dependency</source>
        <translation>已作為相依項目安裝</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>正在下載</translation>
    </message>
    <message>
        <source>Downloading: %1%</source>
        <translation>正在下載：%1%</translation>
    </message>
</context>
</TS>
