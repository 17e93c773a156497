<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="th">
<context>
    <name>VT::MainController</name>
    <message>
        <source>Client is archived.</source>
        <translation>ไคลเอนต์ถูกเก็บถาวรแล้ว</translation>
    </message>
    <message>
        <source>Blocked by local restriction</source>
        <translation>ถูกบล็อกโดยข้อจำกัดภายในเครื่อง</translation>
    </message>
    <message>
        <source>Connecting to VT Server...</source>
        <translation>กำลังเชื่อมต่อกับเซิร์ฟเวอร์ VT...</translation>
    </message>
    <message>
        <source>Running...</source>
        <translation>กำลังทำงาน...</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Active</source>
        <translation>ใช้งานอยู่</translation>
    </message>
    <message>
        <source>Installed via Kiosk</source>
        <translation>ติดตั้งผ่านคีออสก์</translation>
    </message>
    <message>
        <source>Installed as dependency</source>
        <translation>ติดตั้งเป็นส่วนที่ต้องพึ่งพา</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>กำลังดาวน์โหลด</translation>
    </message>
    <message>
        <source>Downloading: %1%</source>
        <translation>กำลังดาวน์โหลด: %1%</translation>
    </message>
</context>
</TS>
