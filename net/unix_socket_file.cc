#include "net/unix_socket_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "net/socket_ops.h"
#include "net/socket_state.h"

namespace {

// Whether a server answers at a socket file: a connect that succeeds says
// so, and one refused says that the file is stale.
int ProbeListener(const TqSockAddress& address) {
    int fd = -1;
    int error = TqSockOpenStream(AF_UNIX, &fd);
    if (error != 0) return error;
    error = TqSockConnect(fd, address);
    TqSockClose(fd);
    return error;
}

// The permissions, on the file itself and never through a link. A C library
// that cannot do that without /proc leaves the plain call, for a path just
// checked to be no link.
int SetMode(const char* path, int mode) {
    if (fchmodat(AT_FDCWD, path, mode_t(mode), AT_SYMLINK_NOFOLLOW) == 0) return 0;
    if (errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
    struct stat file;
    if (lstat(path, &file) != 0) return errno;
    if (!S_ISSOCK(file.st_mode)) return EEXIST;
    return chmod(path, mode_t(mode)) == 0 ? 0 : errno;
}

}  // namespace

int CTqUnixSocketFile::Clear(const char* path) {
    struct stat file;
    if (lstat(path, &file) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISSOCK(file.st_mode)) return EEXIST;
    TqSockAddress address;
    TqSockUnixAddress(path, &address);
    int probe = ProbeListener(address);
    if (probe == 0) return EADDRINUSE;
    if (probe != ECONNREFUSED) return probe;
    return unlink(path) == 0 || errno == ENOENT ? 0 : errno;
}

int CTqUnixSocketFile::Listen(CBasicSocket* socket, const char* path, int mode, int backlog) {
    CTqSocketState* state = CTqSocketAccess::State(*socket);
    if (state == nullptr) return ENOMEM;
    if (mode < 0 || mode > 0777) return EINVAL;
    TqSockAddress address;
    int error = TqSockUnixAddress(path, &address);
    if (error == 0) error = Clear(path);
    if (error != 0) return error;
    int fd = -1;
    error = TqSockOpenStream(AF_UNIX, &fd);
    if (error != 0) return error;
    error = TqSockBind(fd, address);
    if (error != 0) {
        TqSockClose(fd);
        return error;
    }
    // No client can connect before listen, so none meets the permissions
    // that the process's umask gave the new file.
    struct stat made;
    error = SetMode(path, mode);
    if (error == 0 && lstat(path, &made) != 0) error = errno;
    if (error == 0) error = TqSockListen(fd, backlog);
    if (error != 0) {
        TqSockClose(fd);
        unlink(path);
        return error;
    }
    CTqSocketHandle* handle = CTqSocketHandle::Adopt(fd);
    if (handle == nullptr) {
        unlink(path);
        return ENOMEM;
    }
    state->Open(CTqSocketRef::Adopt(handle));
    std::snprintf(m_path, sizeof m_path, "%s", path);
    m_device = made.st_dev;
    m_inode = made.st_ino;
    return 0;
}

void CTqUnixSocketFile::Remove() {
    if (m_path[0] == '\0') return;
    struct stat file;
    if (lstat(m_path, &file) == 0 && file.st_dev == m_device && file.st_ino == m_inode) {
        unlink(m_path);
    }
    m_path[0] = '\0';
}
