<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt">
<context>
    <name>DriversConfig</name>
    <message>
        <source>General</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lock settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Default preset:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TWAIN driver</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto transfer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto close on transfer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Force UI-less</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preset overrides capabilities</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>WIA driver</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use default WIA UI</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Emulate WIA 1.0</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CKHScannerQTModuleBase</name>
    <message>
        <source>Attention!</source>
        <translation>Atenção!</translation>
    </message>
    <message>
        <source>Default settings</source>
        <translation>Configurações padrão</translation>
    </message>
    <message>
        <source>Last used settings</source>
        <translation>Últimas configurações usadas</translation>
    </message>
    <message>
        <source>Power cycle the scanner and click OK.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This will change WIA driver behaviour. Do you want to continue?</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Global</name>
    <message>
        <source>Application settings</source>
        <translation>Configurações do aplicativo</translation>
    </message>
    <message>
        <source>Device settings</source>
        <translation>Configurações do dispositivo</translation>
    </message>
    <message>
        <source>Driver settings</source>
        <translation>Configurações do driver</translation>
    </message>
</context>
<context>
    <name>KHScannerQTModuleConfigPanel</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
