<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>MRVScannerCalibrator</name>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Cerrar</translation>
    </message>
    <message>
        <source>Scanner Calibration</source>
        <translation>Calibrado de escáner</translation>
    </message>
    <message>
        <source>Scanner Cleaning</source>
        <translation>Limpieza de escáner</translation>
    </message>
    <message>
        <source>The calibration tool needs the name of a scanner.
Start it from the scanner's settings.</source>
        <translation>La herramienta de calibrado necesita el nombre de un escáner.
Iníciela desde la configuración del escáner.</translation>
    </message>
    <message>
        <source>The scanner could not be found, connected or reserved.
Check that it is connected and that no other application is using it.</source>
        <translation>No se encontró el escáner, no está conectado o está reservado.
Compruebe que está conectado y que ninguna otra aplicación lo utiliza.</translation>
    </message>
    <message>
        <source>The scanner did not start the operation.
Please try again.</source>
        <translation>El escáner no inició la operación.
Vuelva a intentarlo.</translation>
    </message>
    <message>
        <source>There is no room in /dev/shm, the memory the scanner's programs share (its space or its files are used up).
Free some room and try again.</source>
        <translation>No queda espacio en /dev/shm, la memoria que comparten los programas del escáner (se agotó su espacio o sus archivos).
Libere espacio e inténtelo de nuevo.</translation>
    </message>
    <message>
        <source>The scanner could not be found.
Check that it is connected and switched on.</source>
        <translation>No se encontró el escáner.
Compruebe que está conectado y encendido.</translation>
    </message>
    <message>
        <source>Please try again later.</source>
        <translation>Vuelva a intentarlo más tarde.</translation>
    </message>
    <message>
        <source>The scanner is in use by another application.
Close that application and try again.</source>
        <translation>Otra aplicación está usando el escáner.
Cierre esa aplicación y vuelva a intentarlo.</translation>
    </message>
    <message>
        <source>This scanner does not offer cleaning.</source>
        <translation>Este escáner no ofrece limpieza.</translation>
    </message>
</context>
<context>
    <name>CHALWrapper</name>
    <message>
        <source>An error occurred during the calibration.
Please run the calibration again.
Cannot connect to the scanner.</source>
        <translation>Se ha producido un error durante el calibrado.
Vuelva a calibrar.
No se puede conectar con el escáner.</translation>
    </message>
    <message>
        <source>An error occurred during the calibration.

Disconnect the USB cable, open the scanner, remove the page and then close the scanner.
Reconnect the USB cable and then run the calibration utility again.
Click on OK before continuing.</source>
        <translation>Se ha producido un error durante el calibrado.

Desconecte el cable USB, abra el escáner, retire la página y cierre el escáner.
Vuelva a conectar el cable USB y ejecute de nuevo la utilidad de calibrado.
Haga clic en Aceptar antes de continuar.</translation>
    </message>
    <message>
        <source>The scanner is not answering.</source>
        <translation>El escáner no responde.</translation>
    </message>
    <message>
        <source>Scanner could not be found in the registry</source>
        <translation>El escáner no figura en el registro</translation>
    </message>
    <message>
        <source>SendHALControl failed</source>
        <translation>Falló la orden enviada al escáner</translation>
    </message>
    <message>
        <source>LockScanner failed</source>
        <translation>No se pudo reservar el escáner</translation>
    </message>
    <message>
        <source>CoCreateInstance failed</source>
        <translation>No se pudo crear el módulo del escáner</translation>
    </message>
    <message>
        <source>ScannerModule does not exist</source>
        <translation>Falta el módulo de configuración del escáner</translation>
    </message>
    <message>
        <source>ScannerModule could not be loaded</source>
        <translation>No se pudo cargar el módulo de configuración del escáner</translation>
    </message>
</context>
</TS>
