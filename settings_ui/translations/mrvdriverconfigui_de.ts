<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>DriversConfig</name>
    <message>
        <source>General</source>
        <translation>Allgemein</translation>
    </message>
    <message>
        <source>Lock settings</source>
        <translation>Einstellungen sperren</translation>
    </message>
    <message>
        <source>Default preset:</source>
        <translation>Standardvoreinstellung:</translation>
    </message>
    <message>
        <source>TWAIN driver</source>
        <translation>TWAIN-Treiber</translation>
    </message>
    <message>
        <source>Auto transfer</source>
        <translation>Automatische Übertragung</translation>
    </message>
    <message>
        <source>Auto close on transfer</source>
        <translation>Nach Übertragung schließen</translation>
    </message>
    <message>
        <source>Force UI-less</source>
        <translation>Ohne Oberfläche erzwingen</translation>
    </message>
    <message>
        <source>Preset overrides capabilities</source>
        <translation>Voreinstellung hat Vorrang</translation>
    </message>
    <message>
        <source>WIA driver</source>
        <translation>WIA-Treiber</translation>
    </message>
    <message>
        <source>Use default WIA UI</source>
        <translation>Standard-WIA-Oberfläche verwenden</translation>
    </message>
    <message>
        <source>Emulate WIA 1.0</source>
        <translation>WIA 1.0 emulieren</translation>
    </message>
</context>
<context>
    <name>CKHScannerQTModuleBase</name>
    <message>
        <source>Attention!</source>
        <translation>Achtung!</translation>
    </message>
    <message>
        <source>Default settings</source>
        <translation>Standardeinstellungen</translation>
    </message>
    <message>
        <source>Last used settings</source>
        <translation>Zuletzt verwendete Einstellungen</translation>
    </message>
    <message>
        <source>Power cycle the scanner and click OK.</source>
        <translation>Schalten Sie den Scanner aus und wieder ein und klicken Sie auf OK.</translation>
    </message>
    <message>
        <source>This will change WIA driver behaviour. Do you want to continue?</source>
        <translation>Dies ändert das Verhalten des WIA-Treibers. Möchten Sie fortfahren?</translation>
    </message>
</context>
<context>
    <name>Global</name>
    <message>
        <source>Application settings</source>
        <translation>Anwendungseinstellungen</translation>
    </message>
    <message>
        <source>Device settings</source>
        <translation>Geräteeinstellungen</translation>
    </message>
    <message>
        <source>Driver settings</source>
        <translation>Treibereinstellungen</translation>
    </message>
</context>
<context>
    <name>KHScannerQTModuleConfigPanel</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</source>
        <translation>Diese Option kann nur geändert werden, wenn die Scannereigenschaften über die Systemsteuerung geöffnet werden.</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Sie benötigen Administratorrechte, um diese Einstellung zu ändern.</translation>
    </message>
</context>
</TS>
