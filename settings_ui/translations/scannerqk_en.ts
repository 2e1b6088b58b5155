<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>AppsConfig</name>
    <message>
        <source>ScannerJLConfig</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Jumplink 4 settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Turn on Swiftstart™</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Automatically scan when an item is inserted into the front of the scanner.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>KHScannerQTModuleConfigPanel</name>
    <message>
        <source>Scanner Config Panel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Firmware version:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Serial number:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>LLD version:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Driver version:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Calibrate</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Calibrate Scanner</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Power settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Power off:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> minute(s)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>KHScannerQTModule</name>
    <message>
        <source>Never</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error Occurred</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The scanner is in use by another application.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This value cannot be adjusted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This value cannot be set</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This value cannot be reset</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save any changes in the power off field</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset to the default power off timeout</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Calibrated</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Calibration Canceled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Calibration completed successfully</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Calibration error.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Calibration failed, please try again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Initializing calibration ...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No error.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No paper in ADF.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not Calibrated</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scanner Calibration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The scanner is not connected.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for calibration target ...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for scanner calibration to complete ...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for scanner initialization to complete ...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The scanner needs to be calibrated.
The calibration process has started automatically.
Calibration is finished when the status light is blue.</source>
        <translation>The scanner needs to be calibrated.
The calibration process has started automatically.
Calibration is finished when the status light is green.</translation>
    </message>
</context>
</TS>
