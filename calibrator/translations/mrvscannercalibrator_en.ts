<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>MRVScannerCalibrator</name>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scanner Calibration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scanner Cleaning</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
