<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko">
<context>
    <name>VT::MainController</name>
    <message>
        <source>Client is archived.</source>
        <translation>클라이언트가 보관되었습니다.</translation>
    </message>
    <message>
        <source>Blocked by local restriction</source>
        <translation>로컬 제한으로 차단됨</translation>
    </message>
    <message>
        <source>Connecting to VT Server...</source>
        <translation>VT 서버에 연결하는 중...</translation>
    </message>
    <message>
        <source>Running...</source>
        <translation>실행 중...</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Active</source>
        <translation>활성</translation>
    </message>
    <message>
        <source>Installed via Kiosk</source>
        <translation>키오스크를 통해 설치됨</translation>
    </message>
    <message>
        <source>Installed as dependency</source>
        <translation>종속 항목으로 설치됨</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>다운로드 중</translation>
    </message>
    <message>
        <source>Downloading: %1%</source>
        <translation>다운로드 중: %1%</translation>
    </message>
</context>
</TS>
