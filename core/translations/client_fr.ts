<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>VT::MainController</name>
    <message>
        <source>Client is archived.</source>
        <translation>Le client est archivé.</translation>
    </message>
    <message>
        <source>Blocked by local restriction</source>
        <translation>Bloqué par une restriction locale</translation>
    </message>
    <message>
        <source>Connecting to VT Server...</source>
        <translation>Connexion au serveur VT...</translation>
    </message>
    <message>
        <source>Running...</source>
        <translation>En cours...</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Active</source>
        <translation>Actif</translation>
    </message>
    <message>
        <source>Installed via Kiosk</source>
        <translation>Installé via le kiosque</translation>
    </message>
    <message>
        <source>Installed as dependency</source>
        <translation>Installé en tant que dépendance</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>Téléchargement</translation>
    </message>
    <message>
        <source>Downloading: %1%</source>
        <translation>Téléchargement : %1%</translation>
    </message>
</context>
</TS>
