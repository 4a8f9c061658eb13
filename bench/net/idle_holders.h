// The client processes of tqidle: each opens a share of the connections, one
// after another, and holds them idle until released. Several processes let
// the probe hold more connections than one process's open-file limit allows.
#ifndef TARQUEN_BENCH_NET_IDLE_HOLDERS_H
#define TARQUEN_BENCH_NET_IDLE_HOLDERS_H

#include <string>
#include <vector>

// Why a holder set fewer connections up than it was given.
enum class HolderStop {
    kNone,           // it set them all up
    kConnectFailed,  // the next connect failed
    kClosed,         // the server closed the next connection before its answer
    kUnanswered,     // no answer came for the next connection within the time
};

// How far one holder came.
struct HolderReport {
    int opened = 0;  // connections that were set up and are held
    HolderStop stop = HolderStop::kNone;
    int connectError = 0;  // errno value of the failed connect
};

// Where a holder connects, and how long it waits.
struct HoldTarget {
    std::string host;
    int port = 0;
    int answerMs = 0;             // for each connection's answer, after its hello
    unsigned timeoutSeconds = 0;  // for the whole set-up of a holder's share
};

// Owned by one thread; the process must have no other threads, since it forks.
class CIdleHolders {
  public:
    CIdleHolders() = default;
    CIdleHolders(const CIdleHolders&) = delete;
    CIdleHolders& operator=(const CIdleHolders&) = delete;
    // Releases every holder and waits for each to end.
    ~CIdleHolders();

    // Starts a holder process for connections first..first+count-1 to the
    // target (each says hello and has one request answered, so that the
    // server has set it up completely) and waits until it has set them up or
    // stopped at the first that failed. A holder ends by itself when its
    // set-up takes longer than the target's timeoutSeconds, and when this
    // process ends. Returns true with *report filled; false with a reason in
    // *error when no holder could be started or it ended without a report.
    bool Hold(const HoldTarget& target, int first, int count, HolderReport* report,
              std::string* error);

    // Lets every holder close its connections and end, and waits for them.
    void ReleaseAll();

  private:
    // Every holder waits for the end of this pipe: it reads until the writing
    // end, which only this process keeps, closes.
    bool OpenReleasePipe(std::string* error);

    int m_releaseRead = -1;
    int m_releaseWrite = -1;
    std::vector<int> m_holders;  // process ids
};

#endif
