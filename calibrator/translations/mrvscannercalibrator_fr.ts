<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>MRVScannerCalibrator</name>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fermer</translation>
    </message>
    <message>
        <source>Scanner Calibration</source>
        <translation>Étalonnage du scanner</translation>
    </message>
    <message>
        <source>Scanner Cleaning</source>
        <translation>Nettoyage du scanner</translation>
    </message>
</context>
</TS>
