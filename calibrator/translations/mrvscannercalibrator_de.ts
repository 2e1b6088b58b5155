<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>MRVScannerCalibrator</name>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Scanner Calibration</source>
        <translation>Scannerkalibrierung</translation>
    </message>
    <message>
        <source>Scanner Cleaning</source>
        <translation>Scanner wird gereinigt</translation>
    </message>
    <message>
        <source>The calibration tool needs the name of a scanner.
Start it from the scanner's settings.</source>
        <translation>Das Kalibrierungsprogramm benötigt den Namen eines Scanners.
Starten Sie es über die Scannereinstellungen.</translation>
    </message>
    <message>
        <source>The scanner could not be found, connected or reserved.
Check that it is connected and that no other application is using it.</source>
        <translation>Der Scanner wurde nicht gefunden, ist nicht verbunden oder belegt.
Prüfen Sie, ob er verbunden ist und keine andere Anwendung ihn verwendet.</translation>
    </message>
    <message>
        <source>The scanner did not start the operation.
Please try again.</source>
        <translation>Der Scanner hat den Vorgang nicht gestartet.
Bitte versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>There is no room in /dev/shm, the memory the scanner's programs share (its space or its files are used up).
Free some room and try again.</source>
        <translation>In /dev/shm, dem gemeinsamen Speicher der Scannerprogramme, ist kein Platz mehr (Speicherplatz oder Dateien sind erschöpft).
Geben Sie Platz frei und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>The scanner could not be found.
Check that it is connected and switched on.</source>
        <translation>Der Scanner wurde nicht gefunden.
Prüfen Sie, ob er angeschlossen und eingeschaltet ist.</translation>
    </message>
    <message>
        <source>Please try again later.</source>
        <translation>Bitte versuchen Sie es später erneut.</translation>
    </message>
    <message>
        <source>The scanner is in use by another application.
Close that application and try again.</source>
        <translation>Der Scanner wird von einer anderen Anwendung verwendet.
Schließen Sie diese Anwendung und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>This scanner does not offer cleaning.</source>
        <translation>Dieser Scanner bietet keine Reinigung an.</translation>
    </message>
</context>
<context>
    <name>CHALWrapper</name>
    <message>
        <source>An error occurred during the calibration.
Please run the calibration again.
Cannot connect to the scanner.</source>
        <translation>Bei der Kalibrierung ist ein Fehler aufgetreten.
Bitte kalibrieren Sie erneut.
Keine Verbindung zum Scanner.</translation>
    </message>
    <message>
        <source>An error occurred during the calibration.

Disconnect the USB cable, open the scanner, remove the page and then close the scanner.
Reconnect the USB cable and then run the calibration utility again.
Click on OK before continuing.</source>
        <translation>Bei der Kalibrierung ist ein Fehler aufgetreten.

Ziehen Sie das USB-Kabel ab, öffnen Sie den Scanner, entnehmen Sie die Seite und schließen Sie den Scanner.
Schließen Sie das USB-Kabel wieder an und starten Sie die Kalibrierung erneut.
Klicken Sie auf OK, bevor Sie fortfahren.</translation>
    </message>
    <message>
        <source>The scanner is not answering.</source>
        <translation>Der Scanner antwortet nicht.</translation>
    </message>
    <message>
        <source>Scanner could not be found in the registry</source>
        <translation>Der Scanner ist nicht in der Registrierung eingetragen</translation>
    </message>
    <message>
        <source>SendHALControl failed</source>
        <translation>Der Befehl an den Scanner ist fehlgeschlagen</translation>
    </message>
    <message>
        <source>LockScanner failed</source>
        <translation>Der Scanner konnte nicht reserviert werden</translation>
    </message>
    <message>
        <source>CoCreateInstance failed</source>
        <translation>Das Scannermodul konnte nicht erstellt werden</translation>
    </message>
    <message>
        <source>ScannerModule does not exist</source>
        <translation>Das Einstellungsmodul des Scanners fehlt</translation>
    </message>
    <message>
        <source>ScannerModule could not be loaded</source>
        <translation>Das Einstellungsmodul des Scanners konnte nicht geladen werden</translation>
    </message>
</context>
</TS>
