// Bounded waiting for tests that involve other threads.
#ifndef TARQUEN_TESTS_SUPPORT_WAIT_H
#define TARQUEN_TESTS_SUPPORT_WAIT_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

using namespace std::chrono_literals;

// How long a test waits for something that should happen at once.
constexpr std::chrono::milliseconds kPatience = 5s;

// Polls condition until it holds (true) or limit has passed (false).
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kPatience);

// Closed until opened; stays open.
class Gate {
  public:
    void Open();
    bool IsOpen();
    // True once open; false when limit passed first.
    bool Wait(std::chrono::milliseconds limit = kPatience);

  private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

#endif
