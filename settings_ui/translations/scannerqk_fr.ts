<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>AppsConfig</name>
    <message>
        <source>ScannerJLConfig</source>
        <translation>ScannerJLConfig</translation>
    </message>
    <message>
        <source>Jumplink 4 settings</source>
        <translation>Paramètres de Jumplink 4</translation>
    </message>
    <message>
        <source>Turn on Swiftstart™</source>
        <translation>Activer Swiftstart™</translation>
    </message>
    <message>
        <source>Automatically scan when an item is inserted into the front of the scanner.</source>
        <translation>Numériser automatiquement lorsqu'un document est inséré à l'avant du scanner.</translation>
    </message>
</context>
<context>
    <name>KHScannerQTModuleConfigPanel</name>
    <message>
        <source>Scanner Config Panel</source>
        <translation>Panneau de configuration du scanner</translation>
    </message>
    <message>
        <source>Firmware version:</source>
        <translation>Version du micrologiciel :</translation>
    </message>
    <message>
        <source>Serial number:</source>
        <translation>Numéro de série :</translation>
    </message>
    <message>
        <source>LLD version:</source>
        <translation>Version du LLD :</translation>
    </message>
    <message>
        <source>Driver version:</source>
        <translation>Version du pilote :</translation>
    </message>
    <message>
        <source>Calibrate</source>
        <translation>Étalonner</translation>
    </message>
    <message>
        <source>Calibrate Scanner</source>
        <translation>Étalonner le scanner</translation>
    </message>
    <message>
        <source>Power settings</source>
        <translation>Paramètres d'alimentation</translation>
    </message>
    <message>
        <source>&amp;Power off:</source>
        <translation>&amp;Arrêt :</translation>
    </message>
    <message>
        <source> minute(s)</source>
        <translation> minute(s)</translation>
    </message>
</context>
<context>
    <name>KHScannerQTModule</name>
    <message>
        <source>Never</source>
        <translation>Jamais</translation>
    </message>
    <message>
        <source>Error Occurred</source>
        <translation>Une erreur s'est produite</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>Aucune connexion avec le périphérique</translation>
    </message>
    <message>
        <source>The scanner is in use by another application.</source>
        <translation>Le scanner est utilisé par une autre application.</translation>
    </message>
    <message>
        <source>This value cannot be adjusted</source>
        <translation>Cette valeur ne peut pas être modifiée</translation>
    </message>
    <message>
        <source>This value cannot be set</source>
        <translation>Cette valeur ne peut pas être enregistrée</translation>
    </message>
    <message>
        <source>This value cannot be reset</source>
        <translation>Cette valeur ne peut pas être réinitialisée</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
        <translation>Indiquez le nombre de minutes avant que le scanner ne s'éteigne</translation>
    </message>
    <message>
        <source>Save any changes in the power off field</source>
        <translation>Enregistrer les modifications du délai d'arrêt</translation>
    </message>
    <message>
        <source>Reset to the default power off timeout</source>
        <translation>Rétablir le délai d'arrêt par défaut</translation>
    </message>
    <message>
        <source>Calibrated</source>
        <translation>Étalonné</translation>
    </message>
    <message>
        <source>Calibration Canceled</source>
        <translation>Étalonnage annulé</translation>
    </message>
    <message>
        <source>Calibration completed successfully</source>
        <translation>Étalonnage terminé avec succès</translation>
    </message>
    <message>
        <source>Calibration error.</source>
        <translation>Erreur d'étalonnage.</translation>
    </message>
    <message>
        <source>Calibration failed, please try again</source>
        <translation>L'étalonnage a échoué, veuillez réessayer</translation>
    </message>
    <message>
        <source>Initializing calibration ...</source>
        <translation>Initialisation de l'étalonnage...</translation>
    </message>
    <message>
        <source>No error.</source>
        <translation>Aucune erreur.</translation>
    </message>
    <message>
        <source>No paper in ADF.</source>
        <translation>Pas de papier dans le chargeur.</translation>
    </message>
    <message>
        <source>Not Calibrated</source>
        <translation>Non étalonné</translation>
    </message>
    <message>
        <source>Scanner Calibration</source>
        <translation>Étalonnage du scanner</translation>
    </message>
    <message>
        <source>The scanner is not connected.</source>
        <translation>Le scanner n'est pas connecté.</translation>
    </message>
    <message>
        <source>Unknown Error</source>
        <translation>Erreur inconnue</translation>
    </message>
    <message>
        <source>Waiting for calibration target ...</source>
        <translation>En attente de la mire d'étalonnage...</translation>
    </message>
    <message>
        <source>Waiting for scanner calibration to complete ...</source>
        <translation>En attente de la fin de l'étalonnage...</translation>
    </message>
    <message>
        <source>Waiting for scanner initialization to complete ...</source>
        <translation>En attente de l'initialisation du scanner...</translation>
    </message>
    <message>
        <source>The scanner needs to be calibrated.
The calibration process has started automatically.
Calibration is finished when the status light is blue.</source>
        <translation>Le scanner doit être étalonné.
L'étalonnage a démarré automatiquement.
L'étalonnage est terminé lorsque le voyant d'état est vert.</translation>
    </message>
</context>
</TS>
