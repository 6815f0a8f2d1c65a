#!/bin/bash
# A staff-room file server on this machine, reached by three "PCs":
#
#   share_bed.sh COMMAND [ARGS...]
#
# As root: a private Samba server (smbd) sharing one server-side folder,
# mounted with smbnetfs and by two GVfs "PCs" (what GNOME's Files uses: each
# its own D-Bus session, gvfsd and gvfsd-fuse); and a private sshd on the
# same machine, through which the same folder is mounted twice with sshfs
# (PC A and PC B). Then runs COMMAND with these variables set, and tears
# everything down again, also when setting up or COMMAND fails:
#
#   SHARE_SERVER_DIR   the shared folder as the server sees it
#   SHARE_SMBNETFS_DIR the same folder through smbnetfs
#   SHARE_GVFS_A_DIR   the same folder through the first GVfs PC
#   SHARE_GVFS_B_DIR   the same folder through the second GVfs PC
#   SHARE_SSHFS_A_DIR  the same folder through the first sshfs mount
#   SHARE_SSHFS_B_DIR  the same folder through the second sshfs mount
#   SHARE_BED_DIR      the bed's private temporary folder
#   SHARE_SMB_PORT, SHARE_SMB_USER, SHARE_SMB_PASSWORD  how to reach Samba
#   SHARE_SMBD_PID     the main smbd (its children serve the connections)
#   SHARE_SMBNETFS_PID, SHARE_GVFS_A_PID, SHARE_GVFS_B_PID  the clients'
#                      daemons (gvfsd, whose child gvfsd-smb holds the mount)
#   SHARE_GVFS_A_ENV, SHARE_GVFS_B_ENV  a PC's session as NAME=VALUE words,
#                      for `env` (gio mount there again after a kill)
#   SHARE_GVFS_URI     the share's smb:// location
#   SHARE_SSHFS_A_LOG, SHARE_SSHFS_B_LOG  what each sshfs prints (with
#                      KELVORO_SHARE_SSHFS_OPTIONS=-o sshfs_debug, its requests)
#
# KELVORO_SHARE_DELAY_MS=N puts a relay (share_relay.py) in front of smbd and
# sshd that delays each direction by N ms: every client then reaches the
# server over a slow link. The share benchmark uses it.
#
# All traffic stays on 127.0.0.1 (Samba also binds ::1, both loopback).
# Exits 77 without root or when /dev/fuse is missing; any other failure to set
# up is exit 1.
# Otherwise exits with COMMAND's exit code.

set -u

log() { echo "share_bed: $*" >&2; }
fail() {
  log "FAIL: $*"
  exit 1
}

if [ $# -eq 0 ]; then
  echo "usage: share_bed.sh COMMAND [ARGS...]" >&2
  exit 2
fi
if [ ! -c /dev/fuse ]; then
  echo "SKIP: /dev/fuse is missing, so no FUSE mount (smbnetfs, sshfs) can be made here"
  exit 77
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the share bed runs smbd and sshd with private configurations and needs root"
  exit 77
fi
GVFSD=/usr/libexec/gvfsd
GVFSD_FUSE=/usr/libexec/gvfsd-fuse
for tool in smbd smbpasswd smbclient smbnetfs sshfs ssh ssh-keygen /usr/sbin/sshd fusermount3 python3 setsid \
  dbus-daemon dbus-send gio "$GVFSD" "$GVFSD_FUSE" /usr/libexec/gvfsd-smb; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/lib.sh installs it)"
done

BED=$(mktemp -d /tmp/kelvoro-share.XXXXXX) || fail "no temporary folder"
chmod 755 "$BED"
MOUNTS=()
GIO_MOUNTS=()  # "runtime-dir uri", undone with gio before the FUSE mounts
DAEMONS=()   # "pid name", ended in reverse order
MADE_PRIVSEP_DIR=

# Ends what this bed started, by PID, and unmounts what it mounted.
teardown() {
  local status=$? mount entry pid name waited
  trap - EXIT INT TERM HUP
  for entry in "${GIO_MOUNTS[@]}"; do
    gvfs_env "${entry%% *}" timeout 20 gio mount -u "${entry#* }" 2>/dev/null
  done
  for mount in "${MOUNTS[@]}"; do
    if mountpoint -q "$mount"; then
      fusermount3 -u "$mount" 2>/dev/null || fusermount3 -u -z "$mount" 2>/dev/null ||
        log "could not unmount $mount"
    fi
  done
  for ((i = ${#DAEMONS[@]} - 1; i >= 0; i--)); do
    entry=${DAEMONS[i]}
    pid=${entry%% *}
    name=${entry#* }
    kill -TERM "$pid" 2>/dev/null
    for ((waited = 0; waited < 50; waited++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      log "$name ($pid) did not end on SIGTERM; killing it"
      kill -KILL "$pid" 2>/dev/null
    fi
    wait "$pid" 2>/dev/null
  done
  # Every daemon runs in a process group of its own, whose id is its PID:
  # children that outlive it (smbd's and sshd's connections, smbnetfs's
  # workers) end with the group.
  for entry in "${DAEMONS[@]}"; do
    pid=${entry%% *}
    for ((waited = 0; waited < 50; waited++)); do
      kill -0 -- "-$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$pid" 2>/dev/null
  done
  [ -n "$MADE_PRIVSEP_DIR" ] && rmdir "$MADE_PRIVSEP_DIR" 2>/dev/null
  if [ "${KELVORO_SHARE_KEEP:-0}" = 1 ]; then
    log "kept $BED"
  else
    rm -rf "$BED"
  fi
  exit "$status"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# gvfs_env RUNTIME_DIR COMMAND...: runs COMMAND in the session of a GVfs PC.
# No volume monitors: a PC here has no disks of its own to show.
gvfs_vars() {
  GVFS_VARS=("XDG_RUNTIME_DIR=$1" "HOME=$1/home" "DBUS_SESSION_BUS_ADDRESS=unix:path=$1/bus"
    GIO_USE_VOLUME_MONITOR=unix GVFS_REMOTE_VOLUME_MONITOR_IGNORE=1)
}
gvfs_env() {
  gvfs_vars "$1"
  shift
  env "${GVFS_VARS[@]}" "$@"
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wait_for WHAT SECONDS COMMAND...: polls COMMAND until it succeeds.
wait_for() {
  local what=$1 seconds=$2 tries
  shift 2
  for ((tries = 0; tries < seconds * 10; tries++)); do
    "$@" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "timed out after ${seconds} s waiting for $what"
}

port_listens() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Starts a daemon in the background in a process group of its own (smbd
# signals its whole group when it ends); its PID goes to DAEMONS.
start_daemon() {
  local name=$1
  shift
  setsid "$@" &
  DAEMONS+=("$! $name")
  LAST_PID=$!
}

alive_or_fail() {
  kill -0 "$1" 2>/dev/null || fail "$2 ended at start-up; its log: $(tail -n 20 "$3" 2>/dev/null)"
}

SERVER_DIR=$BED/server/notices
mkdir -p "$SERVER_DIR"

# --- Samba -------------------------------------------------------------
SMB_PORT=$(free_port) || fail "no free port"
SAMBA=$BED/samba
mkdir -p "$SAMBA"/{lock,state,cache,private,pid,log,ncalrpc,binddns,usershare}
cat >"$SAMBA/smb.conf" <<EOF
[global]
  server role = standalone server
  interfaces = lo
  bind interfaces only = yes
  disable netbios = yes
  smb ports = $SMB_PORT
  rpc start on demand helpers = no
  lock directory = $SAMBA/lock
  state directory = $SAMBA/state
  cache directory = $SAMBA/cache
  private dir = $SAMBA/private
  pid directory = $SAMBA/pid
  ncalrpc dir = $SAMBA/ncalrpc
  binddns dir = $SAMBA/binddns
  usershare path = $SAMBA/usershare
  log file = $SAMBA/log/log.%m
  max log size = 0
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
  map to guest = Bad User
  guest account = root
[notices]
  path = $SERVER_DIR
  read only = no
  guest ok = yes
  force user = root
  # As schools run it (Samba's defaults): DOS attributes such as read-only
  # live in an extended attribute, apart from the POSIX mode.
  store dos attributes = yes
  map readonly = no
EOF
SMB_USER=root
SMB_PASSWORD=kelvoro-share
printf '%s\n%s\n' "$SMB_PASSWORD" "$SMB_PASSWORD" |
  smbpasswd -c "$SAMBA/smb.conf" -s -a "$SMB_USER" >/dev/null || fail "smbpasswd could not add $SMB_USER"
start_daemon smbd smbd --foreground --no-process-group --debug-stdout -d 1 \
  -s "$SAMBA/smb.conf" >"$SAMBA/log/smbd.out" 2>&1
SMBD_PID=$LAST_PID
wait_for "smbd on port $SMB_PORT" 20 port_listens "$SMB_PORT"
alive_or_fail "$SMBD_PID" smbd "$SAMBA/log/smbd.out"

# relay_to PORT NAME: sets CLIENT_PORT, the port clients use to reach PORT:
# through a slow link when KELVORO_SHARE_DELAY_MS is set.
relay_to() {
  CLIENT_PORT=$1
  [ -z "${KELVORO_SHARE_DELAY_MS:-}" ] && return
  CLIENT_PORT=$(free_port) || fail "no free port"
  start_daemon "relay $2" python3 "$(dirname "${BASH_SOURCE[0]}")/share_relay.py" "$CLIENT_PORT" "$1" \
    "$KELVORO_SHARE_DELAY_MS" >"$BED/relay-$2.log" 2>&1
  wait_for "the relay to $2" 20 port_listens "$CLIENT_PORT"
}
relay_to "$SMB_PORT" smbd
SMB_CLIENT_PORT=$CLIENT_PORT

# smbnetfs reads ~/.smb: libsmbclient's smb.conf and its own configuration.
SMB_HOME=$BED/smbnetfs-home
mkdir -p "$SMB_HOME/.smb"
cat >"$SMB_HOME/.smb/smb.conf" <<EOF
[global]
  disable netbios = yes
  client min protocol = SMB2
  lock directory = $SMB_HOME/.smb/lock
  state directory = $SMB_HOME/.smb/state
  cache directory = $SMB_HOME/.smb/cache
  private dir = $SMB_HOME/.smb/private
  ncalrpc dir = $SMB_HOME/.smb/ncalrpc
EOF
cat >"$SMB_HOME/.smb/smbnetfs.conf" <<EOF
smb_query_browsers "false"
use_libsecret "false"
auth "guest" ""
EOF
chmod 600 "$SMB_HOME/.smb/smb.conf" "$SMB_HOME/.smb/smbnetfs.conf"
SMB_MOUNT=$BED/pc-smbnetfs
mkdir -p "$SMB_MOUNT"
MOUNTS+=("$SMB_MOUNT")
start_daemon smbnetfs env HOME="$SMB_HOME" smbnetfs "$SMB_MOUNT" -f \
  -o "log_file=$BED/smbnetfs.log" >"$BED/smbnetfs.out" 2>&1
SMBNETFS_PID=$LAST_PID
# A path element "host:port" makes libsmbclient reach the server on that port.
SMBNETFS_DIR=$SMB_MOUNT/127.0.0.1:$SMB_CLIENT_PORT/notices
wait_for "the share through smbnetfs" 30 test -d "$SMBNETFS_DIR"
alive_or_fail "$SMBNETFS_PID" smbnetfs "$BED/smbnetfs.out"

# --- sshd and two sshfs mounts -----------------------------------------
SSH=$BED/ssh
mkdir -p "$SSH"
chmod 700 "$SSH"
ssh-keygen -q -t ed25519 -N '' -C kelvoro-share-host -f "$SSH/host_key" || fail "ssh-keygen (host key)"
ssh-keygen -q -t ed25519 -N '' -C kelvoro-share-client -f "$SSH/client_key" || fail "ssh-keygen (client key)"
cp "$SSH/client_key.pub" "$SSH/authorized_keys"
SSH_PORT=$(free_port) || fail "no free port"
cat >"$SSH/sshd_config" <<EOF
ListenAddress 127.0.0.1:$SSH_PORT
HostKey $SSH/host_key
PidFile none
AuthorizedKeysFile $SSH/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
LogLevel ERROR
EOF
relay_to "$SSH_PORT" sshd
SSH_CLIENT_PORT=$CLIENT_PORT
echo "[127.0.0.1]:$SSH_CLIENT_PORT $(cut -d' ' -f1,2 "$SSH/host_key.pub")" >"$SSH/known_hosts"
cat >"$SSH/ssh_config" <<EOF
Host *
  HostName 127.0.0.1
  Port $SSH_CLIENT_PORT
  User root
  IdentityFile $SSH/client_key
  IdentitiesOnly yes
  UserKnownHostsFile $SSH/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
EOF
# sshd's privilege separation directory; Debian makes it at boot, a container may not have it.
if [ ! -d /run/sshd ]; then
  mkdir -m 755 /run/sshd || fail "cannot make /run/sshd"
  MADE_PRIVSEP_DIR=/run/sshd
fi
/usr/sbin/sshd -t -f "$SSH/sshd_config" || fail "sshd rejects its configuration"
start_daemon sshd /usr/sbin/sshd -D -e -f "$SSH/sshd_config" 2>"$SSH/sshd.log"
SSHD_PID=$LAST_PID
wait_for "sshd on port $SSH_PORT" 20 port_listens "$SSH_PORT"
alive_or_fail "$SSHD_PID" sshd "$SSH/sshd.log"

for pc in a b; do
  mount=$BED/pc-sshfs-$pc
  mkdir -p "$mount"
  MOUNTS+=("$mount")
  # KELVORO_SHARE_SSHFS_OPTIONS tries mount options, such as -o cache=no.
  # shellcheck disable=SC2086
  start_daemon "sshfs $pc" sshfs -f -F "$SSH/ssh_config" ${KELVORO_SHARE_SSHFS_OPTIONS:-} \
    "share-server:$SERVER_DIR" "$mount" >"$BED/sshfs-$pc.log" 2>&1
  wait_for "the sshfs mount $pc" 30 mountpoint -q "$mount"
  alive_or_fail "$LAST_PID" "sshfs $pc" "$BED/sshfs-$pc.log"
done

# --- two GVfs PCs ---------------------------------------------------------
# Each: its own D-Bus session, gvfsd without its own FUSE mount, gvfsd-fuse
# on <runtime dir>/gvfs, and the share mounted with gio, answering the
# password prompt (user, domain, password) on stdin.
GVFS_URI=smb://127.0.0.1:$SMB_CLIENT_PORT/notices
has_bus_name() {
  gvfs_env "$1" dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$2" 2>/dev/null | grep -q 'boolean true'
}
has_path() { compgen -G "$1" >/dev/null; }
gio_mount() {
  printf '%s\nWORKGROUP\n%s\n' "$SMB_USER" "$SMB_PASSWORD" |
    gvfs_env "$1" timeout 30 gio mount "$GVFS_URI" >>"$1/gio.log" 2>&1
}
for pc in a b; do
  run=$BED/gvfs-$pc
  mkdir -p "$run/home" "$run/gvfs"
  chmod 700 "$run"
  gvfs_vars "$run"
  start_daemon "dbus $pc" env "${GVFS_VARS[@]}" dbus-daemon --session --nofork --nopidfile \
    --address="unix:path=$run/bus" >"$run/dbus.log" 2>&1
  wait_for "the D-Bus session of GVfs PC $pc" 20 test -S "$run/bus"
  start_daemon "gvfsd $pc" env "${GVFS_VARS[@]}" "$GVFSD" --no-fuse >"$run/gvfsd.log" 2>&1
  gvfsd_pid=$LAST_PID
  wait_for "gvfsd of PC $pc on its bus" 20 has_bus_name "$run" org.gtk.vfs.Daemon
  start_daemon "gvfsd-fuse $pc" env "${GVFS_VARS[@]}" "$GVFSD_FUSE" "$run/gvfs" -f >"$run/gvfsd-fuse.log" 2>&1
  MOUNTS+=("$run/gvfs")
  wait_for "gvfsd-fuse of PC $pc" 20 mountpoint -q "$run/gvfs"
  gio_mount "$run" || fail "gio mount on GVfs PC $pc: $(tail -n 5 "$run/gio.log")"
  GIO_MOUNTS+=("$run $GVFS_URI")
  # GVfs names the folder after the location's keys, e.g. smb-share:port=P,server=127.0.0.1,share=notices.
  wait_for "the share through GVfs PC $pc" 30 has_path "$run/gvfs/smb-share:*share=notices"
  dir=$(compgen -G "$run/gvfs/smb-share:*share=notices" | head -n 1)
  alive_or_fail "$gvfsd_pid" "gvfsd $pc" "$run/gvfsd.log"
  if [ $pc = a ]; then
    GVFS_A_DIR=$dir GVFS_A_PID=$gvfsd_pid GVFS_A_ENV="${GVFS_VARS[*]}"
  else
    GVFS_B_DIR=$dir GVFS_B_PID=$gvfsd_pid GVFS_B_ENV="${GVFS_VARS[*]}"
  fi
done

# Every client sees what the server holds.
probe=.share-bed-probe
echo probe >"$SERVER_DIR/$probe"
for dir in "$SMBNETFS_DIR" "$GVFS_A_DIR" "$GVFS_B_DIR" "$BED/pc-sshfs-a" "$BED/pc-sshfs-b"; do
  [ "$(cat "$dir/$probe" 2>/dev/null)" = probe ] || fail "$dir does not show the server's files"
done
rm -f "$SERVER_DIR/$probe"

export SHARE_BED_DIR=$BED
export SHARE_SERVER_DIR=$SERVER_DIR
export SHARE_SMBNETFS_DIR=$SMBNETFS_DIR
export SHARE_SSHFS_A_DIR=$BED/pc-sshfs-a
export SHARE_SSHFS_B_DIR=$BED/pc-sshfs-b
export SHARE_GVFS_A_DIR=$GVFS_A_DIR SHARE_GVFS_B_DIR=$GVFS_B_DIR
export SHARE_GVFS_A_PID=$GVFS_A_PID SHARE_GVFS_B_PID=$GVFS_B_PID
export SHARE_GVFS_A_ENV=$GVFS_A_ENV SHARE_GVFS_B_ENV=$GVFS_B_ENV SHARE_GVFS_URI=$GVFS_URI
export SHARE_SMB_PORT=$SMB_PORT SHARE_SMB_USER=$SMB_USER SHARE_SMB_PASSWORD=$SMB_PASSWORD
export SHARE_SMBD_PID=$SMBD_PID SHARE_SMBNETFS_PID=$SMBNETFS_PID
export SHARE_SSHFS_A_LOG=$BED/sshfs-a.log SHARE_SSHFS_B_LOG=$BED/sshfs-b.log
log "smbd :$SMB_PORT, sshd :$SSH_PORT, server folder $SERVER_DIR"

"$@"
