; The Windows installer of Kelvoro (今日の連絡), made by scripts/package-windows,
; which passes the version, the icon, the output file and files.nsh (the
; program's files, listed from the staged folder) with -D.
;
; Command line (all optional; /D= must come last, unquoted):
;   /S                    silent
;   /AllUsers             for every user of the PC (the default for administrators)
;   /CurrentUser          for the installing user only, no administrator needed
;   /NOTICES=<folder>     the shortcut's working folder, where the notices are kept
;                         (default for all users: Public Documents\今日の連絡,
;                         which every user may write; for one user: 今日の連絡 in
;                         the user's profile; neither is a folder that OneDrive
;                         moves), for example /NOTICES=\\server\share\今日の連絡
;   /D=<folder>           the program folder (default: Program Files\Kelvoro, or
;                         AppData\Local\Programs\Kelvoro for /CurrentUser)

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!define PRODUCT_NAME "今日の連絡"
!define PRODUCT_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kelvoro"
!define SHORTCUT_NAME "今日の連絡"
!define NOTICES_FOLDER_NAME "今日の連絡"

; Administrators install for every user, others for themselves; a later
; installation finds the folder and the mode of the earlier one.
!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR Kelvoro
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${PRODUCT_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME InstallLocation
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${PRODUCT_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME InstallLocation
!include MultiUser.nsh
!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include "${KELVORO_FILES}"

Name "${PRODUCT_NAME}"
OutFile "${KELVORO_OUTFILE}"
BrandingText "Kelvoro ${KELVORO_VERSION}"

VIProductVersion "${KELVORO_FILE_VERSION}"
VIAddVersionKey /LANG=1041 ProductName "Kelvoro (${PRODUCT_NAME})"
VIAddVersionKey /LANG=1041 ProductVersion "${KELVORO_VERSION}"
VIAddVersionKey /LANG=1041 FileVersion "${KELVORO_VERSION}"
VIAddVersionKey /LANG=1041 FileDescription "${PRODUCT_NAME} セットアップ"
VIAddVersionKey /LANG=1041 LegalCopyright "Kelvoro 開発チーム"

; The folder the shortcut starts the program in.
Var NoticesDir

!define MUI_ICON "${KELVORO_ICON}"
!define MUI_UNICON "${KELVORO_ICON}"
!define MUI_ABORTWARNING

!insertmacro MULTIUSER_PAGE_INSTALLMODE
; The folder pages' leave functions judge the folders: a share need not be
; reachable from the installing account to be the notices' folder.
!define MUI_DIRECTORYPAGE_VERIFYONLEAVE
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE ProgramPageLeave
!insertmacro MUI_PAGE_DIRECTORY

!define MUI_PAGE_HEADER_TEXT "連絡ファイルのフォルダー"
!define MUI_PAGE_HEADER_SUBTEXT "連絡事項のファイルを置くフォルダーを選んでください。"
!define MUI_DIRECTORYPAGE_TEXT_TOP "スタート メニューの「${SHORTCUT_NAME}」は、このフォルダーを作業フォルダーとしてプログラムを起動します。日付ごとの連絡ファイル (2010-04-09.TXT など) はここに保存されます。職員室のファイル サーバーで共有するときは、\\server\share\${NOTICES_FOLDER_NAME} のような UNC パスを入力してください。管理者として動くインストーラーからは、ネットワーク ドライブ (Z: など) が見えないことがあります。"
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "作業フォルダー"
!define MUI_DIRECTORYPAGE_VARIABLE $NoticesDir
!define MUI_PAGE_CUSTOMFUNCTION_SHOW NoticesPageShow
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE NoticesPageLeave
!define MUI_DIRECTORYPAGE_VERIFYONLEAVE
!insertmacro MUI_PAGE_DIRECTORY

!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Japanese"

Function .onInit
  ; MultiUser sets the default folder; a folder given with /D= wins.
  StrCpy $0 $INSTDIR
  !insertmacro MULTIUSER_INIT
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}

  ; The notices' folder: /NOTICES=, else the one the earlier installation's
  ; shortcut names (perhaps changed by hand since), else a folder that works
  ; for everyone the shortcut serves and that no sync program holds open:
  ; OneDrive moves a user's Documents (Known Folder Move), holds its files
  ; open and makes conflict copies.
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/NOTICES=" $NoticesDir
  ${If} ${Errors}
  ${OrIf} $NoticesDir == ""
    Call ReadShortcutFolder
  ${EndIf}
  ${If} $NoticesDir == ""
    ${If} $MultiUser.InstallMode == AllUsers
      ; Public Documents, which every user of the PC may write.
      StrCpy $NoticesDir "$DOCUMENTS\${NOTICES_FOLDER_NAME}"
    ${Else}
      StrCpy $NoticesDir "$PROFILE\${NOTICES_FOLDER_NAME}"
    ${EndIf}
  ${EndIf}
FunctionEnd

; Sets $NoticesDir to the working folder of the shortcut in $SMPROGRAMS, or
; to "" without one, read through the shell's IShellLink as Explorer shows it.
Function ReadShortcutFolder
  StrCpy $NoticesDir ""
  ${If} ${FileExists} "$SMPROGRAMS\${SHORTCUT_NAME}.lnk"
    ; CLSID_ShellLink, IID_IShellLinkW; then IID_IPersistFile.
    System::Call "ole32::CoCreateInstance(g '{00021401-0000-0000-C000-000000000046}', p 0, i 1, \
      g '{000214F9-0000-0000-C000-000000000046}', *p .R1) i .R0"
    ${If} $R0 = 0
      System::Call "$R1->0(g '{0000010B-0000-0000-C000-000000000046}', *p .R2) i .R0"
      ${If} $R0 = 0
        ; IPersistFile::Load, then IShellLinkW::GetWorkingDirectory.
        System::Call "$R2->5(w '$SMPROGRAMS\${SHORTCUT_NAME}.lnk', i 0) i .R0"
        ${If} $R0 = 0
          System::Call "$R1->8(w .R3, i ${NSIS_MAX_STRLEN}) i .R0"
          ${If} $R0 = 0
            StrCpy $NoticesDir $R3
          ${EndIf}
        ${EndIf}
        System::Call "$R2->2()"
      ${EndIf}
      System::Call "$R1->2()"
    ${EndIf}
  ${EndIf}
FunctionEnd

; The space lines speak of the program's size, which says nothing about the notices' folder.
Function NoticesPageShow
  FindWindow $0 "#32770" "" $HWNDPARENT
  GetDlgItem $1 $0 1023
  ShowWindow $1 ${SW_HIDE}
  GetDlgItem $1 $0 1024
  ShowWindow $1 ${SW_HIDE}
FunctionEnd

Function ProgramPageLeave
  GetInstDirError $0
  ${If} $0 = 1
    MessageBox MB_OK|MB_ICONEXCLAMATION "このフォルダーにはインストールできません。$\n$INSTDIR"
    Abort
  ${ElseIf} $0 = 2
    MessageBox MB_OK|MB_ICONEXCLAMATION "ディスクの空き容量が足りません。$\n$INSTDIR"
    Abort
  ${EndIf}
FunctionEnd

; A drive path (C:\...) or a share's UNC path (\\server\share\...).
Function NoticesPageLeave
  StrCpy $0 $NoticesDir 2
  StrCpy $1 $NoticesDir 2 1
  ${If} $0 != "\\"
  ${AndIf} $1 != ":\"
    MessageBox MB_OK|MB_ICONEXCLAMATION "作業フォルダーは C:\… のようなドライブのパスか、\\server\share\… のような UNC パスで入力してください。"
    Abort
  ${EndIf}
FunctionEnd

Section "Kelvoro" SectionProgram
  SectionIn RO
  ; An earlier installation in this folder is removed first, by its own
  ; uninstaller (which knows its files), so that none of them stays behind.
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    ExecWait '"$INSTDIR\uninstall.exe" /S /$MultiUser.InstallMode _?=$INSTDIR'
    Delete "$INSTDIR\uninstall.exe"
  ${EndIf}
  SetOutPath "$INSTDIR"
  !insertmacro KelvoroInstallFiles
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The notices' folder (a share's may already exist or be out of reach now),
  ; and the shortcut, whose working folder is the output folder.
  ClearErrors
  CreateDirectory "$NoticesDir"
  ${If} ${Errors}
    DetailPrint "作業フォルダー $NoticesDir は今は作成できません。"
  ${EndIf}
  SetOutPath "$NoticesDir"
  CreateShortCut "$SMPROGRAMS\${SHORTCUT_NAME}.lnk" "$INSTDIR\kelvoro.exe" "" "$INSTDIR\kelvoro.ico" 0 \
    SW_SHOWNORMAL "" "今日の連絡事項を閲覧・記入します"
  ; Leaves the notices' folder, so that the installer keeps no hold on it.
  SetOutPath "$INSTDIR"

  ; Add/Remove Programs.
  WriteRegStr SHCTX "${PRODUCT_KEY}" DisplayName "${PRODUCT_NAME} (Kelvoro)"
  WriteRegStr SHCTX "${PRODUCT_KEY}" DisplayVersion "${KELVORO_VERSION}"
  WriteRegStr SHCTX "${PRODUCT_KEY}" DisplayIcon "$INSTDIR\kelvoro.ico"
  WriteRegStr SHCTX "${PRODUCT_KEY}" InstallLocation "$INSTDIR"
  WriteRegStr SHCTX "${PRODUCT_KEY}" NoticesFolder "$NoticesDir"
  WriteRegStr SHCTX "${PRODUCT_KEY}" UninstallString '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${PRODUCT_KEY}" QuietUninstallString '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${PRODUCT_KEY}" EstimatedSize ${KELVORO_SIZE_KB}
  WriteRegDWORD SHCTX "${PRODUCT_KEY}" NoModify 1
  WriteRegDWORD SHCTX "${PRODUCT_KEY}" NoRepair 1
SectionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

; Removes the program's own files and the shortcut; the notices' folder and
; everything in it stay.
Section "Uninstall"
  Delete "$SMPROGRAMS\${SHORTCUT_NAME}.lnk"
  !insertmacro KelvoroRemoveFiles
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey SHCTX "${PRODUCT_KEY}"
SectionEnd
