/*
 * Starts a pthread that is never joined, and returns 0 or the error code of the first step that
 * failed.
 */
#include "listener/thread_start.h"

#include <pthread.h>

int TqStartDetachedThread(void* (*routine)(void*), void* argument, std::size_t stackBytes) {
    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error != 0) return error;
    error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // A stackBytes of 0 keeps the default size; an error here skips pthread_create.
    if (error == 0 && stackBytes != 0) error = pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    if (error == 0) error = pthread_create(&thread, &attributes, routine, argument);
    pthread_attr_destroy(&attributes);
    return error;
}
