@echo off
rem Builds DEMO.KST from the example files beside this script, shows its
rem listing, breaks it into the folder OUT beside them and compares every
rem file with the one it came from. The tool is the dazivari.exe one folder
rem up, where the zip puts it, else the dazivari on PATH.
setlocal
cd /d "%~dp0"
set "tool=%~dp0..\dazivari.exe"
if not exist "%tool%" set "tool=dazivari"

"%tool%" -BUILD DEMO.KST FILES.LST
if errorlevel 1 goto failed
"%tool%" -LIST DEMO.KST
if errorlevel 1 goto failed
if not exist OUT mkdir OUT
cd OUT
"%tool%" -BREAK ..\DEMO.KST
if errorlevel 1 goto failed
cd ..
for %%f in (HELLO.TXT NOTES.TXT DATA.BIN) do (
    fc /b %%f OUT\%%f >nul
    if errorlevel 1 (
        echo demo.cmd: OUT\%%f differs from %%f
        exit /b 1
    )
)
echo Broken back into OUT\HELLO.TXT, OUT\NOTES.TXT and OUT\DATA.BIN,
echo identical to the files they came from.
exit /b 0

:failed
echo demo.cmd: dazivari ended with status %errorlevel%
exit /b 1
