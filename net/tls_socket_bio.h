// The TLS library's way to the socket. Its own socket BIO writes with
// write(2), which raises SIGPIPE in the host's process when the peer has
// gone; this one sends with MSG_NOSIGNAL, as every send of the module does,
// and otherwise moves bytes as that one does (non-blocking: a call that
// would block asks to be retried).
#ifndef TARQUEN_NET_TLS_SOCKET_BIO_H
#define TARQUEN_NET_TLS_SOCKET_BIO_H

#include <openssl/bio.h>

// A BIO over fd with one reference, or null when memory is out. The
// descriptor stays the caller's: releasing the BIO does not close it.
// Thread safe.
BIO* TqNewSocketBio(int fd);

#endif
