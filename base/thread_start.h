// Starting the listener's threads: detached, never joined.
#ifndef TARQUEN_BASE_THREAD_START_H
#define TARQUEN_BASE_THREAD_START_H

#include <cstddef>

// Starts a detached thread running routine(argument). stackBytes 0 keeps the
// system's default stack size. Returns 0, or the errno value of the failure
// (the thread then does not exist and argument is untouched). Thread safe.
int TqStartDetachedThread(void* (*routine)(void*), void* argument, std::size_t stackBytes);

// A seam for tests: while error is not 0, TqStartDetachedThread starts no
// thread and returns error. 0 restores normal starts. Thread safe.
void TqFailThreadStarts(int error);

#endif
