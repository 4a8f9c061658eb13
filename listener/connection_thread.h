// The thread of one connection record.
#ifndef TARQUEN_LISTENER_CONNECTION_THREAD_H
#define TARQUEN_LISTENER_CONNECTION_THREAD_H

#include <cstddef>

// The stack of a connection thread. It decodes every message (recursively,
// up to the decoder's depth limit of 1024: 90 KiB optimised, 290 KiB under
// ASan) and runs the host's accept and shutdown callbacks, which may use
// 512 KiB. Idle connections touch only a few pages of it; the size bounds the
// address space that many connections take.
constexpr std::size_t kTqConnectionStackBytes = 1024 * 1024;

// The routine of every record's thread: waits in accept; once a client is
// accepted, starts the next acceptor, reads the hello, calls the accept
// callback, hands every further message to the worker pool, and calls the
// shutdown callback when the client goes (unless force-closed). Then it
// detaches the record and drops the thread's reference to it.
// record: a CTqConnectionRecord on its listener's list whose reference the
// thread takes over.
void* ConnectionThread(void* record);

#endif
