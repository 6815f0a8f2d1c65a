"""A staff-room file server on this machine, reached by five client views.

    with ShareBed() as bed:
        bed.server             the shared folder as the server sees it
        bed.mounts[NAME]       the same folder through "smbnetfs", "GVfs A",
                               "GVfs B", "sshfs A" and "sshfs B"
        ...

As root: a private Samba server (smbd) sharing one server-side folder,
mounted with smbnetfs and by two GVfs "PCs" (what GNOME's Files uses: each
its own D-Bus session, gvfsd and gvfsd-fuse); and a private sshd on the same
machine, through which the same folder is mounted twice with sshfs. All
traffic stays on 127.0.0.1 (Samba also binds ::1, both loopback). Leaving the
block unmounts what the bed mounted and ends, by PID and process group, what
it started, also when setting up fails.

KELVORO_SHARE_DELAY_MS=N puts a relay (tests/share/share_relay.py) in front of
smbd and sshd that delays each direction by N ms: every client then reaches
the server over a slow link. KELVORO_SHARE_SSHFS_OPTIONS adds sshfs options
(such as -o sshfs_debug). KELVORO_SHARE_KEEP=1 keeps the bed's folder.

Skip is raised without root or /dev/fuse; Failure when setting up fails.
"""

import os
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

SKIP = 77
GVFSD = "/usr/libexec/gvfsd"
GVFSD_FUSE = "/usr/libexec/gvfsd-fuse"
TOOLS = ("smbd", "smbpasswd", "smbclient", "smbnetfs", "sshfs", "ssh", "ssh-keygen", "/usr/sbin/sshd",
         "fusermount3", "dbus-daemon", "dbus-send", "gio", GVFSD, GVFSD_FUSE, "/usr/libexec/gvfsd-smb")
RELAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "share", "share_relay.py")


class Skip(Exception):
    pass


class Failure(Exception):
    pass


def log(text):
    print(f"share_bed: {text}", file=sys.stderr, flush=True)


def wait_for(what, seconds, ready):
    """Polls ready() until it is true; Failure after seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            if ready():
                return
        except OSError:
            pass
        time.sleep(0.1)
    raise Failure(f"timed out after {seconds} s waiting for {what}")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listens(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def tail(path, lines=20):
    try:
        with open(path, errors="replace") as file:
            return "".join(file.readlines()[-lines:])
    except OSError:
        return ""


class Daemon:
    """A daemon of the bed: started in a session (and process group) of its own, so that
    children that outlive it (smbd's and sshd's connections, smbnetfs's workers, sshfs's ssh)
    end with the group. smbd signals its whole group when it ends."""

    def __init__(self, name, args, log_path, env=None, mount=None):
        self.name, self.args, self.log_path, self.env, self.mount = name, args, log_path, env, mount
        with open(log_path, "ab") as output:
            self.process = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=output,
                                            stderr=output, start_new_session=True)
        self.pid = self.process.pid

    def alive(self):
        return self.process.poll() is None

    def check_alive(self):
        if not self.alive():
            raise Failure(f"{self.name} ended at start-up; its log: {tail(self.log_path)}")

    def end(self, signum=signal.SIGTERM):
        """Ends the daemon with signum (SIGKILL after 5 s), then the rest of its process group."""
        if self.alive():
            self.process.send_signal(signum)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                log(f"{self.name} ({self.pid}) did not end on signal {signum}; killing it")
                self.process.kill()
                self.process.wait()
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                os.killpg(self.pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.1)
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


class GvfsPc:
    """A GVfs "PC": its own D-Bus session, gvfsd without its own FUSE mount, gvfsd-fuse on
    <runtime dir>/gvfs, and the share mounted with gio."""

    def __init__(self, runtime):
        self.runtime = runtime
        # No volume monitors: a PC here has no disks of its own to show.
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=os.path.join(runtime, "home"),
                        DBUS_SESSION_BUS_ADDRESS=f"unix:path={runtime}/bus", GIO_USE_VOLUME_MONITOR="unix",
                        GVFS_REMOTE_VOLUME_MONITOR_IGNORE="1")
        self.gvfsd = None
        self.folder = None


class ShareBed:
    def __init__(self):
        self.delay_ms = os.environ.get("KELVORO_SHARE_DELAY_MS", "")
        self.smb_user = "root"
        self.smb_password = "kelvoro-share"
        self.daemons = []       # ended in reverse order
        self.fuse_mounts = []   # unmounted after the gio mounts
        self.gio_mounts = []    # GVfs PCs whose share gio unmounts first
        self.relays = {}        # "smb" / "ssh": the relay in front of smbd / sshd
        self.gvfs = {}          # "A" / "B": GvfsPc
        self.sshfs = {}         # "A" / "B": the sshfs Daemon
        self.mounts = {}
        self.made_privsep_dir = None
        self.folder = None

    # Setting up.
    def __enter__(self):
        if not os.path.exists("/dev/fuse") or not stat.S_ISCHR(os.stat("/dev/fuse").st_mode):
            raise Skip("/dev/fuse is missing, so no FUSE mount (smbnetfs, sshfs) can be made here")
        if os.geteuid() != 0:
            raise Skip("the share bed runs smbd and sshd with private configurations and needs root")
        for tool in TOOLS:
            if not shutil.which(tool):
                raise Failure(f"{tool} is missing (scripts/lib.sh installs it)")
        self.folder = tempfile.mkdtemp(prefix="kelvoro-share.", dir="/tmp")
        os.chmod(self.folder, 0o755)
        try:
            self.server = self.path("server", "notices")
            os.makedirs(self.server)
            self.start_samba()
            self.start_smbnetfs()
            self.start_sshfs()
            self.start_gvfs()
            self.check_clients()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        log(f"smbd :{self.smb_port}, sshd :{self.ssh_port}, server folder {self.server}")
        return self

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def start(self, name, args, log_name, env=None, mount=None):
        daemon = Daemon(name, args, self.path(log_name), env, mount)
        self.daemons.append(daemon)
        return daemon

    def write(self, relative, text, mode=None):
        with open(self.path(relative), "w") as file:
            file.write(text)
        if mode is not None:
            os.chmod(self.path(relative), mode)

    def relay_to(self, port, name):
        """The port clients use to reach port: through a slow link when KELVORO_SHARE_DELAY_MS is set."""
        if not self.delay_ms:
            return port
        client_port = free_port()
        self.relays[name] = self.start(f"relay {name}", [sys.executable, RELAY, str(client_port), str(port),
                                                         self.delay_ms], f"relay-{name}.log")
        wait_for(f"the relay to {name}", 20, lambda: listens(client_port))
        return client_port

    def start_samba(self):
        samba = self.path("samba")
        for part in ("lock", "state", "cache", "private", "pid", "log", "ncalrpc", "binddns", "usershare"):
            os.makedirs(os.path.join(samba, part))
        self.smb_port = free_port()
        self.write("samba/smb.conf", f"""[global]
  server role = standalone server
  interfaces = lo
  bind interfaces only = yes
  disable netbios = yes
  smb ports = {self.smb_port}
  rpc start on demand helpers = no
  lock directory = {samba}/lock
  state directory = {samba}/state
  cache directory = {samba}/cache
  private dir = {samba}/private
  pid directory = {samba}/pid
  ncalrpc dir = {samba}/ncalrpc
  binddns dir = {samba}/binddns
  usershare path = {samba}/usershare
  log file = {samba}/log/log.%m
  max log size = 0
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
  map to guest = Bad User
  guest account = root
[notices]
  path = {self.server}
  read only = no
  guest ok = yes
  force user = root
  # As schools run it (Samba's defaults): DOS attributes such as read-only
  # live in an extended attribute, apart from the POSIX mode.
  store dos attributes = yes
  map readonly = no
""")
        added = subprocess.run(["smbpasswd", "-c", f"{samba}/smb.conf", "-s", "-a", self.smb_user],
                               input=f"{self.smb_password}\n{self.smb_password}\n".encode(),
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if added.returncode != 0:
            raise Failure(f"smbpasswd could not add {self.smb_user}: {added.stderr.decode(errors='replace')}")
        self.smbd = self.start("smbd", ["smbd", "--foreground", "--no-process-group", "--debug-stdout", "-d", "1",
                                        "-s", f"{samba}/smb.conf"], "samba/log/smbd.out")
        wait_for(f"smbd on port {self.smb_port}", 20, lambda: listens(self.smb_port))
        self.smbd.check_alive()
        self.smb_client_port = self.relay_to(self.smb_port, "smb")
        self.gvfs_uri = f"smb://127.0.0.1:{self.smb_client_port}/notices"

    def start_smbnetfs(self):
        # smbnetfs reads ~/.smb: libsmbclient's smb.conf and its own configuration.
        home = self.path("smbnetfs-home")
        smb = os.path.join(home, ".smb")
        os.makedirs(smb)
        self.write("smbnetfs-home/.smb/smb.conf", f"""[global]
  disable netbios = yes
  client min protocol = SMB2
  lock directory = {smb}/lock
  state directory = {smb}/state
  cache directory = {smb}/cache
  private dir = {smb}/private
  ncalrpc dir = {smb}/ncalrpc
""", 0o600)
        self.write("smbnetfs-home/.smb/smbnetfs.conf", 'smb_query_browsers "false"\nuse_libsecret "false"\n'
                   'auth "guest" ""\n', 0o600)
        mount = self.path("pc-smbnetfs")
        os.makedirs(mount)
        self.fuse_mounts.append(mount)
        self.smbnetfs = self.start("smbnetfs", ["smbnetfs", mount, "-f", "-o", f"log_file={self.path('smbnetfs.log')}"],
                                   "smbnetfs.out", env=dict(os.environ, HOME=home), mount=mount)
        # A path element "host:port" makes libsmbclient reach the server on that port.
        self.mounts["smbnetfs"] = os.path.join(mount, f"127.0.0.1:{self.smb_client_port}", "notices")
        wait_for("the share through smbnetfs", 30, lambda: os.path.isdir(self.mounts["smbnetfs"]))
        self.smbnetfs.check_alive()

    def start_sshfs(self):
        ssh = self.path("ssh")
        os.makedirs(ssh, mode=0o700)
        for key, comment in (("host_key", "kelvoro-share-host"), ("client_key", "kelvoro-share-client")):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", comment, "-f", f"{ssh}/{key}"],
                           check=True)
        shutil.copy(f"{ssh}/client_key.pub", f"{ssh}/authorized_keys")
        self.ssh_port = free_port()
        self.write("ssh/sshd_config", f"""ListenAddress 127.0.0.1:{self.ssh_port}
HostKey {ssh}/host_key
PidFile none
AuthorizedKeysFile {ssh}/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
LogLevel ERROR
""")
        client_port = self.relay_to(self.ssh_port, "ssh")
        with open(f"{ssh}/host_key.pub") as key:
            host_key = " ".join(key.read().split()[:2])
        self.write("ssh/known_hosts", f"[127.0.0.1]:{client_port} {host_key}\n")
        self.write("ssh/ssh_config", f"""Host *
  HostName 127.0.0.1
  Port {client_port}
  User root
  IdentityFile {ssh}/client_key
  IdentitiesOnly yes
  UserKnownHostsFile {ssh}/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
""")
        # sshd's privilege separation directory; Debian makes it at boot, a container may not have it.
        if not os.path.isdir("/run/sshd"):
            os.mkdir("/run/sshd", 0o755)
            self.made_privsep_dir = "/run/sshd"
        checked = subprocess.run(["/usr/sbin/sshd", "-t", "-f", f"{ssh}/sshd_config"], stderr=subprocess.PIPE)
        if checked.returncode != 0:
            raise Failure(f"sshd rejects its configuration: {checked.stderr.decode(errors='replace')}")
        self.sshd = self.start("sshd", ["/usr/sbin/sshd", "-D", "-e", "-f", f"{ssh}/sshd_config"], "ssh/sshd.log")
        wait_for(f"sshd on port {self.ssh_port}", 20, lambda: listens(self.ssh_port))
        self.sshd.check_alive()
        options = shlex.split(os.environ.get("KELVORO_SHARE_SSHFS_OPTIONS", ""))
        for pc in ("A", "B"):
            mount = self.path(f"pc-sshfs-{pc.lower()}")
            os.makedirs(mount)
            self.fuse_mounts.append(mount)
            daemon = self.start(f"sshfs {pc}", ["sshfs", "-f", "-F", f"{ssh}/ssh_config", *options,
                                                f"share-server:{self.server}", mount],
                                f"sshfs-{pc.lower()}.log", mount=mount)
            wait_for(f"the sshfs mount {pc}", 30, lambda: os.path.ismount(mount))
            daemon.check_alive()
            self.sshfs[pc] = daemon
            self.mounts[f"sshfs {pc}"] = mount

    def start_gvfs(self):
        for pc in ("A", "B"):
            gvfs = GvfsPc(self.path(f"gvfs-{pc.lower()}"))
            run = gvfs.runtime
            os.makedirs(os.path.join(run, "home"))
            os.makedirs(os.path.join(run, "gvfs"))
            os.chmod(run, 0o700)
            self.start(f"dbus {pc}", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                      f"--address=unix:path={run}/bus"], f"gvfs-{pc.lower()}/dbus.log", gvfs.env)
            wait_for(f"the D-Bus session of GVfs PC {pc}", 20, lambda: os.path.exists(f"{run}/bus"))
            gvfs.gvfsd = self.start(f"gvfsd {pc}", [GVFSD, "--no-fuse"], f"gvfs-{pc.lower()}/gvfsd.log", gvfs.env)
            wait_for(f"gvfsd of PC {pc} on its bus", 20, lambda: self.has_bus_name(gvfs, "org.gtk.vfs.Daemon"))
            fuse = os.path.join(run, "gvfs")
            self.start(f"gvfsd-fuse {pc}", [GVFSD_FUSE, fuse, "-f"], f"gvfs-{pc.lower()}/gvfsd-fuse.log", gvfs.env)
            self.fuse_mounts.append(fuse)
            wait_for(f"gvfsd-fuse of PC {pc}", 20, lambda: os.path.ismount(fuse))
            if not self.gio_mount(gvfs):
                raise Failure(f"gio mount on GVfs PC {pc}: {tail(os.path.join(run, 'gio.log'), 5)}")
            self.gio_mounts.append(gvfs)
            # GVfs names the folder after the location's keys, e.g. smb-share:port=P,server=127.0.0.1,share=notices.
            wait_for(f"the share through GVfs PC {pc}", 30, lambda: self.gvfs_folder(fuse))
            gvfs.folder = self.gvfs_folder(fuse)
            gvfs.gvfsd.check_alive()
            self.gvfs[pc] = gvfs
            self.mounts[f"GVfs {pc}"] = gvfs.folder

    @staticmethod
    def has_bus_name(gvfs, name):
        answer = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
                                env=gvfs.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        return b"boolean true" in answer.stdout

    @staticmethod
    def gvfs_folder(fuse):
        found = sorted(name for name in os.listdir(fuse) if name.startswith("smb-share:")
                       and name.endswith("share=notices"))
        return os.path.join(fuse, found[0]) if found else None

    def gio_mount(self, gvfs):
        """Mounts the share on a GVfs PC with gio, answering its password prompt (user, domain,
        password) on stdin. True when gio says it mounted."""
        credentials = f"{self.smb_user}\nWORKGROUP\n{self.smb_password}\n".encode()
        with open(os.path.join(gvfs.runtime, "gio.log"), "ab") as output:
            try:
                return subprocess.run(["gio", "mount", self.gvfs_uri], input=credentials, env=gvfs.env,
                                      stdout=output, stderr=output, timeout=30).returncode == 0
            except subprocess.TimeoutExpired:
                return False

    def start_again(self, daemon, away=0.0):
        """Starts one of the bed's daemons again with the same command, after the caller ended it
        as a fault would: its mount is let go, and after away seconds the new one starts (a client
        redone after a crash, smbd restarted). The bed ends it at the end, and its attribute (smbd,
        smbnetfs, sshfs[PC]) names it from then on."""
        if daemon.mount:
            subprocess.run(["fusermount3", "-u", "-z", daemon.mount], stderr=subprocess.DEVNULL)
        time.sleep(away)
        again = self.start(daemon.name, daemon.args, daemon.log_path, daemon.env, daemon.mount)
        if self.smbd is daemon:
            self.smbd = again
        if self.smbnetfs is daemon:
            self.smbnetfs = again
        for pc, sshfs in self.sshfs.items():
            if sshfs is daemon:
                self.sshfs[pc] = again
        return again

    def check_clients(self):
        """Every client sees what the server holds."""
        probe = ".share-bed-probe"
        with open(os.path.join(self.server, probe), "w") as file:
            file.write("probe")
        for folder in self.mounts.values():
            try:
                with open(os.path.join(folder, probe)) as file:
                    seen = file.read()
            except OSError:
                seen = None
            if seen != "probe":
                raise Failure(f"{folder} does not show the server's files")
        os.unlink(os.path.join(self.server, probe))

    # Tearing down: by PID and process group, never by name.
    def __exit__(self, *exc):
        for gvfs in self.gio_mounts:
            try:
                subprocess.run(["gio", "mount", "-u", self.gvfs_uri], env=gvfs.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=20)
            except subprocess.TimeoutExpired:
                pass
        self.gio_mounts = []
        for mount in self.fuse_mounts:
            if os.path.ismount(mount):
                for lazy in ([], ["-z"]):
                    if subprocess.run(["fusermount3", "-u", *lazy, mount], stderr=subprocess.DEVNULL).returncode == 0:
                        break
                else:
                    log(f"could not unmount {mount}")
        for daemon in reversed(self.daemons):
            daemon.end()
        self.daemons = []
        if self.made_privsep_dir:
            try:
                os.rmdir(self.made_privsep_dir)
            except OSError:
                pass
        if os.environ.get("KELVORO_SHARE_KEEP") == "1":
            log(f"kept {self.folder}")
        else:
            shutil.rmtree(self.folder, ignore_errors=True)
        return False


def run(body):
    """Runs body(bed) in a bed of its own and returns its exit code: 77 when the bed cannot be made
    here, 1 when setting it up fails. ctest's SIGTERM tears the bed down first."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(129))
    try:
        with ShareBed() as bed:
            return body(bed)
    except Skip as skip:
        print(f"SKIP: {skip}")
        return SKIP
    except Failure as failure:
        log(f"FAIL: {failure}")
        return 1
