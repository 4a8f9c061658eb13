#include "net/tls_socket_bio.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace {

int FdOf(BIO* bio) {
    return int(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

bool WouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

int Write(BIO* bio, const char* bytes, int length) {
    BIO_clear_retry_flags(bio);
    int sent = int(send(FdOf(bio), bytes, std::size_t(length), MSG_NOSIGNAL));
    if (sent < 0 && WouldBlock()) BIO_set_retry_write(bio);
    return sent;
}

int Read(BIO* bio, char* bytes, int length) {
    BIO_clear_retry_flags(bio);
    int received = int(recv(FdOf(bio), bytes, std::size_t(length), 0));
    if (received < 0 && WouldBlock()) BIO_set_retry_read(bio);
    return received;
}

long Control(BIO*, int command, long, void*) {
    // Writes go out at once: nothing waits in the BIO to be flushed.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int Create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* MakeMethod() {
    BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tarquen socket");
    if (method == nullptr) return nullptr;
    BIO_meth_set_write(method, Write);
    BIO_meth_set_read(method, Read);
    BIO_meth_set_ctrl(method, Control);
    BIO_meth_set_create(method, Create);
    return method;
}

}  // namespace

BIO* TqNewSocketBio(int fd) {
    // Made once, for the life of the process.
    static BIO_METHOD* const method = MakeMethod();
    BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
    if (bio != nullptr) BIO_set_data(bio, reinterpret_cast<void*>(std::intptr_t(fd)));
    return bio;
}
