// The thread of one connection record.
#ifndef TARQUEN_LISTENER_CONNECTION_THREAD_H
#define TARQUEN_LISTENER_CONNECTION_THREAD_H

// The routine of every record's thread: waits in accept (retrying failures
// that may pass); once a client is accepted, starts the next acceptor (or
// sheds the client when it cannot, and accepts again), reads the hello,
// calls the accept callback, hands every further message to the worker pool
// (pausing while the connection has its most commands in service), and calls
// the shutdown callback when the client goes or a time-out or limit ends the
// connection (unless force-closed). Then it detaches the record and drops the
// thread's reference to it. record: a CTqConnectionRecord on its listener's
// list whose reference the thread takes over.
void* ConnectionThread(void* record);

#endif
