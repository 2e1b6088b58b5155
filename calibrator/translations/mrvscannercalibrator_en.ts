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
    <message>
        <source>The scanner could not be found.
Check that it is connected and switched on.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please try again later.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The scanner is in use by another application.
Close that application and try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is no room in /dev/shm, the memory the scanner's programs share (its space or its files are used up).
Free some room and try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This scanner does not offer cleaning.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CHALWrapper</name>
    <message>
        <source>Scanner could not be found in the registry</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SendHALControl failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>LockScanner failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CoCreateInstance failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ScannerModule does not exist</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ScannerModule could not be loaded</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
