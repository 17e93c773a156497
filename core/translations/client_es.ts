<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>VT::MainController</name>
    <message>
        <source>Client is archived.</source>
        <translation>El cliente está archivado.</translation>
    </message>
    <message>
        <source>Blocked by local restriction</source>
        <translation>Bloqueado por una restricción local</translation>
    </message>
    <message>
        <source>Connecting to VT Server...</source>
        <translation>Conectando con el servidor VT...</translation>
    </message>
    <message>
        <source>Running...</source>
        <translation>En ejecución...</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Active</source>
        <translation>Activo</translation>
    </message>
    <message>
        <source>Installed via Kiosk</source>
        <translation>Instalado mediante el quiosco</translation>
    </message>
    <message>
        <source>Installed as dependency</source>
        <translation>Instalado como dependencia</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>Descargando</translation>
    </message>
    <message>
        <source>Downloading: %1%</source>
        <translation>Descargando: %1%</translation>
    </message>
</context>
</TS>
