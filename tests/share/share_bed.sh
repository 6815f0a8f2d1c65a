#!/bin/bash
# A staff-room file server on this machine, reached by three "PCs":
#
#   share_bed.sh COMMAND [ARGS...]
#
# As root: a private Samba server (smbd) sharing one server-side folder,
# mounted with smbnetfs; and a private sshd on the same machine, through
# which the same folder is mounted twice with sshfs (PC A and PC B). Then
# runs COMMAND with these variables set, and tears everything down again,
# also when setting up or COMMAND fails:
#
#   SHARE_SERVER_DIR   the shared folder as the server sees it
#   SHARE_SMBNETFS_DIR the same folder through smbnetfs
#   SHARE_SSHFS_A_DIR  the same folder through the first sshfs mount
#   SHARE_SSHFS_B_DIR  the same folder through the second sshfs mount
#   SHARE_BED_DIR      the bed's private temporary folder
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
for tool in smbd smbnetfs sshfs ssh ssh-keygen /usr/sbin/sshd fusermount3 python3 setsid; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/lib.sh installs it)"
done

BED=$(mktemp -d /tmp/kelvoro-share.XXXXXX) || fail "no temporary folder"
chmod 755 "$BED"
MOUNTS=()
DAEMONS=()   # "pid name", ended in reverse order
MADE_PRIVSEP_DIR=

# Ends what this bed started, by PID, and unmounts what it mounted.
teardown() {
  local status=$? mount entry pid name waited
  trap - EXIT INT TERM HUP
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
  # A file without write bits is a DOS read-only file to the clients.
  map readonly = yes
  store dos attributes = no
EOF
start_daemon smbd smbd --foreground --no-process-group --debug-stdout -d 1 \
  -s "$SAMBA/smb.conf" >"$SAMBA/log/smbd.out" 2>&1
SMBD_PID=$LAST_PID
wait_for "smbd on port $SMB_PORT" 20 port_listens "$SMB_PORT"
alive_or_fail "$SMBD_PID" smbd "$SAMBA/log/smbd.out"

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
SMBNETFS_DIR=$SMB_MOUNT/127.0.0.1:$SMB_PORT/notices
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
echo "[127.0.0.1]:$SSH_PORT $(cut -d' ' -f1,2 "$SSH/host_key.pub")" >"$SSH/known_hosts"
cat >"$SSH/ssh_config" <<EOF
Host *
  HostName 127.0.0.1
  Port $SSH_PORT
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

# Every client sees what the server holds.
probe=.share-bed-probe
echo probe >"$SERVER_DIR/$probe"
for dir in "$SMBNETFS_DIR" "$BED/pc-sshfs-a" "$BED/pc-sshfs-b"; do
  [ "$(cat "$dir/$probe" 2>/dev/null)" = probe ] || fail "$dir does not show the server's files"
done
rm -f "$SERVER_DIR/$probe"

export SHARE_BED_DIR=$BED
export SHARE_SERVER_DIR=$SERVER_DIR
export SHARE_SMBNETFS_DIR=$SMBNETFS_DIR
export SHARE_SSHFS_A_DIR=$BED/pc-sshfs-a
export SHARE_SSHFS_B_DIR=$BED/pc-sshfs-b
log "smbd :$SMB_PORT, sshd :$SSH_PORT, server folder $SERVER_DIR"

"$@"
