<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru">
<context>
    <name>MRVScannerCalibrator</name>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Scanner Calibration</source>
        <translation>Калибровка сканера</translation>
    </message>
    <message>
        <source>Scanner Cleaning</source>
        <translation>Очистка сканера</translation>
    </message>
</context>
</TS>
