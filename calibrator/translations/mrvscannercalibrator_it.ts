<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it">
<context>
    <name>MRVScannerCalibrator</name>
    <message>
        <source>Cancel</source>
        <translation>Annulla</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Chiudi</translation>
    </message>
    <message>
        <source>Scanner Calibration</source>
        <translation>Calibrazione Scanner</translation>
    </message>
    <message>
        <source>Scanner Cleaning</source>
        <translation>Pulizia scanner</translation>
    </message>
</context>
</TS>
