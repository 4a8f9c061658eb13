// The stack of every thread the listener starts: connection threads and
// command workers alike, since a connection thread serves a command itself
// when no worker can be made.
//
// What runs there, at the deepest (1024 nested arrays, the decoder's limit):
// decoding and releasing a message, copying a command header and encoding a
// response (each recursing once per level), the automation face's VARIANT
// conversions of a command (recursing too), and the host's callback, which is
// promised 512 KiB. Measured by painting a thread's stack (docs/
// architecture.md, "Listener engine"); sanitizers make every frame larger.
// Idle threads touch only a few pages; the size bounds the address space that
// many threads take.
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
constexpr std::size_t kTqThreadStackBytes = 2 * 1024 * 1024;
#endif

#endif
