// The file of a listening Unix-domain socket: its permissions, what is
// found at its path before it, and its removal.
#include "net/unix_socket_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "net/socket_internal.h"
#include "support/temp_folder.h"

namespace {

int ModeOf(const std::string& path) {
    struct stat file;
    return lstat(path.c_str(), &file) == 0 ? int(file.st_mode & 0777) : -1;
}

bool IsSocket(const std::string& path) {
    struct stat file;
    return lstat(path.c_str(), &file) == 0 && S_ISSOCK(file.st_mode);
}

bool Connects(const std::string& path) {
    CBasicSocket client;
    return client.ConnectToUnixSocket(path.c_str()) == 0;
}

// A socket file that no one listens on, as a server that crashed leaves it.
void LeaveStaleSocket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

TEST(UnixSocketFile, IsMadeWithTheModeAskedForAndRemovedByItsOwner) {
    CTempFolder folder;
    for (int mode : {0600, 0660, 0666}) {
        SCOPED_TRACE(mode);
        const std::string path = folder.File("server");
        {
            CBasicSocket listening;
            CTqUnixSocketFile file;
            ASSERT_EQ(file.Listen(&listening, path.c_str(), mode, 5), 0);
            EXPECT_EQ(ModeOf(path), mode);
            EXPECT_TRUE(Connects(path));
            EXPECT_EQ(listening.GetLocalPort(), 0);
        }
        EXPECT_FALSE(IsSocket(path)) << "left behind";
    }
}

TEST(UnixSocketFile, ReplacesOnlyAStaleSocketAndNeverAnotherFile) {
    CTempFolder folder;
    const std::string stale = folder.File("stale");
    LeaveStaleSocket(stale);
    const std::string plain = folder.File("plain");
    ASSERT_TRUE(WriteFile(plain, "keep me"));
    const std::string link = folder.File("link");
    ASSERT_EQ(symlink(plain.c_str(), link.c_str()), 0);
    const std::string live = folder.File("live");
    CBasicSocket liveServer;
    CTqUnixSocketFile liveFile;
    ASSERT_EQ(liveFile.Listen(&liveServer, live.c_str(), 0600, 5), 0);
    const struct {
        std::string path;
        int mode;
        int error;
    } cases[] = {
        {stale, 0600, 0},
        {plain, 0600, EEXIST},
        {link, 0600, EEXIST},
        {live, 0600, EADDRINUSE},
        {folder.File(std::string(108, 'x')).substr(0, 108), 0600, ENAMETOOLONG},
        {"", 0600, EINVAL},
        {folder.File("mode"), 01000, EINVAL},
        {folder.File("no/such/folder"), 0600, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CBasicSocket listening;
        CTqUnixSocketFile file;
        EXPECT_EQ(file.Listen(&listening, c.path.c_str(), c.mode, 5), c.error);
        EXPECT_EQ(TqSocketIsOpen(&listening), c.error == 0);
    }
    std::string kept;
    std::getline(std::ifstream(plain), kept);
    EXPECT_EQ(kept, "keep me");
    EXPECT_TRUE(Connects(live)) << "the live server lost its socket";
}

// A file that took the socket's place meanwhile is not the listener's to
// remove.
TEST(UnixSocketFile, LeavesAFileThatTookItsPlace) {
    CTempFolder folder;
    const std::string path = folder.File("server");
    {
        CBasicSocket listening;
        CTqUnixSocketFile file;
        ASSERT_EQ(file.Listen(&listening, path.c_str(), 0600, 5), 0);
        ASSERT_EQ(unlink(path.c_str()), 0);
        ASSERT_TRUE(WriteFile(path, "another's"));
    }
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
}

}  // namespace
