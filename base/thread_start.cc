/*
 * Starts threads already detached through pthread attributes, unless a forced error code is set,
 * which is returned before anything is created.
 */
#include "base/thread_start.h"

#include <pthread.h>

#include <atomic>

namespace {

std::atomic<int> g_forcedStartError{0};

}  // namespace

int TqStartDetachedThread(void* (*routine)(void*), void* argument, std::size_t stackBytes) {
    int forced = g_forcedStartError.load(std::memory_order_relaxed);
    if (forced != 0) return forced;
    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error != 0) return error;
    error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // A size the system rejects, such as one below its minimum, becomes the returned error and
    // skips pthread_create.
    if (error == 0 && stackBytes != 0) error = pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    if (error == 0) error = pthread_create(&thread, &attributes, routine, argument);
    // Runs on success too: a created thread no longer needs the attributes.
    pthread_attr_destroy(&attributes);
    return error;
}

void TqFailThreadStarts(int error) {
    g_forcedStartError.store(error, std::memory_order_relaxed);
}
