// Whether the test program runs under a sanitizer that slows every thread
// and needs an unlimited address space, and what "at once" means then.
#ifndef TARQUEN_TESTS_SUPPORT_SANITIZED_H
#define TARQUEN_TESTS_SUPPORT_SANITIZED_H

#include <chrono>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// How soon a client that nobody holds up is answered, with room for a busy
// machine: what it guards against is being held for the length of a
// time-out, or for good.
constexpr std::chrono::milliseconds kPromptly{kSanitized ? 2000 : 500};

#endif
