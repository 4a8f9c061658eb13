// The stack of every thread the listener starts: connection threads and
// command workers alike, since a connection thread serves a command itself
// when no worker can be made.
//
// What runs there at the deepest (arrays nested to the decoder's limit of
// 1024), as bench/stack/stack_use.cc measures it in the optimised build:
// decoding and releasing a message 135 KiB, copying a command header 55 KiB,
// encoding a response 167 KiB; then the host's callback, which is promised
// 512 KiB, and within the automation face's callback its VARIANT conversions
// (about 250 KB). That is about 1,000 KiB; 1.5 MiB leaves room for what the
// measurements miss. The event engine's loops get the same stack, as they
// decode and, with inline commands, run the callbacks. Sanitizers make every frame larger (thread
// sanitizer: about 800 KiB before the work begins; address sanitizer at -O0:
// the conversions alone about 3 MB), so their builds get 8 MiB. Idle threads
// touch only a few pages; the size bounds the address space that many
// threads take.
#ifndef TARQUEN_LISTENER_THREAD_STACK_H
#define TARQUEN_LISTENER_THREAD_STACK_H

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TQ_SANITIZED_STACKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TQ_SANITIZED_STACKS 1
#endif
#endif

#ifdef TQ_SANITIZED_STACKS
constexpr std::size_t kTqThreadStackBytes = 8 * 1024 * 1024;
#else
constexpr std::size_t kTqThreadStackBytes = 1536 * 1024;
#endif

#endif
