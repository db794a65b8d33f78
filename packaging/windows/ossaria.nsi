; The per-user Windows installer: no administrator rights, the program under
; %LOCALAPPDATA%\Programs\Ossaria, a Start-menu shortcut, an entry in the
; installed-programs list, and a last page that offers to run it. Built by
; packages.cmake:
;   makensis -DVERSION=X.Y.Z -DSTAGE=DIR -DOUTFILE=FILE ossaria.nsi
; where DIR holds what `cmake --install` lays out.
; 64-bit, as the program is: a 32-bit Windows refuses it outright, and a
; Wine built for 64-bit programs only runs it.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Ossaria"
; Where the WebView2 runtime registers itself: per machine, in the 32-bit
; view of the registry, or per user.
!define RUNTIME_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define RUNTIME_URL "https://developer.microsoft.com/microsoft-edge/webview2/"
!define PUBLISHER "Ossaria developers"
; The program's Application User Model ID (APPLICATION_ID in
; src/core/startup.cpp), which the Start-menu shortcut carries too.
!define APPLICATION_ID "net.ossaria.Launcher"

Name "Ossaria"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Ossaria"
BrandingText "Ossaria ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 ProductName "Ossaria"
VIAddVersionKey /LANG=1033 CompanyName "${PUBLISHER}"
VIAddVersionKey /LANG=1033 FileDescription "Ossaria installer"
VIAddVersionKey /LANG=1033 FileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 ProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 LegalCopyright "${PUBLISHER}"

!define MUI_ICON "${__FILEDIR__}/../../assets/ossaria.ico"
!define MUI_UNICON "${__FILEDIR__}/../../assets/ossaria.ico"
!insertmacro MUI_PAGE_INSTFILES
; The last page offers to start the game, ticked, as installers players know
; do; a silent install shows no page and starts nothing. No welcome page:
; it would say nothing the runtime question and the finish page do not.
!define MUI_FINISHPAGE_RUN "$INSTDIR\ossaria.exe"
!define MUI_FINISHPAGE_RUN_TEXT "&Run Ossaria"
!insertmacro MUI_PAGE_FINISH
!define MUI_UNCONFIRMPAGE_TEXT_TOP "Ossaria will be removed from $INSTDIR. Your saved server and browser data stay in %APPDATA%\ossaria; delete that folder yourself to remove them too."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; A shortcut's System.AppUserModel.ID is what ties it to the running
; window, for pinning and taskbar grouping ("Application User Model IDs",
; Microsoft Learn: an application that sets one on its process sets the
; same on its shortcut, through the shortcut's IPropertyStore). Debian's
; nsis has no WinShell plug-in, so the System plug-in makes the COM calls:
; IShellLinkW through IPersistFile's Load and Save (vtable slots 5 and 6),
; IPropertyStore's SetValue and Commit (6 and 7). $0 is the shortcut.
!define CLSID_SHELL_LINK "{00021401-0000-0000-C000-000000000046}"
!define IID_SHELL_LINK "{000214F9-0000-0000-C000-000000000046}"
!define IID_PERSIST_FILE "{0000010B-0000-0000-C000-000000000046}"
!define IID_PROPERTY_STORE "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}"
!define PKEY_APP_USER_MODEL_ID "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}"
!define STGM_READWRITE 2
!define VT_LPWSTR 31
Function SetShortcutApplicationId
  System::Call 'ole32::CoCreateInstance(g "${CLSID_SHELL_LINK}", p 0, i 1, g "${IID_SHELL_LINK}", *p .r1) i .r2'
  ${If} $2 = 0
    System::Call '$1->0(g "${IID_PERSIST_FILE}", *p .r3) i .r2'
    ${If} $2 = 0
      System::Call '$3->5(w r0, i ${STGM_READWRITE}) i .r2'
      ${If} $2 = 0
        System::Call '$1->0(g "${IID_PROPERTY_STORE}", *p .r4) i .r2'
        ${If} $2 = 0
          System::Call '*(g "${PKEY_APP_USER_MODEL_ID}", i 5) p .r5'
          System::Call '*(w "${APPLICATION_ID}") p .r6'
          System::Call '*(&i2 ${VT_LPWSTR}, &i2 0, &i2 0, &i2 0, p r6, p 0) p .r7'
          System::Call '$4->6(p r5, p r7) i .r2'
          ${If} $2 = 0
            System::Call '$4->7() i .r2'
          ${EndIf}
          System::Free $7
          System::Free $6
          System::Free $5
          System::Call '$4->2()'
          ${If} $2 = 0
            System::Call '$3->6(p 0, i 1) i .r2'
          ${EndIf}
        ${EndIf}
      ${EndIf}
      System::Call '$3->2()'
    ${EndIf}
    System::Call '$1->2()'
  ${EndIf}
FunctionEnd

Function .onInit
  ; The launcher itself, without the runtime, stops without a word when
  ; started from the desktop, so this is where the player hears of it. A
  ; silent install goes on: whoever deploys that way installs the runtime.
  ReadRegStr $0 HKLM "Software\WOW6432Node\${RUNTIME_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${RUNTIME_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    MessageBox MB_YESNO|MB_ICONEXCLAMATION "Ossaria needs the Microsoft Edge WebView2 Runtime to show the game, and this computer does not have it. Get it free from Microsoft at ${RUNTIME_URL} and install it, or Ossaria will not start.$\r$\n$\r$\nInstall Ossaria anyway?" /SD IDYES IDYES +2
    Abort
  ${EndIf}
FunctionEnd

Section
  ; An earlier install goes through its own uninstaller first, so files only
  ; it had do not stay behind; it leaves the player's data alone, as always.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    ExecWait '"$0\uninstall.exe" /S _?=$0'
    Delete "$0\uninstall.exe"
    RMDir "$0"
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "${STAGE}/ossaria.exe"
  File "${STAGE}/WebView2Loader.dll"
  File "${STAGE}/WebView2-LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Ossaria.lnk" "$INSTDIR\ossaria.exe" "" "$INSTDIR\ossaria.exe" 0 \
    SW_SHOWNORMAL "" "Play Ossaria on your game server"
  StrCpy $0 "$SMPROGRAMS\Ossaria.lnk"
  Call SetShortcutApplicationId

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Ossaria"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ossaria.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize 0 $1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $1
SectionEnd

; Only what the installer put there: %APPDATA%\ossaria is the player's.
Section Uninstall
  Delete "$SMPROGRAMS\Ossaria.lnk"
  Delete "$INSTDIR\ossaria.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\WebView2-LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
