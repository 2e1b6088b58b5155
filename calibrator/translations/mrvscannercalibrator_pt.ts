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
    <message>
        <source>The calibration tool needs the name of a scanner.
Start it from the scanner's settings.</source>
        <translation>A ferramenta de calibração precisa do nome de um scanner.
Inicie-a a partir das configurações do scanner.</translation>
    </message>
    <message>
        <source>The scanner could not be found, connected or reserved.
Check that it is connected and that no other application is using it.</source>
        <translation>O scanner não foi encontrado, não está conectado ou está reservado.
Verifique se está conectado e se nenhum outro aplicativo o está usando.</translation>
    </message>
    <message>
        <source>The scanner did not start the operation.
Please try again.</source>
        <translation>O scanner não iniciou a operação.
Tente novamente.</translation>
    </message>
    <message>
        <source>There is no room in /dev/shm, the memory the scanner's programs share (its space or its files are used up).
Free some room and try again.</source>
        <translation>Já não há espaço em /dev/shm, a memória partilhada pelos programas do scanner (o espaço ou os ficheiros esgotaram-se).
Liberte espaço e tente novamente.</translation>
    </message>
    <message>
        <source>The scanner could not be found.
Check that it is connected and switched on.</source>
        <translation>O scanner não foi encontrado.
Verifique se ele está conectado e ligado.</translation>
    </message>
    <message>
        <source>Please try again later.</source>
        <translation>Tente novamente mais tarde.</translation>
    </message>
    <message>
        <source>The scanner is in use by another application.
Close that application and try again.</source>
        <translation>O scanner está sendo usado por outro aplicativo.
Feche esse aplicativo e tente novamente.</translation>
    </message>
    <message>
        <source>This scanner does not offer cleaning.</source>
        <translation>Este scanner não oferece limpeza.</translation>
    </message>
</context>
<context>
    <name>CHALWrapper</name>
    <message>
        <source>An error occurred during the calibration.
Please run the calibration again.
Cannot connect to the scanner.</source>
        <translation>Ocorreu um erro durante a calibração.
Execute a calibração novamente.
Não é possível conectar ao scanner.</translation>
    </message>
    <message>
        <source>An error occurred during the calibration.

Disconnect the USB cable, open the scanner, remove the page and then close the scanner.
Reconnect the USB cable and then run the calibration utility again.
Click on OK before continuing.</source>
        <translation>Ocorreu um erro durante a calibração.

Desconecte o cabo USB, abra o scanner, retire a página e feche o scanner.
Reconecte o cabo USB e execute novamente o utilitário de calibração.
Clique em OK antes de continuar.</translation>
    </message>
    <message>
        <source>The scanner is not answering.</source>
        <translation>O scanner não responde.</translation>
    </message>
    <message>
        <source>Scanner could not be found in the registry</source>
        <translation>O scanner não consta no registro</translation>
    </message>
    <message>
        <source>SendHALControl failed</source>
        <translation>O comando enviado ao scanner falhou</translation>
    </message>
    <message>
        <source>LockScanner failed</source>
        <translation>Não foi possível reservar o scanner</translation>
    </message>
    <message>
        <source>CoCreateInstance failed</source>
        <translation>Não foi possível criar o módulo do scanner</translation>
    </message>
    <message>
        <source>ScannerModule does not exist</source>
        <translation>O módulo de configurações do scanner não existe</translation>
    </message>
    <message>
        <source>ScannerModule could not be loaded</source>
        <translation>Não foi possível carregar o módulo de configurações do scanner</translation>
    </message>
</context>
</TS>
