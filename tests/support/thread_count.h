// The threads of the test process, for tests that a load holds a bounded
// number of them.
#ifndef TARQUEN_TESTS_SUPPORT_THREAD_COUNT_H
#define TARQUEN_TESTS_SUPPORT_THREAD_COUNT_H

// The process's threads now, as /proc/self/status tells; -1 when unknown.
int ThreadsInProcess();

#endif
