<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt">
<context>
    <name>MRVScannerCalibrator</name>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fechar</translation>
    </message>
    <message>
        <source>Scanner Calibration</source>
        <translation>Calibração do scanner</translation>
    </message>
    <message>
        <source>Scanner Cleaning</source>
        <translation>Limpeza do scanner</translation>
    </message>
</context>
</TS>
