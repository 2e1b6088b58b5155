<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>DriversConfig</name>
    <message>
        <source>General</source>
        <translation>Général</translation>
    </message>
    <message>
        <source>Lock settings</source>
        <translation>Verrouiller les paramètres</translation>
    </message>
    <message>
        <source>Default preset:</source>
        <translation>Préréglage par défaut :</translation>
    </message>
    <message>
        <source>TWAIN driver</source>
        <translation>Pilote TWAIN</translation>
    </message>
    <message>
        <source>Auto transfer</source>
        <translation>Transfert automatique</translation>
    </message>
    <message>
        <source>Auto close on transfer</source>
        <translation>Fermeture automatique après transfert</translation>
    </message>
    <message>
        <source>Force UI-less</source>
        <translation>Forcer le mode sans interface</translation>
    </message>
    <message>
        <source>Preset overrides capabilities</source>
        <translation>Le préréglage prévaut</translation>
    </message>
    <message>
        <source>WIA driver</source>
        <translation>Pilote WIA</translation>
    </message>
    <message>
        <source>Use default WIA UI</source>
        <translation>Utiliser l'interface WIA par défaut</translation>
    </message>
    <message>
        <source>Emulate WIA 1.0</source>
        <translation>Émuler WIA 1.0</translation>
    </message>
</context>
<context>
    <name>CKHScannerQTModuleBase</name>
    <message>
        <source>Attention!</source>
        <translation>Attention !</translation>
    </message>
    <message>
        <source>Default settings</source>
        <translation>Paramètres par défaut</translation>
    </message>
    <message>
        <source>Last used settings</source>
        <translation>Derniers paramètres utilisés</translation>
    </message>
    <message>
        <source>Power cycle the scanner and click OK.</source>
        <translation>Éteignez puis rallumez le scanner et cliquez sur OK.</translation>
    </message>
    <message>
        <source>This will change WIA driver behaviour. Do you want to continue?</source>
        <translation>Le comportement du pilote WIA va changer. Voulez-vous continuer ?</translation>
    </message>
</context>
<context>
    <name>Global</name>
    <message>
        <source>Application settings</source>
        <translation>Paramètres de l'application</translation>
    </message>
    <message>
        <source>Device settings</source>
        <translation>Paramètres du périphérique</translation>
    </message>
    <message>
        <source>Driver settings</source>
        <translation>Paramètres du pilote</translation>
    </message>
</context>
<context>
    <name>KHScannerQTModuleConfigPanel</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</source>
        <translation>Cette option ne peut être modifiée que si les propriétés du scanner sont ouvertes depuis le Panneau de configuration.</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Vous devez disposer de droits d'administrateur pour modifier ce paramètre.</translation>
    </message>
</context>
</TS>
