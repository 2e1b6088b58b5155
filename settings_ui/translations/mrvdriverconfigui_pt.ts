<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt">
<context>
    <name>DriversConfig</name>
    <message>
        <source>Form</source>
        <translation>Formulário</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Geral</translation>
    </message>
    <message>
        <source>Lock settings</source>
        <translation>Bloquear configurações</translation>
    </message>
    <message>
        <source>Select to prevent the interface options from being changed by a user.</source>
        <translation>Selecione para impedir que um usuário altere as opções da interface.</translation>
    </message>
    <message>
        <source>Default preset:</source>
        <translation>Predefinição padrão:</translation>
    </message>
    <message>
        <source>Select a default preset for the TWAIN interface.</source>
        <translation>Selecione a predefinição padrão da interface TWAIN.</translation>
    </message>
    <message>
        <source>TWAIN driver</source>
        <translation>Driver TWAIN</translation>
    </message>
    <message>
        <source>Auto transfer</source>
        <translation>Transferência automática</translation>
    </message>
    <message>
        <source>Scanning and transfer starts when the scanner detects media.</source>
        <translation>A digitalização e a transferência começam quando o scanner detecta um documento.</translation>
    </message>
    <message>
        <source>Auto close on transfer</source>
        <translation>Fechar ao transferir</translation>
    </message>
    <message>
        <source>The interface closes automatically when scanning is complete.</source>
        <translation>A interface fecha automaticamente ao fim da digitalização.</translation>
    </message>
    <message>
        <source>Force UI-less</source>
        <translation>Forçar modo sem interface</translation>
    </message>
    <message>
        <source>For use with applications that do not normally support UI-less mode.</source>
        <translation>Para aplicativos que normalmente não suportam o modo sem interface.</translation>
    </message>
    <message>
        <source>Preset overrides capabilities</source>
        <translation>A predefinição prevalece</translation>
    </message>
    <message>
        <source>The default preset will override any changes made by the calling application.</source>
        <translation>A predefinição padrão substitui qualquer alteração feita pelo aplicativo que a chamou.</translation>
    </message>
    <message>
        <source>Fail open if scanner not present</source>
        <translation>Não abrir sem scanner</translation>
    </message>
    <message>
        <source>Prevents the driver from opening if the scanner is not connected.</source>
        <translation>Impede que o driver abra se o scanner não estiver conectado.</translation>
    </message>
    <message>
        <source>Enable user compression</source>
        <translation>Compressão escolhida pelo usuário</translation>
    </message>
    <message>
        <source>Allows the user to specify the type of compression used.</source>
        <translation>Permite que o usuário escolha o tipo de compressão.</translation>
    </message>
    <message>
        <source>Remember compression</source>
        <translation>Lembrar compressão</translation>
    </message>
    <message>
        <source>Compression settings will be saved and loaded from presets and last used settings.</source>
        <translation>A compressão é salva e carregada com as predefinições e as últimas configurações usadas.</translation>
    </message>
    <message>
        <source>Suppress TWCC_CAPSEQERROR</source>
        <translation>Suprimir TWCC_CAPSEQERROR</translation>
    </message>
    <message>
        <source>Return default value if there is a TWCC_CAPSEQERROR error</source>
        <translation>Retornar o valor padrão se ocorrer um erro TWCC_CAPSEQERROR</translation>
    </message>
    <message>
        <source>Make TWAIN topmost UI</source>
        <translation>Interface TWAIN sempre à frente</translation>
    </message>
    <message>
        <source>Always show the TWAIN interface in front of all other open windows. </source>
        <translation>Sempre mostrar a interface TWAIN à frente de todas as outras janelas abertas.</translation>
    </message>
    <message>
        <source>WIA driver</source>
        <translation>Driver WIA</translation>
    </message>
    <message>
        <source>Use default WIA UI</source>
        <translation>Usar a interface WIA padrão</translation>
    </message>
    <message>
        <source>Use the Microsoft WIA interface instead of the scanner's custom interface.</source>
        <translation>Usar a interface WIA da Microsoft em vez da interface própria do scanner.</translation>
    </message>
    <message>
        <source>Emulate WIA 1.0</source>
        <translation>Emular WIA 1.0</translation>
    </message>
    <message>
        <source>Select to display the scanner's custom interface in WIA 1.0 applications.</source>
        <translation>Selecione para exibir a interface própria do scanner em aplicativos WIA 1.0.</translation>
    </message>
    <message>
        <source>Default preset</source>
        <translation>Predefinição padrão</translation>
    </message>
</context>
<context>
    <name>CKHScannerQTModuleBase</name>
    <message>
        <source>Attention!</source>
        <translation>Atenção!</translation>
    </message>
    <message>
        <source>Default settings</source>
        <translation>Configurações padrão</translation>
    </message>
    <message>
        <source>Last used settings</source>
        <translation>Últimas configurações usadas</translation>
    </message>
    <message>
        <source>Power cycle the scanner and click OK.</source>
        <translation>Desligue e ligue o scanner e clique em OK.</translation>
    </message>
    <message>
        <source>This will change WIA driver behaviour. Do you want to continue?</source>
        <translation>Isso mudará o comportamento do driver WIA. Deseja continuar?</translation>
    </message>
</context>
<context>
    <name>Global</name>
    <message>
        <source>Application settings</source>
        <translation>Configurações do aplicativo</translation>
    </message>
    <message>
        <source>Device settings</source>
        <translation>Configurações do dispositivo</translation>
    </message>
    <message>
        <source>Driver settings</source>
        <translation>Configurações do driver</translation>
    </message>
</context>
<context>
    <name>KHScannerQTModuleConfigPanel</name>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel.</source>
        <translation>Esta opção só pode ser alterada quando as propriedades do scanner são abertas pelo Painel de Controle do Windows.</translation>
    </message>
    <message>
        <source>You need administrative privileges to change this setting.</source>
        <translation>Você precisa de privilégios de administrador para alterar esta configuração.</translation>
    </message>
    <message>
        <source>Set the power off time</source>
        <translation>Definir o tempo para desligar</translation>
    </message>
    <message>
        <source>Reset the power off time</source>
        <translation>Redefinir o tempo para desligar</translation>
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
        <translation>&amp;Sim</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>&amp;Não</translation>
    </message>
</context>
<context>
    <name>KHScannerQTModule</name>
    <message>
        <source>The power off time is from %1 to %2 minutes: it was corrected to %3 minutes.</source>
        <translation>O tempo para desligar vai de %1 a %2 minutos: foi corrigido para %3 minutos.</translation>
    </message>
</context>
</TS>
