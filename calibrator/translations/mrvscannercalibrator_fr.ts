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
<context>
    <name>CHALWrapper</name>
    <message>
        <source>An error occurred during the calibration.
Please run the calibration again.
Cannot connect to the scanner.</source>
        <translation>Une erreur s'est produite pendant l'étalonnage.
Veuillez relancer l'étalonnage.
Impossible de se connecter au scanner.</translation>
    </message>
    <message>
        <source>An error occurred during the calibration.

Disconnect the USB cable, open the scanner, remove the page and then close the scanner.
Reconnect the USB cable and then run the calibration utility again.
Click on OK before continuing.</source>
        <translation>Une erreur s'est produite pendant l'étalonnage.

Débranchez le câble USB, ouvrez le scanner, retirez la page puis refermez le scanner.
Rebranchez le câble USB et relancez l'utilitaire d'étalonnage.
Cliquez sur OK avant de continuer.</translation>
    </message>
    <message>
        <source>The scanner is not answering.</source>
        <translation>Le scanner ne répond pas.</translation>
    </message>
</context>
</TS>
