<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it">
<context>
    <name>DriversConfig</name>
    <message>
        <source>Form</source>
        <translation>Modulo</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Generale</translation>
    </message>
    <message>
        <source>Lock settings</source>
        <translation>Blocca impostazioni</translation>
    </message>
    <message>
        <source>Select to prevent the interface options from being changed by a user.</source>
        <translation>Selezionare per impedire a un utente di modificare le opzioni dell'interfaccia.</translation>
    </message>
    <message>
        <source>Default preset:</source>
        <translation>Preimpostazione predefinita:</translation>
    </message>
    <message>
        <source>Select a default preset for the TWAIN interface.</source>
        <translation>Selezionare la preimpostazione predefinita dell'interfaccia TWAIN.</translation>
    </message>
    <message>
        <source>TWAIN driver</source>
        <translation>Driver TWAIN</translation>
    </message>
    <message>
        <source>Auto transfer</source>
        <translation>Trasferimento automatico</translation>
    </message>
    <message>
        <source>Scanning and transfer starts when the scanner detects media.</source>
        <translation>La scansione e il trasferimento iniziano quando lo scanner rileva un documento.</translation>
    </message>
    <message>
        <source>Auto close on transfer</source>
        <translation>Chiudi dopo il trasferimento</translation>
    </message>
    <message>
        <source>The interface closes automatically when scanning is complete.</source>
        <translation>L'interfaccia si chiude automaticamente al termine della scansione.</translation>
    </message>
    <message>
        <source>Force UI-less</source>
        <translation>Forza modalità senza interfaccia</translation>
    </message>
    <message>
        <source>For use with applications that do not normally support UI-less mode.</source>
        <translation>Per le applicazioni che normalmente non supportano la modalità senza interfaccia.</translation>
    </message>
    <message>
        <source>Preset overrides capabilities</source>
        <translation>La preimpostazione prevale</translation>
    </message>
    <message>
        <source>The default preset will override any changes made by the calling application.</source>
        <translation>La preimpostazione predefinita sostituisce ogni modifica dell'applicazione chiamante.</translation>
    </message>
    <message>
        <source>Fail open if scanner not present</source>
        <translation>Non aprire senza scanner</translation>
    </message>
    <message>
        <source>Prevents the driver from opening if the scanner is not connected.</source>
        <translation>Impedisce l'apertura del driver se lo scanner non è collegato.</translation>
    </message>
    <message>
        <source>Enable user compression</source>
        <translation>Compressione scelta dall'utente</translation>
    </message>
    <message>
        <source>Allows the user to specify the type of compression used.</source>
        <translation>Consente all'utente di scegliere il tipo di compressione.</translation>
    </message>
    <message>
        <source>Remember compression</source>
        <translation>Ricorda compressione</translation>
    </message>
    <message>
        <source>Compression settings will be saved and loaded from presets and last used settings.</source>
        <translation>La compressione viene salvata e caricata con le preimpostazioni e le ultime impostazioni usate.</translation>
    </message>
    <message>
        <source>Suppress TWCC_CAPSEQERROR</source>
        <translation>Sopprimi TWCC_CAPSEQERROR</translation>
    </message>
    <message>
        <source>Return default value if there is a TWCC_CAPSEQERROR error</source>
        <translation>Restituisce il valore predefinito in caso di errore TWCC_CAPSEQERROR</translation>
    </message>
    <message>
        <source>Make TWAIN topmost UI</source>
        <translation>Interfaccia TWAIN in primo piano</translation>
    </message>
    <message>
        <source>Always show the TWAIN interface in front of all other open windows. </source>
        <translation>Mostra sempre l'interfaccia TWAIN davanti a tutte le altre finestre aperte.</translation>
    </message>
    <message>
        <source>WIA driver</source>
        <translation>Driver WIA</translation>
    </message>
    <message>
        <source>Use default WIA UI</source>
        <translation>Usa l'interfaccia WIA predefinita</translation>
    </message>
    <message>
        <source>Use the Microsoft WIA interface instead of the scanner's custom interface.</source>
        <translation>Usa l'interfaccia WIA di Microsoft al posto di quella dello scanner.</translation>
    </message>
    <message>
        <source>Emulate WIA 1.0</source>
        <translation>Emula WIA 1.0</translation>
    </message>
    <message>
        <source>Select to display the scanner's custom interface in WIA 1.0 applications.</source>
        <translation>Selezionare per mostrare l'interfaccia dello scanner nelle applicazioni WIA 1.0.</translation>
    </message>
    <message>
        <source>Default preset</source>
        <translation>Preimpostazione predefinita</translation>
    </message>
</context>
<context>
    <name>CKHScannerQTModuleBase</name>
    <message>
        <source>Attention!</source>
        <translation>Attenzione!</translation>
    </message>
    <message>
        <source>Default settings</source>
        <translation>Impostazioni predefinite</translation>
    </message>
    <message>
        <source>Last used settings</source>
        <translation>Ultime impostazioni usate</translation>
    </message>
    <message>
        <source>Power cycle the scanner and click OK.</source>
        <translation>Spegnere e riaccendere lo scanner, quindi fare clic su OK.</translation>
    </message>
    <message>
        <source>This will change WIA driver behaviour. Do you want to continue?</source>
        <translation>Il comportamento del driver WIA cambierà. Continuare?</translation>
    </message>
</context>
<context>
    <name>Global</name>
    <message>
        <source>Application settings</source>
        <translation>Impostazioni applicazione</translation>
    </message>
    <message>
        <source>Device settings</source>
        <translation>Impostazioni dispositivo</translation>
    </message>
    <message>
        <source>Driver settings</source>
        <translation>Impostazioni driver</translation>
    </message>
</context>
<context>
    <name>KHScannerQTModuleConfigPanel</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</source>
        <translation>Questa opzione si può cambiare solo se le proprietà dello scanner sono aperte dal Pannello di controllo di Windows.</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Per cambiare questa impostazione servono i privilegi di amministratore.</translation>
    </message>
    <message>
        <source>Set the power off time</source>
        <translation>Imposta il tempo di spegnimento</translation>
    </message>
    <message>
        <source>Reset the power off time</source>
        <translation>Ripristina il tempo di spegnimento</translation>
    </message>
</context>
<context>
    <!-- The standard buttons of the boxes the pages raise. -->
    <name>QPlatformTheme</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>&amp;Sì</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>&amp;No</translation>
    </message>
</context>
<context>
    <name>KHScannerQTModule</name>
    <message>
        <source>The power off time is from %1 to %2 minutes: it was corrected to %3 minutes.</source>
        <translation>Il tempo di spegnimento va da %1 a %2 minuti: è stato corretto a %3 minuti.</translation>
    </message>
</context>
</TS>
