<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>VT::MainController</name>
    <message>
        <source>Client is archived.</source>
        <translation>客户端已归档。</translation>
    </message>
    <message>
        <source>Blocked by local restriction</source>
        <translation>被本地限制阻止</translation>
    </message>
    <message>
        <source>Connecting to VT Server...</source>
        <translation>正在连接到 VT 服务器...</translation>
    </message>
    <message>
        <source>Running...</source>
        <translation>正在运行...</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Active</source>
        <translation>活动</translation>
    </message>
    <message>
        <source>Installed via Kiosk</source>
        <translation>已通过自助服务终端安装</translation>
    </message>
    <message>
        <source>Installed as dependency</source>
        <translation>已作为依赖项安装</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>正在下载</translation>
    </message>
    <message>
        <source>Downloading: %1%</source>
        <translation>正在下载：%1%</translation>
    </message>
</context>
</TS>
