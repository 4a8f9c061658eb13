// The file of a listening Unix-domain socket: made with the permissions
// asked for before anyone can connect, a stale one (left by a server that
// crashed) replaced only when nothing listens on it, and removed again by
// its owner while it is still the file that was made.
//
// Paths are never followed through a symbolic link: a link, or a file that
// is no socket, is refused, so that no one who can write the folder can make
// the server change or remove another file. A folder that others can write
// may still have its socket file removed or replaced by them: keep it in a
// folder of the server's own.
//
// Thread rule: one thread at a time.
#ifndef TARQUEN_NET_UNIX_SOCKET_FILE_H
#define TARQUEN_NET_UNIX_SOCKET_FILE_H

#include <sys/types.h>

#include "tarquen/basic_socket.h"

class CTqUnixSocketFile {
  public:
    // The most bytes of a path, as a socket address holds them.
    static constexpr int kMostPathBytes = 107;

    CTqUnixSocketFile() = default;
    ~CTqUnixSocketFile() { Remove(); }
    CTqUnixSocketFile(const CTqUnixSocketFile&) = delete;
    CTqUnixSocketFile& operator=(const CTqUnixSocketFile&) = delete;

    // Makes socket listen at path, whose file gets the permission bits mode
    // (of 0777) before the socket listens, with the given backlog. Returns
    // 0, or: EINVAL for an empty path or a mode beyond 0777; ENAMETOOLONG for
    // a path of more than kMostPathBytes; EEXIST when path is a file that is
    // no socket (or a symbolic link); EADDRINUSE when a server listens there;
    // or the errno value of the failed step. socket is left as it was then.
    // REQUIRES: nothing made yet.
    int Listen(CBasicSocket* socket, const char* path, int mode, int backlog);

    // Removes the file when it is still the one Listen made; then nothing is
    // made any more.
    void Remove();

  private:
    // Makes room at path: nothing there, or a stale socket removed.
    int Clear(const char* path);

    char m_path[kMostPathBytes + 1] = "";  // "" while nothing is made
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

#endif
