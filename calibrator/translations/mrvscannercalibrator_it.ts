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
<context>
    <name>CHALWrapper</name>
    <message>
        <source>An error occurred during the calibration.
Please run the calibration again.
Cannot connect to the scanner.</source>
        <translation>Si è verificato un errore durante la calibrazione.
Eseguire di nuovo la calibrazione.
Impossibile collegarsi allo scanner.</translation>
    </message>
    <message>
        <source>An error occurred during the calibration.

Disconnect the USB cable, open the scanner, remove the page and then close the scanner.
Reconnect the USB cable and then run the calibration utility again.
Click on OK before continuing.</source>
        <translation>Si è verificato un errore durante la calibrazione.

Scollegare il cavo USB, aprire lo scanner, rimuovere la pagina e richiudere lo scanner.
Ricollegare il cavo USB ed eseguire di nuovo l'utilità di calibrazione.
Fare clic su OK prima di continuare.</translation>
    </message>
    <message>
        <source>The scanner is not answering.</source>
        <translation>Lo scanner non risponde.</translation>
    </message>
</context>
</TS>
