<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>DriversConfig</name>
    <message>
        <source>Form</source>
        <translation>Formular</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Allgemein</translation>
    </message>
    <message>
        <source>Lock settings</source>
        <translation>Einstellungen sperren</translation>
    </message>
    <message>
        <source>Select to prevent the interface options from being changed by a user.</source>
        <translation>Aktivieren, damit ein Benutzer die Optionen der Oberfläche nicht ändern kann.</translation>
    </message>
    <message>
        <source>Default preset:</source>
        <translation>Standardvoreinstellung:</translation>
    </message>
    <message>
        <source>Select a default preset for the TWAIN interface.</source>
        <translation>Wählen Sie die Standardvoreinstellung der TWAIN-Oberfläche.</translation>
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
        <source>Scanning and transfer starts when the scanner detects media.</source>
        <translation>Scannen und Übertragung beginnen, sobald der Scanner ein Dokument erkennt.</translation>
    </message>
    <message>
        <source>Auto close on transfer</source>
        <translation>Nach Übertragung schließen</translation>
    </message>
    <message>
        <source>The interface closes automatically when scanning is complete.</source>
        <translation>Die Oberfläche schließt sich nach dem Scannen automatisch.</translation>
    </message>
    <message>
        <source>Force UI-less</source>
        <translation>Ohne Oberfläche erzwingen</translation>
    </message>
    <message>
        <source>For use with applications that do not normally support UI-less mode.</source>
        <translation>Für Anwendungen, die den Modus ohne Oberfläche normalerweise nicht unterstützen.</translation>
    </message>
    <message>
        <source>Preset overrides capabilities</source>
        <translation>Voreinstellung hat Vorrang</translation>
    </message>
    <message>
        <source>The default preset will override any changes made by the calling application.</source>
        <translation>Die Standardvoreinstellung ersetzt alle Änderungen der aufrufenden Anwendung.</translation>
    </message>
    <message>
        <source>Fail open if scanner not present</source>
        <translation>Nicht öffnen, wenn kein Scanner da ist</translation>
    </message>
    <message>
        <source>Prevents the driver from opening if the scanner is not connected.</source>
        <translation>Verhindert, dass der Treiber öffnet, wenn der Scanner nicht angeschlossen ist.</translation>
    </message>
    <message>
        <source>Enable user compression</source>
        <translation>Komprimierung durch Benutzer</translation>
    </message>
    <message>
        <source>Allows the user to specify the type of compression used.</source>
        <translation>Der Benutzer kann die Art der Komprimierung festlegen.</translation>
    </message>
    <message>
        <source>Remember compression</source>
        <translation>Komprimierung merken</translation>
    </message>
    <message>
        <source>Compression settings will be saved and loaded from presets and last used settings.</source>
        <translation>Die Komprimierung wird mit den Voreinstellungen und den zuletzt verwendeten Einstellungen gespeichert und geladen.</translation>
    </message>
    <message>
        <source>Suppress TWCC_CAPSEQERROR</source>
        <translation>TWCC_CAPSEQERROR unterdrücken</translation>
    </message>
    <message>
        <source>Return default value if there is a TWCC_CAPSEQERROR error</source>
        <translation>Bei einem TWCC_CAPSEQERROR-Fehler den Standardwert zurückgeben</translation>
    </message>
    <message>
        <source>Make TWAIN topmost UI</source>
        <translation>TWAIN-Oberfläche im Vordergrund</translation>
    </message>
    <message>
        <source>Always show the TWAIN interface in front of all other open windows. </source>
        <translation>Die TWAIN-Oberfläche immer vor allen anderen geöffneten Fenstern zeigen.</translation>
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
        <source>Use the Microsoft WIA interface instead of the scanner's custom interface.</source>
        <translation>Die WIA-Oberfläche von Microsoft statt der eigenen Oberfläche des Scanners verwenden.</translation>
    </message>
    <message>
        <source>Emulate WIA 1.0</source>
        <translation>WIA 1.0 emulieren</translation>
    </message>
    <message>
        <source>Select to display the scanner's custom interface in WIA 1.0 applications.</source>
        <translation>Aktivieren, um die eigene Oberfläche des Scanners in WIA-1.0-Anwendungen zu zeigen.</translation>
    </message>
    <message>
        <source>Default preset</source>
        <translation>Standardvoreinstellung</translation>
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
    <message>
        <source>Set the power off time</source>
        <translation>Ausschaltzeit festlegen</translation>
    </message>
    <message>
        <source>Reset the power off time</source>
        <translation>Ausschaltzeit zurücksetzen</translation>
    </message>
</context>
<context>
    <!-- The standard buttons of the boxes the pages raise. -->
    <name>QPlatformTheme</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>&amp;Ja</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>&amp;Nein</translation>
    </message>
</context>
<context>
    <name>KHScannerQTModule</name>
    <message>
        <source>The power off time is from %1 to %2 minutes: it was corrected to %3 minutes.</source>
        <translation>Die Ausschaltzeit liegt zwischen %1 und %2 Minuten: Sie wurde auf %3 Minuten korrigiert.</translation>
    </message>
</context>
</TS>
