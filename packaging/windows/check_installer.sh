#!/usr/bin/env bash
# Tries Kelvoro's Windows installer under Wine, in a fresh private Wine prefix
# on a private X server (Xvfb), and exits non-zero at the first failure:
#
#   packaging/windows/check_installer.sh kelvoro-<version>-windows-x64-setup.exe
#
# 1. /S for all users: the program's files in Program Files\Kelvoro, every DLL
#    they import shipped or Windows' own, the Start menu shortcut 今日の連絡
#    (kelvoro.exe, working folder Public Documents\今日の連絡, which every
#    user may write and OneDrive does not move, made), the entry in
#    Add/Remove Programs;
# 2. the program started through the shortcut shows its date window; 閲覧, a
#    word typed, 保存 and はい write today's notice into the working folder;
#    the program ends when its windows are asked to close (WM_CLOSE);
# 3. the uninstaller (the entry's quiet command) removes the program, the
#    shortcut and the entry, and leaves the notices' folder and its notices;
# 4. /S /CurrentUser with /NOTICES= (a share-like folder) and /D=, both with
#    spaces and Japanese; installed again over it without them, it keeps both
#    folders; then its uninstaller, as in 3.
set -euo pipefail
windows_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$windows_dir/../../scripts/lib.sh"

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 SETUP.EXE" >&2
  exit 2
fi
setup=$(readlink -f "$1")
version=$(basename "$setup" | sed -n 's/^kelvoro-\(.*\)-windows-x64-setup\.exe$/\1/p')
[ -n "$version" ] || { echo "$setup is not named kelvoro-<version>-windows-x64-setup.exe" >&2; exit 2; }

wine_tools=$(python3 "$windows_dir/../../tests/support/wine.py" tools) || { echo "$wine_tools" >&2; exit 1; }
eval "$wine_tools"
for tool in Xvfb xdotool python3 iconv x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
# Japanese Windows: Wine takes the user's locale and code page (932) from the Unix locale.
locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$' ||
  { echo "the ja_JP.UTF-8 locale is missing; as root: localedef -i ja_JP -f UTF-8 ja_JP.UTF-8" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvoro-wine.XXXXXX")
xvfb_pid=
cleanup() {
  if [ -d "$work/prefix" ]; then
    WINEPREFIX=$work/prefix "$WINESERVER" -k 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

fail() {
  echo "check_installer: FAILED: $*" >&2
  exit 1
}

# Wine's folders for the user (Documents and the rest) become links to HOME,
# here an empty private folder. No Mono or Gecko prompt, no menu entries for the
# Unix desktop.
mkdir "$work/home"
export WINEPREFIX=$work/prefix HOME=$work/home WINEDEBUG=-all LC_ALL=ja_JP.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset WINEARCH

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
DISPLAY=:$(cat "$work/display")
export DISPLAY

# Waits for every process of the prefix to end (the server then ends too).
wine_wait() {
  timeout 120 "$WINESERVER" -w || fail "Wine processes still running after 120 s"
}
# windows_to_unix C:\PATH: the Unix path of a path of the prefix's C: or Z: drive.
windows_to_unix() {
  local path=${1//\\//}
  case $path in
    [Cc]:/*) echo "$WINEPREFIX/drive_c/${path:3}" ;;
    [Zz]:/*) echo "/${path:3}" ;;
    *) fail "no Unix path for $1" ;;
  esac
}
unix_to_windows() {
  local path=Z:$1
  echo "${path//\//\\}"
}
# run_cmd LINE: runs one command line as cmd.exe does, so that its quoting is
# exactly Windows' (/D= takes the rest of the line, unquoted).
run_cmd() {
  printf '@echo off\r\n%s\r\nexit %%errorlevel%%\r\n' "$1" | iconv -f UTF-8 -t CP932 >"$work/run.cmd"
  "$WINE" cmd /c "$(unix_to_windows "$work/run.cmd")"
}
read_installed() {
  python3 "$windows_dir/installed_files.py" "$@"
}
# field NAME: the value of NAME in read_installed's "name=value" lines on stdin.
field() {
  sed -n "s/^$1=//p"
}
# find_window TITLE SECONDS: the first visible X window of that exact title, within SECONDS.
find_window() {
  local window
  for _ in $(seq $(($2 * 10))); do
    window=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) || true
    if [ -n "$window" ]; then
      echo "$window"
      return 0
    fi
    sleep 0.1
  done
  return 1
}
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Kelvoro'
system_dlls=$(windows_system_dlls)

# check_program_folder DIR: the files that must be there, and every import of
# every .exe and .dll there found beside kelvoro.exe or among Windows' own DLLs.
check_program_folder() {
  local dir=$1 file dll
  for file in kelvoro.exe uninstall.exe qt.conf kelvoro.ico Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll \
    plugins/platforms/qwindows.dll translations/qtbase_ja.qm; do
    [ -f "$dir/$file" ] || fail "$file is not installed in $dir"
  done
  while IFS= read -r -d '' file; do
    for dll in $(pe_imports "$file"); do
      case $dll in api-ms-win-* | ext-ms-win-*) continue ;; esac
      [[ $system_dlls != *" $dll "* ]] || continue
      [ -n "$(find "$dir" -maxdepth 1 -iname "$dll" -print -quit)" ] ||
        fail "${file#"$dir"/} imports $dll, which is neither installed nor Windows' own"
    done
  done < <(find "$dir" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
}

# check_installed HIVE_FILE START_MENU PROGRAM_DIR NOTICES_DIR: the entry, the
# shortcut and the files of one installation. Windows paths.
check_installed() {
  local hive=$1 start_menu=$2 program_dir=$3 notices_dir=$4 entry lnk fields
  entry=$(read_installed reg "$hive" "$uninstall_key") || fail "no $uninstall_key in $(basename "$hive")"
  [ "$(field DisplayName <<<"$entry")" = "今日の連絡 (Kelvoro)" ] || fail "DisplayName: $(field DisplayName <<<"$entry")"
  [ "$(field DisplayVersion <<<"$entry")" = "$version" ] || fail "DisplayVersion: $(field DisplayVersion <<<"$entry")"
  [ "$(field InstallLocation <<<"$entry")" = "$program_dir" ] ||
    fail "InstallLocation: $(field InstallLocation <<<"$entry"), not $program_dir"
  [ "$(field EstimatedSize <<<"$entry")" -gt 1000 ] || fail "EstimatedSize: $(field EstimatedSize <<<"$entry") KiB"
  field QuietUninstallString <<<"$entry" | grep -qF "\"$program_dir\\uninstall.exe\"" ||
    fail "QuietUninstallString: $(field QuietUninstallString <<<"$entry")"
  check_program_folder "$(windows_to_unix "$program_dir")"

  lnk=$(windows_to_unix "$start_menu\\今日の連絡.lnk")
  [ -f "$lnk" ] || fail "no shortcut $start_menu\\今日の連絡.lnk"
  fields=$(read_installed lnk "$lnk")
  [ "$(field target <<<"$fields")" = "$program_dir\\kelvoro.exe" ] || fail "the shortcut starts $(field target <<<"$fields")"
  [ "$(field working_dir <<<"$fields")" = "$notices_dir" ] ||
    fail "the shortcut's working folder is $(field working_dir <<<"$fields"), not $notices_dir"
  [ -d "$(windows_to_unix "$notices_dir")" ] || fail "the working folder $notices_dir was not made"
}

# check_removed HIVE_FILE START_MENU PROGRAM_DIR
check_removed() {
  local hive=$1 start_menu=$2 program_dir=$3
  [ ! -e "$(windows_to_unix "$program_dir")" ] ||
    fail "$program_dir is left after uninstalling: $(cd "$(windows_to_unix "$program_dir")" && find . | head)"
  [ ! -e "$(windows_to_unix "$start_menu\\今日の連絡.lnk")" ] || fail "the shortcut is left after uninstalling"
  ! read_installed reg "$hive" "$uninstall_key" >/dev/null || fail "the Add/Remove Programs entry is left after uninstalling"
}

# uninstall HIVE_FILE: runs the entry's quiet uninstall command and waits for
# the uninstaller's copy in the temporary folder to end.
uninstall() {
  local command
  command=$(read_installed reg "$1" "$uninstall_key" | field QuietUninstallString)
  run_cmd "$command" || fail "$command exited with $?"
  wine_wait
}

# put_notice DIR: a CP932 notice, as the program writes it.
put_notice() {
  printf '体育館で朝礼\r\n' | iconv -f UTF-8 -t CP932 >"$1/2010-04-09.TXT"
  cp "$1/2010-04-09.TXT" "$work/notice.expected"
}
check_notice() {
  cmp -s "$1/2010-04-09.TXT" "$work/notice.expected" || fail "the notice in $1 is gone or changed"
}

started=$SECONDS
step "Installer check: a fresh Wine prefix in $WINEPREFIX"
"$WINE" wineboot --init >/dev/null 2>&1 || fail "wineboot failed"
wine_wait
public_documents=$(read_installed reg "$WINEPREFIX/system.reg" 'Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders' |
  field 'Common Documents')
[ -n "$public_documents" ] || fail "no Public Documents folder in the new prefix"

step "Installer check: $(basename "$setup") /S, for all users"
"$WINE" "$setup" /S || fail "the installer exited with $?"
wine_wait
program_dir='C:\Program Files\Kelvoro'
notices_dir="$public_documents\\今日の連絡"
start_menu='C:\ProgramData\Microsoft\Windows\Start Menu\Programs'
check_installed "$WINEPREFIX/system.reg" "$start_menu" "$program_dir" "$notices_dir"

step "Installer check: starting 今日の連絡 from the Start menu"
launched=$SECONDS
"$WINE" start /unix "$(windows_to_unix "$start_menu\\今日の連絡.lnk")" || fail "start 今日の連絡.lnk exited with $?"
date_window=$(find_window Kelvoro 60) || fail "the date window (Kelvoro) did not appear within 60 s"
step "Installer check: the date window appeared after $((SECONDS - launched)) s; saving today's notice"
# 閲覧 has the focus: Return opens the editor on today's notice (none yet); the
# text goes in, Tab reaches 保存, Return presses it and then answers はい.
xdotool windowfocus "$date_window" 2>/dev/null || true
xdotool key --window "$date_window" Return 2>/dev/null
editor=$(find_window 連絡事項表示記入 30) || fail "閲覧 opened no editor (連絡事項表示記入) within 30 s"
xdotool type --window "$editor" --delay 20 kelvoro 2>/dev/null
xdotool key --window "$editor" Tab 2>/dev/null
xdotool key --window "$editor" Return 2>/dev/null
question=$(find_window 確認 30) || fail "保存 asked no question (確認) within 30 s"
xdotool key --window "$question" Return 2>/dev/null
# The notice lands in the shortcut's working folder: the program ran there.
notices_unix=$(windows_to_unix "$notices_dir")
saved=
for _ in $(seq 300); do
  saved=$(grep -l '^kelvoro' "$notices_unix"/*.TXT 2>/dev/null | head -1) || true
  [ -n "$saved" ] && break
  sleep 0.1
done
[ -n "$saved" ] || fail "保存 wrote no notice into the working folder $notices_dir"
step "Installer check: saved $(basename "$saved") in the working folder; closing the program"
# taskkill without /F posts WM_CLOSE to the program's windows, as their close buttons do.
"$WINE" taskkill /im kelvoro.exe >/dev/null 2>&1 || fail "taskkill found no kelvoro.exe"
wine_wait
cp "$saved" "$work/saved.expected"

step "Installer check: uninstalling, with notices in the working folder"
put_notice "$notices_unix"
uninstall "$WINEPREFIX/system.reg"
check_removed "$WINEPREFIX/system.reg" "$start_menu" "$program_dir"
check_notice "$notices_unix"
cmp -s "$saved" "$work/saved.expected" || fail "the saved notice $(basename "$saved") is gone or changed"

step "Installer check: /S /CurrentUser with /NOTICES= and /D="
share="$work/職員室 共有/今日の 連絡"
mkdir -p "$share"
put_notice "$share"
program_dir='C:\Apps\今日の 連絡'
notices_dir=$(unix_to_windows "$share")
run_cmd "\"$(unix_to_windows "$setup")\" /S /CurrentUser /NOTICES=\"$notices_dir\" /D=$program_dir" ||
  fail "the installer exited with $?"
wine_wait
start_menu=$(read_installed reg "$WINEPREFIX/user.reg" 'Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders' |
  field Programs)
check_installed "$WINEPREFIX/user.reg" "$start_menu" "$program_dir" "$notices_dir"
! read_installed reg "$WINEPREFIX/system.reg" "$uninstall_key" >/dev/null || fail "a per-user installation wrote to HKLM"

step "Installer check: installing again over it, /S /CurrentUser alone"
"$WINE" "$setup" /S /CurrentUser || fail "the installer exited with $?"
wine_wait
# The earlier installation's folder, and its shortcut's working folder.
check_installed "$WINEPREFIX/user.reg" "$start_menu" "$program_dir" "$notices_dir"
uninstall "$WINEPREFIX/user.reg"
check_removed "$WINEPREFIX/user.reg" "$start_menu" "$program_dir"
check_notice "$share"

step "Installer check: passed in $((SECONDS - started)) s"
