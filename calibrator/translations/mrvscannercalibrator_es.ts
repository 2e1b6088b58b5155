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
</context>
</TS>
