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
    <message>
        <source>Set the power off time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset the power off time</source>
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
        <source>The scanner is not answering.</source>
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
        <source>Version of the TWAIN data source</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version of the installed driver package</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No driver package is installed: version of the low-level driver</source>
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
    <message>
        <source>A problem has occurred while scanning a document.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An error occurred during the calibration.

Disconnect the USB cable, open the scanner, remove the page and then close the scanner.
Reconnect the USB cable and then run the calibration utility again.
Click on OK before continuing.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An error occurred during the calibration.
Please run the calibration again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Parameter check error.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scanner interface is already open.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scanner interface is not open.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The file system did not allow access to the calibration file.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The item has been fed through at too great of an angle.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The operation is canceled.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The property is read only.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The scanner could not be calibrated.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The scanner could not be opened and initialized.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The scanner was calibrated with white-only target.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is no more data for the specified page.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There was a low-level error while trying to communicate with the scanner.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>To maintain the scanner's quality it needs to be calibrated periodically.

Please insert the calibration page in the scanner as shown in the image.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Undefined Calibration Status</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unsupported property.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unsupported scanner model.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The power off time is from %1 to %2 minutes: it was corrected to %3 minutes.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
