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
    <message>
        <source>Set the power off time</source>
        <translation>Appliquer le délai d'extinction</translation>
    </message>
    <message>
        <source>Reset the power off time</source>
        <translation>Rétablir le délai d'extinction par défaut</translation>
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
        <source>The scanner is not answering.</source>
        <translation>Le scanner ne répond pas.</translation>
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
        <source>Version of the TWAIN data source</source>
        <translation>Version de la source de données TWAIN</translation>
    </message>
    <message>
        <source>Version of the installed driver package</source>
        <translation>Version du paquet de pilotes installé</translation>
    </message>
    <message>
        <source>No driver package is installed: version of the low-level driver</source>
        <translation>Aucun paquet de pilotes n'est installé : version du pilote de bas niveau</translation>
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
    <message>
        <source>A problem has occurred while scanning a document.</source>
        <translation>Un problème est survenu pendant la numérisation d'un document.</translation>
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
        <source>An error occurred during the calibration.
Please run the calibration again.</source>
        <translation>Une erreur s'est produite pendant l'étalonnage.
Veuillez relancer l'étalonnage.</translation>
    </message>
    <message>
        <source>Parameter check error.</source>
        <translation>Erreur de vérification des paramètres.</translation>
    </message>
    <message>
        <source>Scanner interface is already open.</source>
        <translation>L'interface du scanner est déjà ouverte.</translation>
    </message>
    <message>
        <source>Scanner interface is not open.</source>
        <translation>L'interface du scanner n'est pas ouverte.</translation>
    </message>
    <message>
        <source>The file system did not allow access to the calibration file.</source>
        <translation>Le système de fichiers a refusé l'accès au fichier d'étalonnage.</translation>
    </message>
    <message>
        <source>The item has been fed through at too great of an angle.</source>
        <translation>Le document a été introduit trop de travers.</translation>
    </message>
    <message>
        <source>The operation is canceled.</source>
        <translation>L'opération est annulée.</translation>
    </message>
    <message>
        <source>The property is read only.</source>
        <translation>La propriété est en lecture seule.</translation>
    </message>
    <message>
        <source>The scanner could not be calibrated.</source>
        <translation>Le scanner n'a pas pu être étalonné.</translation>
    </message>
    <message>
        <source>The scanner could not be opened and initialized.</source>
        <translation>Le scanner n'a pas pu être ouvert et initialisé.</translation>
    </message>
    <message>
        <source>The scanner was calibrated with white-only target.</source>
        <translation>Le scanner a été étalonné avec une mire entièrement blanche.</translation>
    </message>
    <message>
        <source>There is no more data for the specified page.</source>
        <translation>Il n'y a plus de données pour la page indiquée.</translation>
    </message>
    <message>
        <source>There was a low-level error while trying to communicate with the scanner.</source>
        <translation>Une erreur de bas niveau s'est produite lors de la communication avec le scanner.</translation>
    </message>
    <message>
        <source>To maintain the scanner's quality it needs to be calibrated periodically.

Please insert the calibration page in the scanner as shown in the image.</source>
        <translation>Pour garder sa qualité, le scanner doit être étalonné régulièrement.

Insérez la page d'étalonnage dans le scanner comme le montre l'image.</translation>
    </message>
    <message>
        <source>Undefined Calibration Status</source>
        <translation>État d'étalonnage indéfini</translation>
    </message>
    <message>
        <source>Unsupported property.</source>
        <translation>Propriété non prise en charge.</translation>
    </message>
    <message>
        <source>Unsupported scanner model.</source>
        <translation>Modèle de scanner non pris en charge.</translation>
    </message>
    <message>
        <source>No Error</source>
        <translation>Aucune erreur</translation>
    </message>
    <message>
        <source>An item is jammed in the scanner.</source>
        <translation>Un document est coincé dans le scanner.</translation>
    </message>
    <message>
        <source>The ADF cover is open.</source>
        <translation>Le capot du chargeur est ouvert.</translation>
    </message>
    <message>
        <source>No documents are loaded in the scanner. Place a document in the scanner. Click on Retry to continue scanning.</source>
        <translation>Aucun document n'est chargé dans le scanner. Placez un document dans le scanner. Cliquez sur Réessayer pour poursuivre la numérisation.</translation>
    </message>
    <message>
        <source>Multiple pages were fed through the ADF at one time.</source>
        <translation>Plusieurs pages ont été entraînées en même temps dans le chargeur.</translation>
    </message>
    <message>
        <source>The wrong parameter has been passed to the called function.</source>
        <translation>Un paramètre incorrect a été transmis à la fonction appelée.</translation>
    </message>
    <message>
        <source>The LLD cannot allocate enough memory to complete the operation.</source>
        <translation>Le pilote ne peut pas allouer assez de mémoire pour terminer l'opération.</translation>
    </message>
    <message>
        <source>The scan has been canceled by the user or by an application command.</source>
        <translation>La numérisation a été annulée par l'utilisateur ou par une commande d'application.</translation>
    </message>
    <message>
        <source>Write NVM operation failed.</source>
        <translation>L'écriture dans la mémoire non volatile a échoué.</translation>
    </message>
    <message>
        <source>A Read/Write operation to DRAM failed.</source>
        <translation>Une opération de lecture ou d'écriture en mémoire DRAM a échoué.</translation>
    </message>
    <message>
        <source>The scanner lamp cannot be turned on.</source>
        <translation>La lampe du scanner ne peut pas être allumée.</translation>
    </message>
    <message>
        <source>The scanner is locked.</source>
        <translation>Le scanner est verrouillé.</translation>
    </message>
    <message>
        <source>An error occured while scanning a long document.</source>
        <translation>Une erreur s'est produite pendant la numérisation d'un document long.</translation>
    </message>
    <message>
        <source>Cannot connect to the scanner.</source>
        <translation>Impossible de se connecter au scanner.</translation>
    </message>
    <message>
        <source>The scanner lamp is warming up.</source>
        <translation>La lampe du scanner est en train de chauffer.</translation>
    </message>
    <message>
        <source>The ADF cable is not securely plugged into the base of the scanner.</source>
        <translation>Le câble du chargeur n'est pas correctement branché à la base du scanner.</translation>
    </message>
    <message>
        <source>The scanner did not respond within a specified time period.</source>
        <translation>Le scanner n'a pas répondu dans le délai prévu.</translation>
    </message>
    <message>
        <source>The LLD has stopped responding or an unexpected error has occurred.</source>
        <translation>Le pilote ne répond plus ou une erreur inattendue s'est produite.</translation>
    </message>
    <message>
        <source>An invalid device handle has been passed to the LLD.</source>
        <translation>Un descripteur de périphérique non valide a été transmis au pilote.</translation>
    </message>
    <message>
        <source>An invalid XML string has been passed to the LLD.</source>
        <translation>Une chaîne XML non valide a été transmise au pilote.</translation>
    </message>
    <message>
        <source>An LLD function has received an invalid parameter.</source>
        <translation>Une fonction du pilote a reçu un paramètre non valide.</translation>
    </message>
    <message>
        <source>An XML string has an invalid value.</source>
        <translation>Une chaîne XML contient une valeur non valide.</translation>
    </message>
    <message>
        <source>Wrong command sequence</source>
        <translation>Séquence de commandes incorrecte</translation>
    </message>
    <message>
        <source>The requested function is not implemented in the LLD.</source>
        <translation>La fonction demandée n'est pas prise en charge par le pilote.</translation>
    </message>
    <message>
        <source>The LLD accepted the settings but at least one value was adjusted to an allowed value.</source>
        <translation>Le pilote a accepté les réglages, mais au moins une valeur a été ajustée à une valeur autorisée.</translation>
    </message>
    <message>
        <source>The calibration tool is already running.</source>
        <translation>L'outil d'étalonnage est déjà en cours d'exécution.</translation>
    </message>
    <message>
        <source>The calibration tool was not found:
%1</source>
        <translation>L'outil d'étalonnage est introuvable :
%1</translation>
    </message>
    <message>
        <source>The calibration tool could not be started:
%1</source>
        <translation>L'outil d'étalonnage n'a pas pu être lancé :
%1</translation>
    </message>
    <message>
        <source>Power settings</source>
        <translation>Paramètres d'alimentation</translation>
    </message>
    <message>
        <source>Reset the power off time to the scanner's default?</source>
        <translation>Rétablir le délai d'extinction par défaut du scanner ?</translation>
    </message>
    <message>
        <source>The power off time is from %1 to %2 minutes: it was corrected to %3 minutes.</source>
        <translation>Le délai d'extinction va de %1 à %2 minutes : il a été corrigé à %3 minutes.</translation>
    </message>
</context>
<context>
    <!-- The standard buttons of the boxes the pages raise. -->
    <name>QPlatformTheme</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
</TS>
