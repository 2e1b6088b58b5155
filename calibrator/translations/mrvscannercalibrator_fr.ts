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
    <message>
        <source>The calibration tool needs the name of a scanner.
Start it from the scanner's settings.</source>
        <translation>L'outil d'étalonnage a besoin du nom d'un scanner.
Lancez-le depuis les paramètres du scanner.</translation>
    </message>
    <message>
        <source>The scanner could not be found, connected or reserved.
Check that it is connected and that no other application is using it.</source>
        <translation>Le scanner est introuvable, non connecté ou déjà réservé.
Vérifiez qu'il est connecté et qu'aucune autre application ne l'utilise.</translation>
    </message>
    <message>
        <source>The scanner did not start the operation.
Please try again.</source>
        <translation>Le scanner n'a pas démarré l'opération.
Veuillez réessayer.</translation>
    </message>
    <message>
        <source>There is no room in /dev/shm, the memory the scanner's programs share (its space or its files are used up).
Free some room and try again.</source>
        <translation>Il n'y a plus de place dans /dev/shm, la mémoire que partagent les programmes du scanner (son espace ou ses fichiers sont épuisés).
Libérez de la place et réessayez.</translation>
    </message>
    <message>
        <source>The scanner could not be found.
Check that it is connected and switched on.</source>
        <translation>Le scanner est introuvable.
Vérifiez qu'il est connecté et allumé.</translation>
    </message>
    <message>
        <source>Please try again later.</source>
        <translation>Veuillez réessayer plus tard.</translation>
    </message>
    <message>
        <source>The scanner is in use by another application.
Close that application and try again.</source>
        <translation>Le scanner est utilisé par une autre application.
Fermez cette application et réessayez.</translation>
    </message>
    <message>
        <source>This scanner does not offer cleaning.</source>
        <translation>Ce scanner ne propose pas de nettoyage.</translation>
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
    <message>
        <source>Scanner could not be found in the registry</source>
        <translation>Le scanner n'est pas inscrit dans le registre</translation>
    </message>
    <message>
        <source>SendHALControl failed</source>
        <translation>La commande envoyée au scanner a échoué</translation>
    </message>
    <message>
        <source>LockScanner failed</source>
        <translation>La réservation du scanner a échoué</translation>
    </message>
    <message>
        <source>CoCreateInstance failed</source>
        <translation>Le module du scanner n'a pas pu être créé</translation>
    </message>
    <message>
        <source>ScannerModule does not exist</source>
        <translation>Le module des paramètres du scanner est absent</translation>
    </message>
    <message>
        <source>ScannerModule could not be loaded</source>
        <translation>Le module des paramètres du scanner n'a pas pu être chargé</translation>
    </message>
</context>
</TS>
