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
    <message>
        <source>The calibration tool needs the name of a scanner.
Start it from the scanner's settings.</source>
        <translation>Lo strumento di calibrazione richiede il nome di uno scanner.
Avviarlo dalle impostazioni dello scanner.</translation>
    </message>
    <message>
        <source>The scanner could not be found, connected or reserved.
Check that it is connected and that no other application is using it.</source>
        <translation>Lo scanner non è stato trovato, non è collegato o è già riservato.
Verificare che sia collegato e che nessun'altra applicazione lo stia usando.</translation>
    </message>
    <message>
        <source>The scanner did not start the operation.
Please try again.</source>
        <translation>Lo scanner non ha avviato l'operazione.
Riprovare.</translation>
    </message>
    <message>
        <source>There is no room in /dev/shm, the memory the scanner's programs share (its space or its files are used up).
Free some room and try again.</source>
        <translation>Non c'è più spazio in /dev/shm, la memoria condivisa dai programmi dello scanner (spazio o file esauriti).
Liberare spazio e riprovare.</translation>
    </message>
    <message>
        <source>The scanner could not be found.
Check that it is connected and switched on.</source>
        <translation>Impossibile trovare lo scanner.
Verificare che sia collegato e acceso.</translation>
    </message>
    <message>
        <source>Please try again later.</source>
        <translation>Riprovare più tardi.</translation>
    </message>
    <message>
        <source>The scanner is in use by another application.
Close that application and try again.</source>
        <translation>Lo scanner è in uso da parte di un'altra applicazione.
Chiudere l'applicazione e riprovare.</translation>
    </message>
    <message>
        <source>This scanner does not offer cleaning.</source>
        <translation>Questo scanner non prevede la pulizia.</translation>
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
    <message>
        <source>Scanner could not be found in the registry</source>
        <translation>Lo scanner non è presente nel registro</translation>
    </message>
    <message>
        <source>SendHALControl failed</source>
        <translation>Il comando inviato allo scanner non è riuscito</translation>
    </message>
    <message>
        <source>LockScanner failed</source>
        <translation>Impossibile riservare lo scanner</translation>
    </message>
    <message>
        <source>CoCreateInstance failed</source>
        <translation>Impossibile creare il modulo dello scanner</translation>
    </message>
    <message>
        <source>ScannerModule does not exist</source>
        <translation>Il modulo delle impostazioni dello scanner non esiste</translation>
    </message>
    <message>
        <source>ScannerModule could not be loaded</source>
        <translation>Impossibile caricare il modulo delle impostazioni dello scanner</translation>
    </message>
</context>
</TS>
