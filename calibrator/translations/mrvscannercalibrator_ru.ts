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
    <message>
        <source>The calibration tool needs the name of a scanner.
Start it from the scanner's settings.</source>
        <translation>Программе калибровки нужно имя сканера.
Запустите её из настроек сканера.</translation>
    </message>
    <message>
        <source>The scanner could not be found, connected or reserved.
Check that it is connected and that no other application is using it.</source>
        <translation>Сканер не найден, не подключён или занят.
Проверьте подключение и убедитесь, что сканер не используется другим приложением.</translation>
    </message>
    <message>
        <source>The scanner did not start the operation.
Please try again.</source>
        <translation>Сканер не начал операцию.
Повторите попытку.</translation>
    </message>
    <message>
        <source>There is no room in /dev/shm, the memory the scanner's programs share (its space or its files are used up).
Free some room and try again.</source>
        <translation>В /dev/shm, общей памяти программ сканера, не осталось места (закончилось место или файлы).
Освободите место и повторите попытку.</translation>
    </message>
    <message>
        <source>The scanner could not be found.
Check that it is connected and switched on.</source>
        <translation>Сканер не найден.
Проверьте, что он подключен и включен.</translation>
    </message>
    <message>
        <source>Please try again later.</source>
        <translation>Повторите попытку позже.</translation>
    </message>
    <message>
        <source>The scanner is in use by another application.
Close that application and try again.</source>
        <translation>Сканер используется другим приложением.
Закройте это приложение и повторите попытку.</translation>
    </message>
    <message>
        <source>This scanner does not offer cleaning.</source>
        <translation>Этот сканер не поддерживает очистку.</translation>
    </message>
</context>
<context>
    <name>CHALWrapper</name>
    <message>
        <source>An error occurred during the calibration.
Please run the calibration again.
Cannot connect to the scanner.</source>
        <translation>Во время калибровки произошла ошибка.
Запустите калибровку ещё раз.
Нет связи со сканером.</translation>
    </message>
    <message>
        <source>An error occurred during the calibration.

Disconnect the USB cable, open the scanner, remove the page and then close the scanner.
Reconnect the USB cable and then run the calibration utility again.
Click on OK before continuing.</source>
        <translation>Во время калибровки произошла ошибка.

Отключите кабель USB, откройте сканер, извлеките страницу и закройте сканер.
Снова подключите кабель USB и запустите калибровку ещё раз.
Нажмите OK, прежде чем продолжить.</translation>
    </message>
    <message>
        <source>The scanner is not answering.</source>
        <translation>Сканер не отвечает.</translation>
    </message>
    <message>
        <source>Scanner could not be found in the registry</source>
        <translation>Сканер не найден в реестре</translation>
    </message>
    <message>
        <source>SendHALControl failed</source>
        <translation>Не удалось выполнить команду сканера</translation>
    </message>
    <message>
        <source>LockScanner failed</source>
        <translation>Не удалось зарезервировать сканер</translation>
    </message>
    <message>
        <source>CoCreateInstance failed</source>
        <translation>Не удалось создать модуль сканера</translation>
    </message>
    <message>
        <source>ScannerModule does not exist</source>
        <translation>Модуль настроек сканера отсутствует</translation>
    </message>
    <message>
        <source>ScannerModule could not be loaded</source>
        <translation>Не удалось загрузить модуль настроек сканера</translation>
    </message>
</context>
</TS>
