<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja">
<context>
    <name>VT::MainController</name>
    <message>
        <source>Client is archived.</source>
        <translation>クライアントはアーカイブされています。</translation>
    </message>
    <message>
        <source>Blocked by local restriction</source>
        <translation>ローカルの制限によりブロックされています</translation>
    </message>
    <message>
        <source>Connecting to VT Server...</source>
        <translation>VT サーバーに接続しています...</translation>
    </message>
    <message>
        <source>Running...</source>
        <translation>実行中...</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Active</source>
        <translation>アクティブ</translation>
    </message>
    <message>
        <source>Installed via Kiosk</source>
        <translation>キオスク経由でインストール済み</translation>
    </message>
    <message>
        <source>Installed as dependency</source>
        <translation>依存関係としてインストール済み</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>ダウンロード中</translation>
    </message>
    <message>
        <source>Downloading: %1%</source>
        <translation>ダウンロード中: %1%</translation>
    </message>
</context>
</TS>
