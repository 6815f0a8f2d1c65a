#pragma once
// What the client that reaches a folder can do, told by the type of its file
// system: the one place where the clients' differences are named. Internal
// to notices/.

#include <string>

namespace notices::io {

// Each field says what the save and the lock rely on or work around. An
// unknown type is taken for a local disk whose abilities are asked for.
struct ClientAbilities {
    // Another machine's folder (a FUSE mount, the kernel's SMB or NFS
    // client, a Windows share): no folder
    // sync, the lock's name written and the lock released on threads of
    // their own, and the lock read back before a rename.
    bool onNetwork = false;
    // A FUSE client: a direct read asks the server, past any size the kernel holds.
    bool directReads = false;
    // renameat2's RENAME_NOREPLACE may work and is tried (sshfs and smbnetfs lack it).
    bool noReplaceRename = true;
    // Hard links may work and are tried (smbnetfs, FAT and exFAT have none).
    bool hardLinks = true;
    // Its rename may remove a target it meets (Samba's client library, in
    // GVfs and smbnetfs): a save commits its text before the put.
    bool renameMayReplace = false;
    // A concurrent write of this client keeps a cached size stale (sshfs):
    // the check reads the notice after the save's own writes, with O_DIRECT.
    bool cachedSizes = false;
};

// The abilities of the client of a file system type as FileSystemType
// names it: "ext4", "fuse.sshfs", "fuse.smbnetfs", or on Windows "ntfs",
// "remote.<type>" for a share.
ClientAbilities AbilitiesOf(const std::string &fileSystemType);

} // namespace notices::io
