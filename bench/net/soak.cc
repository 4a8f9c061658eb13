// tqsoak: a long run against tqserve with clients that misbehave at random.
//
//   tqsoak --serve build/release/tools/tqserve [--clients 256] [--seconds 600]
//          [--serve-option=--engine --serve-option=events ...]
//
// Starts tqserve (its echo host) on a port the system chooses, then runs
// --clients threads until --seconds have passed. Each thread runs session
// after session on a connection of its own: a hello, then a random number of
// requests, several in flight, each with a tag number of its own and random
// binary data. A session is, at random, an ordinary one; a slow reader (a
// small receive buffer and a pause before every read); one that closes
// while answers are on their way; or a non-reader, which sends requests for
// large answers, reads none of them and holds its connection for seconds
// (now and then past the server's send time-out, which closes it). Every answer is checked against
// its request: the reply tag, the command code, the data byte for byte, and the header the listener
// filled in (peer address, reply number, client name and number). An answer that never comes in a
// session that waited for all is lost; one that comes twice is duplicated; one whose tag is unknown
// or whose content differs is mixed up. Every --sample seconds the server's resident memory and
// thread count are printed. Exits 0 when nothing was lost, duplicated or mixed up and the server
// stayed up, else 1.
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tarquen/basic_socket.h"
#include "tarquen/tq_data.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Totals {
    std::atomic<long long> sessions{0};
    std::atomic<long long> requests{0};
    std::atomic<long long> answers{0};
    std::atomic<long long> lost{0};
    std::atomic<long long> duplicated{0};
    std::atomic<long long> mixedUp{0};
    std::atomic<long long> connectFailures{0};
    std::atomic<long long> nonReaders{0};
};

enum class Kind { kOrdinary, kSlowReader, kLeavesEarly, kNonReader };

struct CServerProcess {
    pid_t pid = -1;
    int port = 0;
};

// Starts tqserve --port 0 with options and reads the port from its first line.
CServerProcess StartServer(const std::string& path, const std::vector<std::string>& options) {
    CServerProcess server;
    int out[2];
    if (pipe(out) != 0) return server;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {path, "--port", "0"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&server.pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        server.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    std::size_t space = line.rfind(' ');
    if (space != std::string::npos) server.port = std::atoi(line.c_str() + space + 1);
    return server;
}

// VmRSS in KiB and Threads, from /proc/PID/status; -1 when the process is gone.
std::pair<long long, long long> Sample(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    long long rss = -1, threads = -1;
    std::string field;
    while (status >> field) {
        if (field == "VmRSS:") status >> rss;
        if (field == "Threads:") status >> threads;
    }
    return {rss, threads};
}

std::string RandomBytes(std::minstd_rand& random) {
    std::size_t length = random() % 10 == 0 ? 64 * 1024 + random() % (192 * 1024) : random() % 2048;
    std::string bytes(length, '\0');
    for (char& b : bytes) b = char(random());
    return bytes;
}

struct Sent {
    int code;
    std::string data;
    bool answered = false;
};

class CSoakClient {
  public:
    CSoakClient(int index, int port, Totals* totals)
        : m_number(index + 1),
          m_name("soak-" + std::to_string(index)),
          m_port(port),
          m_totals(totals),
          m_random(std::minstd_rand::result_type(index * 7919 + 1)) {}

    void RunSession() {
        int roll = int(m_random() % 20);
        Kind kind = roll < 13   ? Kind::kOrdinary
                    : roll < 17 ? Kind::kSlowReader
                    : roll < 19 ? Kind::kLeavesEarly
                                : Kind::kNonReader;
        CBasicSocket socket;
        if (socket.ConnectToServer("127.0.0.1", nullptr, m_port) != 0) {
            ++m_totals->connectFailures;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return;
        }
        ++m_totals->sessions;
        if (kind == Kind::kSlowReader) {
            int bytes = 8 * 1024;
            socket.SetSockOpt(SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes,
                              SOL_SOCKET);
        }
        CTqData hello(m_name.c_str());
        hello.SendData(&socket, m_number);
        if (kind == Kind::kNonReader) {
            HoldWithoutReading(&socket);
            return;
        }
        const int requests = 1 + int(m_random() % 40);
        const int inFlight = 1 + int(m_random() % 8);
        const int leaveAfter = kind == Kind::kLeavesEarly ? int(m_random() % requests) : requests;
        std::map<int, Sent> outstanding;
        int sent = 0;
        int read = 0;
        while (read < requests) {
            while (sent < requests && sent - read < inFlight) {
                SendRequest(&socket, &outstanding);
                ++sent;
            }
            if (kind == Kind::kLeavesEarly && read >= leaveAfter) break;
            if (kind == Kind::kSlowReader) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5 + m_random() % 50));
            }
            if (!ReadAnswer(&socket, &outstanding)) break;
            ++read;
        }
        if (kind != Kind::kLeavesEarly) {
            for (const auto& [tag, request] : outstanding) {
                if (!request.answered) ++m_totals->lost;
            }
        }
        socket.CloseDownSocket();
    }

  private:
    // 64 requests for answers of 256 KiB (the server reads them all: they
    // stay within its bounds), none read; then the connection is held for
    // 1-10 s, one time in ten 35 s, past the server's send time-out.
    void HoldWithoutReading(CBasicSocket* socket) {
        ++m_totals->nonReaders;
        const std::string large(256 * 1024, 'n');
        CTqData data(int(large.size()), large.data());
        for (int i = 0; i < 64; ++i) {
            CTqData tag;
            tag.AddDataToArray(0, 0);
            tag.AddDataToArray(1, ++m_lastTag);
            CTqData command;
            command.AddDataToArray(0, 1);
            command.AddDataToArray(2, &data);
            CTqData message;
            message.AddDataToArray(0, 0);
            message.AddDataToArray(1, &tag);
            message.AddDataToArray(2, &command);
            message.SendData(socket, 0);
        }
        int seconds = m_random() % 10 == 0 ? 35 : 1 + int(m_random() % 10);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        socket->CloseDownSocket();
    }

    void SendRequest(CBasicSocket* socket, std::map<int, Sent>* outstanding) {
        int tagNumber = ++m_lastTag;
        Sent request{int(m_random() % 1000), RandomBytes(m_random)};
        CTqData tag;
        tag.AddDataToArray(0, 0);
        tag.AddDataToArray(1, tagNumber);
        CTqData data(int(request.data.size()), request.data.data());
        CTqData command;
        command.AddDataToArray(0, request.code);
        command.AddDataToArray(2, &data);
        CTqData message;
        message.AddDataToArray(0, 0);
        message.AddDataToArray(1, &tag);
        message.AddDataToArray(2, &command);
        (*outstanding)[tagNumber] = std::move(request);
        message.SendData(socket, 0);
        ++m_totals->requests;
    }

    // Reads one answer and checks it; false when the connection ended.
    bool ReadAnswer(CBasicSocket* socket, std::map<int, Sent>* outstanding) {
        CTqData envelope;
        envelope.ReadSomeData(socket);
        if (envelope.IsEmpty()) return false;
        ++m_totals->answers;
        if (!Matches(envelope, outstanding)) ++m_totals->mixedUp;
        return true;
    }

    bool Matches(CTqData& envelope, std::map<int, Sent>* outstanding) {
        if (!envelope.IsArray() || envelope.IntFromArray(0) != 87) return false;
        std::unique_ptr<CTqData> response(envelope.GetElement(1));
        if (!response->IsArray() || response->IntFromArray(0) != 87) return false;
        std::unique_ptr<CTqData> tag(response->GetElement(1));
        std::unique_ptr<CTqData> result(response->GetElement(2));
        if (!tag->IsArray() || !result->IsArray()) return false;
        auto found = outstanding->find(tag->IntFromArray(1));
        if (found == outstanding->end()) return false;
        Sent& request = found->second;
        if (request.answered) {
            ++m_totals->duplicated;
            return true;
        }
        request.answered = true;
        std::unique_ptr<CTqData> header(result->GetElement(1));
        char* bytes = nullptr;
        int length = result->DataFromArray(2, &bytes);
        return result->IntFromArray(0) == request.code && header->IsArray() &&
               std::string(header->StrFromArray(3)) == "127.0.0.1" &&
               header->IntFromArray(4) == found->first &&
               std::string(header->StrFromArray(5)) == m_name &&
               header->IntFromArray(6) == m_number &&
               std::string(bytes != nullptr ? bytes : "", std::size_t(length)) == request.data;
    }

    const int m_number;
    const std::string m_name;
    const int m_port;
    Totals* const m_totals;
    std::minstd_rand m_random;
    int m_lastTag = 0;
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Runs tqserve under random misbehaving clients and checks every answer.",
                 "tqsoak"};
    std::string serve;
    int clients = 256;
    int seconds = 600;
    int sampleSeconds = 10;
    std::vector<std::string> serveOptions;
    app.add_option("--serve", serve, "path of tqserve")->required();
    app.add_option("--serve-option", serveOptions,
                   "an option for tqserve, such as --serve-option=--engine --serve-option=events; "
                   "once per word")
        ->allow_extra_args(false);
    app.add_option("--clients", clients, "client threads")->check(CLI::Range(1, 4096));
    app.add_option("--seconds", seconds, "length of the run")->check(CLI::Range(1, 86400));
    app.add_option("--sample", sampleSeconds, "seconds between samples of the server")
        ->check(CLI::Range(1, 3600));
    CLI11_PARSE(app, argc, argv);

    CServerProcess server = StartServer(serve, serveOptions);
    if (server.pid <= 0 || server.port == 0) {
        std::fprintf(stderr, "tqsoak: cannot start %s\n", serve.c_str());
        return 1;
    }
    Totals totals;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            CSoakClient client(i, server.port, &totals);
            while (!stop.load()) client.RunSession();
        });
    }
    std::printf("%8s %10s %10s %10s %8s\n", "seconds", "answers", "rss_kib", "threads", "lost");
    std::vector<std::pair<long long, long long>> samples;
    auto start = Clock::now();
    bool serverUp = true;
    while (Clock::now() - start < std::chrono::seconds(seconds) && serverUp) {
        std::this_thread::sleep_for(std::chrono::seconds(sampleSeconds));
        auto [rss, serverThreads] = Sample(server.pid);
        serverUp = rss >= 0;
        samples.push_back({rss, serverThreads});
        long long elapsed =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
        std::printf("%8lld %10lld %10lld %10lld %8lld\n", elapsed, totals.answers.load(), rss,
                    serverThreads, totals.lost.load());
        std::fflush(stdout);
    }
    stop = true;
    for (std::thread& thread : threads) thread.join();
    kill(server.pid, SIGTERM);
    int status = 0;
    waitpid(server.pid, &status, 0);
    bool cleanStop = WIFEXITED(status) && WEXITSTATUS(status) == 0;

    std::printf(
        "sessions %lld (non-readers %lld), requests %lld, answers %lld, lost %lld, duplicated "
        "%lld, mixed up %lld, connect failures %lld, server %s\n",
        totals.sessions.load(), totals.nonReaders.load(), totals.requests.load(),
        totals.answers.load(), totals.lost.load(), totals.duplicated.load(), totals.mixedUp.load(),
        totals.connectFailures.load(), serverUp && cleanStop ? "stopped cleanly" : "FAILED");
    if (samples.size() >= 2) {
        auto most = std::max_element(samples.begin(), samples.end());
        std::printf(
            "server rss KiB: first %lld, last %lld, most %lld; threads: first %lld, last %lld\n",
            samples.front().first, samples.back().first, most->first, samples.front().second,
            samples.back().second);
    }
    bool clean =
        totals.lost == 0 && totals.duplicated == 0 && totals.mixedUp == 0 && serverUp && cleanStop;
    return clean ? 0 : 1;
}
