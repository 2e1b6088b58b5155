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
</context>
</TS>
