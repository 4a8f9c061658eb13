// The tools as their users run them: exit statuses, --help, errors, and a
// round trip through tqserve with tqclient and tqbench over loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/local_address.h"
#include "support/registry_databases.h"
#include "support/test_certificates.h"
#include "support/test_engine.h"
#include "tarquen/basic_socket.h"
#include "tarquen/tq_data.h"

namespace {

using std::chrono::seconds;

const std::string kServe = TQSERVE_PATH;
const std::string kClient = TQCLIENT_PATH;
const std::string kBench = TQBENCH_PATH;
const std::string kRegsvr = TQREGSVR_PATH;
const std::string kModule = TQ_MODULE_PATH;

// The exit code means something only after a normal exit, so WIFEXITED comes first. A process
// killed by a signal gives false for every code, and so does the -1 that stands for a timeout,
// because its low seven bits are all set.
bool ExitedWith(int status, int code) {
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// The -1 must be caught before the macros see it. It is not a real wait status, and WEXITSTATUS
// would take its bits 8 to 15 and report 255.
std::string Describe(int status) {
    if (status == -1) return "did not end in time";
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

// Counts newline characters rather than pieces of text, so a check for 1 also requires the message
// to end in a newline: "error" alone counts 0.
int CountLines(const std::string& text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

// The two faces of tqserve, and what each gives back for a binary: the
// automation face has no form for it and answers it empty.
struct Face {
    const char* name;
    const char* binaryEcho;
};
const Face kFaces[] = {{"engine", "{\"binary\":\"0102\"}"}, {"automation", "null"}};

// A tqserve of the face with further options, on a port the system chose
// unless they give one; stopped with SIGTERM unless the test stops it first.
class CServer {
  public:
    explicit CServer(const char* face = "engine", const std::vector<std::string>& options = {})
        : m_process(WithOptions({kServe, "--face", face}, options)) {
        std::string line;
        const std::string prefix = "listening on port ";
        if (!m_process.ReadLine(&line, seconds(20))) return;
        m_listening = line.rfind("listening on ", 0) == 0;
        if (line.rfind(prefix, 0) == 0) m_port = std::stoi(line.substr(prefix.size()));
    }
    // It printed "listening on port N" or "listening on PATH".
    bool Listening() const { return m_listening; }
    int Port() const { return m_port; }
    std::string PortText() const { return std::to_string(m_port); }
    pid_t Pid() const { return m_process.Pid(); }
    // Sends signal and returns the wait status (-1 when it did not stop).
    int Stop(int signal) {
        m_process.Signal(signal);
        return m_process.Wait(seconds(20));
    }
    const std::string& Errors() const { return m_process.Errors(); }

  private:
    static std::vector<std::string> WithOptions(std::vector<std::string> argv,
                                                const std::vector<std::string>& options) {
        if (std::find(options.begin(), options.end(), "--port") == options.end()) {
            argv.insert(argv.end(), {"--port", "0"});
        }
        argv.insert(argv.end(), options.begin(), options.end());
        const std::vector<std::string> engine = TestEngineServeOptions();
        argv.insert(argv.end(), engine.begin(), engine.end());
        return argv;
    }

    CChildProcess m_process;
    bool m_listening = false;
    int m_port = 0;
};

// A loopback socket of our own: bound (so its port is taken), and listening
// only when asked; one that listens never accepts, so connections wait.
class CLoopbackSocket {
  public:
    // The address is zeroed, so its port is 0 and bind lets the system choose one; getsockname
    // then tells which. The && chain stops at the first failure and leaves m_port at 0. When
    // listening is false the listen call is skipped, but the port is still held until the
    // destructor closes the socket.
    explicit CLoopbackSocket(bool listening) : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            (!listening || listen(m_fd, 5) == 0) &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }
    ~CLoopbackSocket() { close(m_fd); }
    int Fd() const { return m_fd; }
    std::string PortText() const { return std::to_string(m_port); }

  private:
    int m_fd;
    int m_port = 0;
};

// A server that takes the first frame of each connection as its hello and
// does with each frame (numbered from 0, the hello) what its script says.
class CScriptedServer {
  public:
    struct Reply {
        std::string bytes;   // sent back, when there are any
        bool close = false;  // then the connection is closed
    };
    // held is the connection's own, empty at first, for what the script
    // keeps from one frame to the next.
    using Script = std::function<Reply(int index, const std::string& frame, std::string& held)>;

    explicit CScriptedServer(Script script)
        : m_script(std::move(script)), m_acceptor([this] { Accept(); }) {}
    ~CScriptedServer() {
        m_stop.store(true);
        m_acceptor.join();
        for (int fd : m_accepted) shutdown(fd, SHUT_RDWR);
        for (std::thread& reader : m_readers) reader.join();
        for (int fd : m_accepted) close(fd);
    }
    std::string PortText() const { return m_socket.PortText(); }

  private:
    void Accept() {
        while (!m_stop.load()) {
            // A plain accept could block for good and keep the destructor waiting. Polling for at
            // most 20 ms brings the loop back to look at m_stop; a timeout (0) and an error (-1)
            // both just go round again.
            pollfd ready = {m_socket.Fd(), POLLIN, 0};
            if (poll(&ready, 1, 20) != 1) continue;
            int fd = accept(m_socket.Fd(), nullptr, nullptr);
            if (fd < 0) continue;
            m_accepted.push_back(fd);
            m_readers.emplace_back([this, fd] { Serve(fd); });
        }
    }

    void Serve(int fd) const {
        std::string frame;
        std::string held;
        for (int index = 0; ReadFrame(fd, &frame); ++index) {
            Reply reply = m_script(index, frame, held);
            if (!reply.bytes.empty()) {
                send(fd, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
            }
            if (reply.close) {
                shutdown(fd, SHUT_RDWR);
                return;
            }
        }
    }

    static bool ReadExactly(int fd, char* into, std::size_t size) {
        // TCP may deliver a frame in pieces, so recv is repeated until size bytes are in. A result
        // of 0 is the peer's orderly end and a negative one an error; both give false. A size of 0
        // succeeds without reading, which suits an empty payload.
        while (size > 0) {
            ssize_t got = recv(fd, into, size, 0);
            if (got <= 0) return false;
            into += got;
            size -= std::size_t(got);
        }
        return true;
    }

    // One frame, its length included; false at the end of the connection.
    static bool ReadFrame(int fd, std::string* frame) {
        unsigned char header[4];
        if (!ReadExactly(fd, reinterpret_cast<char*>(header), 4)) return false;
        // The length comes most significant byte first and excludes the header itself: 00 00 01 05
        // is 256 + 5 = 261. The header is unsigned char because signed bytes from 80 up would
        // spread their sign over the upper bits.
        std::size_t length = std::size_t(header[0]) << 24 | std::size_t(header[1]) << 16 |
                             std::size_t(header[2]) << 8 | header[3];
        // Checked before the buffer grows, so a wild length cannot ask for gigabytes. Exactly 1
        // MiB still passes.
        if (length > (1 << 20)) return false;
        frame->assign(reinterpret_cast<char*>(header), 4);
        frame->resize(4 + length);
        return ReadExactly(fd, frame->data() + 4, length);
    }

    const Script m_script;
    CLoopbackSocket m_socket{true};
    std::atomic<bool> m_stop{false};
    // The accepting thread's until it is joined.
    std::vector<int> m_accepted;
    std::vector<std::thread> m_readers;
    // Must stay the last member. Members are initialised in the order of their declaration, and
    // the thread uses m_socket, m_stop and both vectors as soon as it starts.
    std::thread m_acceptor;
};

// A scripted server that answers the first `answered` requests of each
// connection with a copy of each (as the reference echo server does), and
// then reads on without answering, or closes the connection when told to.
class CStingyServer : public CScriptedServer {
  public:
    enum class Then { kReadOn, kClose };
    CStingyServer(int answered, Then then)
        : CScriptedServer([answered, then](int index, const std::string& frame, std::string&) {
              Reply reply;
              if (index >= 1 && index <= answered) reply.bytes = frame;
              reply.close = index == answered && then == Then::kClose;
              return reply;
          }) {}
};

// A directory of its own for the files a test and its tools write; removed
// with everything in it.
class CScratchDirectory {
  public:
    CScratchDirectory() {
        // mkdtemp replaces the six X characters in place with a unique name, so it needs a
        // writable string. When it fails m_path stays empty, and the destructor then removes
        // nothing.
        std::string pattern = testing::TempDir() + "tqtools.XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~CScratchDirectory() {
        std::error_code ignored;
        // The error_code overload reports a failure instead of throwing it, since an exception
        // leaving a destructor would end the program.
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }
    std::string Write(const std::string& name, const std::string& content) {
        std::string file = m_path + "/" + name;
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the content is written before a tool is given the path.
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

  private:
    std::string m_path;
};

// Sets an environment variable for the processes that the test starts, and
// removes it again.
class CEnvironmentVariable {
  public:
    CEnvironmentVariable(const char* name, const std::string& value) : m_name(name) {
        // Child processes inherit the environment as it is when they start, so the object must
        // exist before the tool is run. The 1 overwrites a value that is already there.
        setenv(name, value.c_str(), 1);
    }
    ~CEnvironmentVariable() { unsetenv(m_name); }
    CEnvironmentVariable(const CEnvironmentVariable&) = delete;
    CEnvironmentVariable& operator=(const CEnvironmentVariable&) = delete;

  private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* const m_name;
};

// n bytes as hex digits, upper-case when asked; the bytes vary so that none
// of them is left out unnoticed.
std::string HexBytes(std::size_t n, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        // Multiples of 7 run through all 256 byte values before they repeat, and i / 256 shifts
        // each block by one, so that blocks differ too: byte 0 is 00, byte 1 is 07 and byte 256 is
        // 1792 + 1 = 1793, cut to 01.
        auto byte = static_cast<unsigned char>(i * 7 + i / 256);
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// What the echo host answers to request number `sequence` with data, as
// tqclient prints it.
std::string EchoLine(int sequence, const std::string& data) {
    return "[0,[null,null,null,\"127.0.0.1\"," + std::to_string(sequence) + ",\"tqclient\",1]," +
           data + "]\n";
}

TEST(Tools, HelpPrintsTheOptionsAndSucceeds) {
    struct Case {
        std::string tool;
        std::vector<std::string> mentions;
    };
    const Case cases[] = {
        {kServe,
         {"--port", "--service", "--handler", "--face", "automation", "--create-by-name",
          "TARQUEN_REGISTRY", "--max-payload", "--version", "listening on port", "--register",
          "--registry", "--registry-timeout", "--bind", "--verbose", "--idle-timeout",
          "--frame-timeout"}},
        {kClient,
         {"--host", "--port", "--name", "--number", "--code", "--header", "--raw", "--version",
          "DATA", "@FILE", "standard input", "A-F", "15 significant digits", "tqclient -- -1",
          "--server-name", "--registry"}},
        {kBench,
         {"--connections", "--seconds", "--requests", "--payload", "--max-payload", "--in-flight",
          "--json", "--quiet", "--version"}},
        {kRegsvr,
         {"-u", "--unregister", "--list", "--registry", "TARQUEN_REGISTRY", "MODULE",
          "DllRegisterServer", "--version"}},
    };
    for (const Case& c : cases) {
        std::string out, err;
        int status = RunToEnd({c.tool, "--help"}, &out, &err);
        EXPECT_TRUE(ExitedWith(status, 0)) << c.tool << ": " << Describe(status);
        for (const std::string& word : c.mentions) {
            EXPECT_NE(out.find(word), std::string::npos) << c.tool << " --help lacks " << word;
        }
        // The renamed option stays out of the list.
        if (c.tool == kServe) {
            EXPECT_EQ(out.find("--host"), std::string::npos) << out;
        }
    }
}

TEST(Tools, AShortOptionMeansTheSameInEveryTool) {
    std::vector<std::string> tools = {kServe, kClient, kBench, kRegsvr};
#ifdef TQIDLE_PATH
    tools.push_back(TQIDLE_PATH);
#endif
    // --help lists an option with a short name as "  -p,--port ...".
    const std::regex option(R"(^\s+(-[A-Za-z]),(--[A-Za-z0-9-]+))");
    std::map<std::string, std::string> longNames;  // short name: long name, tool
    for (const std::string& tool : tools) {
        std::string out, err;
        ASSERT_TRUE(ExitedWith(RunToEnd({tool, "--help"}, &out, &err), 0)) << tool << err;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            std::smatch names;
            if (!std::regex_search(line, names, option)) continue;
            auto [known, added] = longNames.emplace(names[1], names[2].str() + " in " + tool);
            EXPECT_TRUE(added || known->second.rfind(names[2].str() + " ", 0) == 0)
                << names[1] << " is " << names[2] << " in " << tool << " but " << known->second;
        }
    }
    EXPECT_EQ(longNames.count("-h"), 1u);
    EXPECT_EQ(longNames.count("-p"), 1u);
}

TEST(Tools, VersionNamesTheProjectVersionAndTheCommit) {
    // Covers both kinds of build: twelve hex digits, with or without the note on local changes, or
    // the fixed text for a build outside git. regex_match must consume the whole output, so an
    // extra line or a missing newline fails.
    const std::regex line("(tqserve|tqclient|tqbench|tqregsvr) " + std::string(TQ_PROJECT_VERSION) +
                          ", commit ([0-9a-f]{12}( with local changes)?|unknown \\(not built "
                          "from a git checkout\\))\n");
    for (const std::string& tool : {kServe, kClient, kBench, kRegsvr}) {
        std::string out, err;
        int status = RunToEnd({tool, "--version"}, &out, &err);
        EXPECT_TRUE(ExitedWith(status, 0)) << tool << ": " << Describe(status) << " " << err;
        EXPECT_TRUE(std::regex_match(out, line)) << tool << " printed: " << out;
        EXPECT_TRUE(err.empty()) << err;
    }
}

TEST(Tools, BadArgumentsEndWithStatus2AndOneLine) {
    CScratchDirectory scratch;
    // Never the user's own, should a case get as far as the registry.
    CEnvironmentVariable registry("TARQUEN_REGISTRY", scratch.Path() + "/registry.db");
    const std::string absent = scratch.Path() + "/absent.json";
    const std::string existing = scratch.Write("existing.pem", "");
    struct Case {
        std::vector<std::string> argv;
        std::string says;
    };
    const Case cases[] = {
        {{kServe, "--port", "70000"}, "--port: write a port number from 0 to 65535"},
        {{kServe, "--port", "http"}, "--port: write a port number"},
        {{kServe, "--port"}, "--port needs a value: write a port number"},
        {{kServe, "--port", "1", "--port", "2"}, "--port is given more than once"},
        {{kServe, "--handler", "nosuch"}, "--handler: write echo, not \"nosuch\""},
        {{kServe, "--face", "nosuch"}, "--face: write engine or automation"},
        {{kServe, "--engine", "fibers"}, "--engine: write threads or events"},
        {{kServe, "--inline-commands"},
         "--inline-commands runs commands on event loops: add --engine events"},
        {{kServe, "--event-loops", "2"},
         "--event-loops sets the event engine: add --engine events"},
        {{kServe, "--host", "echo"}, "--host: renamed --handler"},
        {{kServe, "--host"}, "--host: renamed --handler"},
        {{kServe, "--service", "no-such-service-here"}, "--service: write a service name"},
        {{kServe, "--max-payload", "0"}, "--max-payload: write a number of bytes"},
        {{kServe, "--bogus"}, "--bogus is not an option of tqserve"},
        {{kServe, "extra"}, "\"extra\" is not an option of tqserve"},
        {{kServe, "--register", "Orders"}, "--register needs --registry as well: give --registry"},
        {{kServe, "--registry", "hosts.db"}, "--registry needs --register as well"},
        {{kServe, "--register", "", "--registry", "hosts.db"}, "--register: write a server name"},
        {{kServe, "--register", "Orders", "--registry", "hosts.db"},
         "--register works through the automation object: add --face automation"},
        {{kServe, "--face", "automation", "--register", "Orders", "--registry", "hosts.db",
          "--port", "0"},
         "--register needs a --port other than 0, or a --service"},
        {{kServe, "--face", "automation", "--register", "Orders", "--registry", "hosts.db",
          "--port", "6000"},
         "--register needs --bind: give --bind 0.0.0.0 for every address, or the address to "
         "listen on"},
        {{kServe, "--face", "automation", "--register", "bad\xFF\xFEname", "--registry", "hosts.db",
          "--bind", "0.0.0.0", "--port", "6000"},
         "--register: write a server name in UTF-8, not \"bad\\xFF\\xFEname\""},
        {{kServe, "--registry-timeout", "0", "--register", "Orders", "--registry", "hosts.db"},
         "--registry-timeout: write a number of seconds above 0"},
        {{kServe, "--registry-timeout", "5"}, "--registry-timeout needs --register as well"},
        {{kServe, "--bind", "localhost"}, "--bind: write an IP address such as 127.0.0.1"},
        {{kServe, "--unix", "", "1"}, "--unix: write a path of at most 107 bytes"},
        {{kServe, "--unix", std::string(108, 'a')}, "--unix: write a path of at most 107 bytes"},
        {{kServe, "--unix", "s", "--bind", "::1"}, "cannot be given together"},
        {{kServe, "--unix-mode", "600"}, "--unix-mode needs --unix as well"},
        {{kServe, "--unix", "s", "--unix-mode", "1000"}, "--unix-mode: write permission bits"},
        {{kServe, "--tls-cert", absent}, "--tls-cert: write a file that can be read"},
        {{kServe, "--tls-key", scratch.Path() + "/x"}, "--tls-key: write a file that can be read"},
        {{kServe, "--tls-cert", existing, "--port", "0"}, "--tls-cert needs --tls-key as well"},
        {{kServe, "--tls-client-ca", existing}, "--tls-client-ca needs --tls-cert as well"},
        {{kServe, "--idle-timeout", "-1"}, "--idle-timeout: write a number of seconds"},
        {{kServe, "--version=x", "--port", "x"}, "--port"},
        {{kClient}, "DATA"},
        {{kClient, "--number", "0", "1"}, "--number: write a client number"},
        {{kClient, "--number", "536870912", "1"}, "--number"},
        {{kClient, "--code", "1.5", "1"}, "--code: write a command code"},
        {{kClient, "--timeout", "-1", "1"}, "--timeout: write a whole number of seconds"},
        {{kClient, "--service", "no-such-service-here", "1"}, "--service"},
        {{kClient, "--raw=maybe", "1"}, "--raw takes no value"},
        {{kClient, "--bogus", "1"}, "--bogus is not an option of tqclient"},
        {{kClient, "[1,"}, "DATA 1: not valid JSON"},
        {{kClient, "1", "{\"binary\": \"0\"}"}, "DATA 2: a binary needs two hex digits"},
        {{kClient, "--header", "true", "1"}, "--header: true and false"},
        {{kClient, "1", "@" + absent}, "cannot read @" + absent + ": No such file"},
        {{kClient, "@" + scratch.Path()}, "cannot read @" + scratch.Path() + ": Is a directory"},
        {{kClient, "--", "--port"}, "DATA 1: not valid JSON"},
        {{kClient, "--server-name", "Orders", "1"}, "--server-name needs --registry as well"},
        {{kClient, "--registry", "hosts.db", "1"}, "--registry needs --server-name as well"},
        {{kClient, "--server-name", "Orders", "--registry", "hosts.db", "--port", "1", "1"},
         "cannot be given together; give one of them"},
        {{kClient, "--server-name", "", "--registry", "hosts.db", "1"},
         "--server-name: write a server name"},
        {{kClient, "--server-name", "bad\xFF\xFEname", "--registry", "hosts.db", "1"},
         "--server-name: write a server name in UTF-8, not \"bad\\xFF\\xFEname\""},
        {{kClient, "--unix", "s", "--port", "1", "1"}, "cannot be given together"},
        {{kClient, "--unix", "s", "--tls", "1"}, "cannot be given together"},
        {{kClient, "--tls-ca", existing, "1"}, "--tls-ca needs --tls as well"},
        {{kClient, "--tls", "--tls-cert", existing, "1"}, "--tls-cert needs --tls-key as well"},
        {{kBench, "--tls-ca", absent}, "--tls-ca: write a file that can be read"},
        {{kBench, "--connections", "0"}, "--connections: write a number of connections"},
        {{kBench, "--seconds", "1", "--requests", "5"}, "give one of them"},
        {{kBench, "--seconds", "nan"}, "--seconds: write a number of seconds"},
        {{kBench, "--payload", "-1"}, "--payload: write a number of bytes"},
        {{kBench, "--payload", "1000", "--max-payload", "1000"}, "above --max-payload 1000"},
        {{kServe, "--create-by-name"},
         "--create-by-name makes the automation object: give --face "
         "automation with it"},
        {{kRegsvr}, "give the MODULE to register, or --list"},
        {{kRegsvr, "-u"}, "give the MODULE to register, or --list"},
        {{kRegsvr, "a.so", "b.so"}, "give one MODULE at a time, not 2"},
        {{kRegsvr, "--list", "a.so"}, "--list takes neither -u nor a MODULE"},
        {{kRegsvr, "--list", "-u"}, "--list takes neither -u nor a MODULE"},
        {{kRegsvr, "--registry"}, "--registry needs a value: write the path of a registry"},
        {{kRegsvr, "--registry", "", "a.so"}, "--registry: write the path of a registry"},
        {{kRegsvr, "--list=maybe"}, "--list takes no value"},
    };
    // What the argument parser would say in its own words.
    const char* parserWords[] = {"Could not convert",
                                 "required but received",
                                 "not expected",
                                 "not in range",
                                 "is required",
                                 "excludes",
                                 "missing"};
    for (const Case& c : cases) {
        std::string out, err;
        int status = RunToEnd(c.argv, &out, &err);
        std::string name = c.argv.size() > 1 ? c.argv[1] : c.argv[0];
        EXPECT_TRUE(ExitedWith(status, 2)) << name << ": " << Describe(status) << " " << err;
        EXPECT_EQ(CountLines(err), 1) << name << ": " << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << name << ": " << err;
        for (const char* words : parserWords) {
            EXPECT_EQ(err.find(words), std::string::npos) << name << ": " << err;
        }
        EXPECT_TRUE(out.empty()) << name << ": " << out;
    }
}

TEST(Tools, ClientFailsWithStatus1WhenNoServerAnswers) {
    CLoopbackSocket bound(false);  // the port is taken, but nothing listens
    CLoopbackSocket silent(true);  // connects, but never accepts or answers
    using Then = CStingyServer::Then;
    CStingyServer accepting(0, Then::kReadOn);   // accepts, but never answers
    CStingyServer answersOne(1, Then::kReadOn);  // answers a connection's first request only
    CStingyServer dropsAfterTwo(2, Then::kClose);
    struct Case {
        std::vector<std::string> argv;
        const char* says;
    };
    const Case cases[] = {
        {{kClient, "--port", bound.PortText(), "1"}, "cannot connect"},
        {{kClient, "--port", silent.PortText(), "--timeout", "1", "1"}, "no answer within"},
        {{kBench, "--port", bound.PortText(), "--requests", "1"}, "cannot open connection 1"},
        {{kBench, "--port", silent.PortText(), "--requests", "1", "--timeout", "1"},
         "no answer came"},
        {{kBench, "--port", accepting.PortText(), "--requests", "1", "--timeout", "0.5"},
         "no answer came for 0.5 s while the connections were set up (0 of 1 ready)"},
        {{kBench, "--port", answersOne.PortText(), "--requests", "1", "--timeout", "0.5"},
         "no request was answered: no answer came for 0.5 s"},
        {{kBench, "--port", answersOne.PortText(), "--connections", "3", "--seconds", "0.5",
          "--warmup", "0"},
         "no request was answered in the 0.5 s measured"},
        {{kBench, "--port", dropsAfterTwo.PortText(), "--connections", "2", "--requests", "100"},
         "2 of 2 connections failed; connection 1: the server closed the connection (stopped or "
         "restarted?)"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        int status = RunToEnd(c.argv, &out, &err);
        EXPECT_TRUE(ExitedWith(status, 1)) << c.argv[0] << ": " << Describe(status) << " " << err;
        EXPECT_EQ(CountLines(err), 1) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
}

TEST(Tools, BenchJsonReportsEveryRunWithOkAndWhyItFailed) {
    CServer server;
    ASSERT_NE(server.Port(), 0) << server.Errors();
    CLoopbackSocket bound(false);
    CLoopbackSocket silent(true);
    using Then = CStingyServer::Then;
    CStingyServer answersOne(1, Then::kReadOn);
    CStingyServer dropsAfterTwo(2, Then::kClose);
    const struct {
        const char* what;
        std::string port;
        std::vector<std::string> options;
        const char* failure;  // null: the run succeeds
    } cases[] = {
        {"answered", server.PortText(), {"--requests", "20"}, nullptr},
        {"refused", bound.PortText(), {"--requests", "1"}, "Connection refused"},
        {"set-up time-out",
         silent.PortText(),
         {"--requests", "1", "--timeout", "0.5"},
         "while the connections were set up"},
        {"stalled server",
         answersOne.PortText(),
         {"--requests", "1", "--timeout", "0.5"},
         "no answer came for 0.5 s"},
        {"closed connections",
         dropsAfterTwo.PortText(),
         {"--requests", "100"},
         "the server closed the connection (stopped or restarted?)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {kBench, "--port", c.port, "--json"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        std::string out, err;
        int status = RunToEnd(argv, &out, &err);
        EXPECT_TRUE(ExitedWith(status, c.failure == nullptr ? 0 : 1)) << Describe(status) << err;
        EXPECT_EQ(CountLines(out), 1) << out;
        nlohmann::json report = nlohmann::json::parse(out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << out;
        EXPECT_EQ(report["ok"], c.failure == nullptr) << out;
        EXPECT_EQ(report["port"], std::stoi(c.port)) << out;
        EXPECT_TRUE(report.contains("loops") && report["cpu"].contains("cpus_busy")) << out;
        if (c.failure == nullptr) {
            EXPECT_FALSE(report.contains("failure")) << out;
            EXPECT_TRUE(err.empty()) << err;
            continue;
        }
        // The same words as the line on standard error.
        const std::string failure = report.value("failure", "");
        EXPECT_NE(failure.find(c.failure), std::string::npos) << out;
        EXPECT_EQ(err, "tqbench: " + failure + "\n");
    }
}

// The set-up figures of tqbench's JSON report: every connection's connect
// and set-up lie within the time that setting them all up took.
void ExpectSaneConnectTimes(const std::string& report, int atOnce) {
    nlohmann::json r = nlohmann::json::parse(report, nullptr, false);
    ASSERT_TRUE(r.is_object()) << report;
    EXPECT_EQ(r["connect_at_once"], atOnce) << report;
    double all = r["connect_seconds"].get<double>() * 1e6;
    double hello = r["hello_seconds"].get<double>() * 1e6;
    EXPECT_GT(hello, 0) << report;
    EXPECT_LE(hello, all) << report;
    for (const char* spread : {"connect_us", "set_up_us"}) {
        const nlohmann::json& s = r[spread];
        EXPECT_GT(s["p50"].get<double>(), 0) << spread << " " << report;
        EXPECT_LE(s["p50"].get<double>(), s["p99"].get<double>()) << spread << " " << report;
        EXPECT_LE(s["p99"].get<double>(), s["max"].get<double>()) << spread << " " << report;
        EXPECT_LE(s["max"].get<double>(), all) << spread << " " << report;
    }
    EXPECT_LE(r["connect_us"]["max"].get<double>(), r["set_up_us"]["max"].get<double>()) << report;
}

TEST(Tools, BenchSetsConnectionsUpAllAtOnceOrAFewAtATime) {
    CServer server;
    ASSERT_NE(server.Port(), 0) << server.Errors();
    const struct {
        const char* atOnce;
        int expected;
    } cases[] = {{"0", 6}, {"1", 1}, {"4", 4}, {"9", 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.atOnce);
        std::string out, err;
        int status = RunToEnd({kBench, "--port", server.PortText(), "--connections", "6",
                               "--connect-at-once", c.atOnce, "--requests", "60", "--json"},
                              &out, &err);
        EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status) << " " << err;
        ExpectSaneConnectTimes(out, c.expected);
    }
}

// How tqserve and its clients meet: over TCP on IPv4 or IPv6, a Unix-domain
// socket, or TLS; each with the options that say so and the peer address
// the echo host reports.
enum class Transport { kIPv4, kIPv6, kUnix, kTls };

std::string TransportName(const testing::TestParamInfo<Transport>& info) {
    const char* names[] = {"IPv4", "IPv6", "Unix", "TLS"};
    return names[int(info.param)];
}

class ToolsOverTransport : public testing::TestWithParam<Transport> {
  protected:
    void SetUp() override {
        if (GetParam() == Transport::kIPv6 && !HasIPv6Loopback()) {
            GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
        }
        if (GetParam() == Transport::kTls && certificates.folder.empty()) {
            GTEST_SKIP() << certificates.error;
        }
    }

    std::vector<std::string> ServerOptions() const {
        switch (GetParam()) {
            case Transport::kIPv6:
                return {"--bind", "::1"};
            case Transport::kUnix:
                return {"--unix", socketPath};
            case Transport::kTls:
                return {"--tls-cert", certificates.server.certificate, "--tls-key",
                        certificates.server.key};
            default:
                return {};
        }
    }
    // The options of tqclient (and tqbench) that reach server.
    std::vector<std::string> ClientOptions(const CServer& server) const {
        switch (GetParam()) {
            case Transport::kIPv6:
                return {"--host", "::1", "--port", server.PortText()};
            case Transport::kUnix:
                return {"--unix", socketPath};
            case Transport::kTls:
                return {"--tls",     "--tls-ca", certificates.ca,  "--host",
                        "localhost", "--port",   server.PortText()};
            default:
                return {"--port", server.PortText()};
        }
    }
    std::string PeerAddress() const {
        return GetParam() == Transport::kIPv6   ? "::1"
               : GetParam() == Transport::kUnix ? "unix"
                                                : "127.0.0.1";
    }

    const TestCertificates& certificates = TheTestCertificates();
    CScratchDirectory scratch;
    const std::string socketPath = scratch.Path() + "/tqserve";
};

INSTANTIATE_TEST_SUITE_P(Transports, ToolsOverTransport,
                         testing::Values(Transport::kIPv4, Transport::kIPv6, Transport::kUnix,
                                         Transport::kTls),
                         TransportName);

std::vector<std::string> Joined(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST_P(ToolsOverTransport, ClientAndBenchAgainstTheEchoServer) {
    for (const Face& face : kFaces) {
        SCOPED_TRACE(face.name);
        CServer server(face.name, ServerOptions());
        ASSERT_TRUE(server.Listening()) << "tqserve is not listening: " << server.Errors();
        const std::vector<std::string> reach = ClientOptions(server);

        std::string out, err;
        int status =
            RunToEnd(Joined(Joined({kClient}, reach),
                            {"--name", "tester", "--number", "7", "--code", "5", "--header",
                             "[\"a\", \"b\"]", "{\"binary\": \"0102\"}", "[1, \"x\", null]"}),
                     &out, &err);
        EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status) << " " << err;
        // Header elements 3..6: peer address, reply tag sequence, client name and number.
        const std::string peer = "\"" + PeerAddress() + "\"";
        EXPECT_EQ(out, "[5,[\"a\",\"b\",null," + peer + ",1,\"tester\",7]," +
                           std::string(face.binaryEcho) + "]\n[5,[\"a\",\"b\",null," + peer +
                           ",2,\"tester\",7],[1,\"x\",null]]\n");

        if (GetParam() != Transport::kUnix) {  // tqbench speaks TCP only
            status = RunToEnd(Joined(Joined({kBench}, reach), {"--connections", "4", "--in-flight",
                                                               "3", "--requests", "300", "--json"}),
                              &out, &err);
            EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status) << " " << err;
            EXPECT_NE(out.find("\"requests\":300,"), std::string::npos) << out;
            EXPECT_NE(out.find("\"p99_9\":"), std::string::npos) << out;
            for (const std::string& field :
                 std::vector<std::string>{"\"port\":" + server.PortText(), "\"start_time\":\"20",
                                          "\"version\":\"" + std::string(TQ_PROJECT_VERSION) + "\"",
                                          "\"commit\":", "\"errors\":0", "\"connect_seconds\":"}) {
                EXPECT_NE(out.find(field), std::string::npos) << field << " missing in " << out;
            }
            ExpectSaneConnectTimes(out, 4);
        }

        status = server.Stop(SIGTERM);
        EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status) << " " << server.Errors();
        EXPECT_NE(access(socketPath.c_str(), F_OK), 0) << "the socket file is left";
    }
}

// The client tools say what failed, a TLS handshake or the name's lookup,
// and what to check.
TEST(Tools, AClientThatCannotReachTheServerSaysWhy) {
    const TestCertificates& certificates = TheTestCertificates();
    if (certificates.folder.empty()) GTEST_SKIP() << certificates.error;
    CServer server("engine", {"--tls-cert", certificates.expired.certificate, "--tls-key",
                              certificates.expired.key});
    ASSERT_TRUE(server.Listening()) << server.Errors();
    CServer plain("engine");
    const std::string unresolvable = std::string(70, 'x') + ".invalid";
    struct Case {
        std::vector<std::string> argv;
        std::string says;
    } cases[] = {
        {{kClient, "--tls", "--tls-ca", certificates.ca, "--host", "localhost", "--port",
          server.PortText(), "1"},
         "TLS with localhost port " + server.PortText() +
             " failed: the server's certificate was refused: certificate has expired; check "
             "--tls-ca"},
        {{kClient, "--tls", "--tls-ca", certificates.ca, "--host", "localhost", "--port",
          plain.PortText(), "1"},
         "the server closed the connection during the handshake"},
        {{kClient, "--tls", "--tls-ca", certificates.client.key, "1"},
         "cannot load the CA file " + certificates.client.key},
        {{kClient, "--host", unresolvable, "1"}, "cannot resolve " + unresolvable + ": "},
        {{kBench, "--host", unresolvable, "--requests", "1"},
         "cannot open connection 1: cannot resolve " + unresolvable + ": "},
    };
    for (const Case& c : cases) {
        std::string out, err;
        int status = RunToEnd(c.argv, &out, &err);
        EXPECT_TRUE(ExitedWith(status, 1)) << Describe(status) << " " << err;
        EXPECT_EQ(CountLines(err), 1) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(err.find("PRIVATE KEY"), std::string::npos) << err;
    }
}

// The CPUs that this test, and so the tools it starts, may run on.
int CpusOfThisProcess() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

// The report of a tqbench run that succeeded; a null object when it did not.
nlohmann::json SucceededReport(const std::vector<std::string>& argv) {
    std::string out, err;
    int status = RunToEnd(argv, &out, &err);
    EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status) << " " << err;
    EXPECT_TRUE(err.empty()) << err;
    nlohmann::json report = nlohmann::json::parse(out, nullptr, false);
    if (!report.is_object() || report["ok"] != true) {
        ADD_FAILURE() << out;
        return {};
    }
    return report;
}

// Connections dealt to several loops, each with requests in flight, sent
// back to back or in bursts: every request is answered, whether the answers
// are the listener's responses or copies of the requests.
TEST(Tools, BenchSpreadsConnectionsOverItsLoopsWithRequestsInFlightOnEach) {
    CServer listener;
    ASSERT_NE(listener.Port(), 0) << listener.Errors();
    CStingyServer echo(1 << 30, CStingyServer::Then::kReadOn);
    const struct {
        const char* server;
        std::string port;
    } servers[] = {{"tqserve", listener.PortText()}, {"an echo of the requests", echo.PortText()}};
    const struct {
        std::vector<std::string> options;
        int connections;
        int requests;
        int loops;  // expected
    } cases[] = {
        {{"--loops", "3", "--in-flight", "4"}, 7, 700, 3},
        {{"--loops", "3", "--in-flight", "4", "--burst"}, 7, 700, 3},
        {{"--loops", "2", "--in-flight", "8", "--burst"}, 2, 480, 2},
        {{"--loops", "9", "--in-flight", "2"}, 3, 90, 3},  // at most one per connection
        {{}, 7, 70, std::min(7, CpusOfThisProcess())},
    };
    for (const auto& server : servers) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(server.server) + ": " + std::to_string(c.loops) + " loops " +
                         (c.options.empty() ? "by default" : c.options.back()));
            std::vector<std::string> argv = {kBench,
                                             "--port",
                                             server.port,
                                             "--connections",
                                             std::to_string(c.connections),
                                             "--requests",
                                             std::to_string(c.requests),
                                             "--json"};
            argv.insert(argv.end(), c.options.begin(), c.options.end());
            nlohmann::json report = SucceededReport(argv);
            if (report.is_null()) continue;
            EXPECT_EQ(report["loops"], c.loops);
            EXPECT_EQ(report["requests"], c.requests);
            EXPECT_EQ(report["errors"], 0);
            EXPECT_GT(report["latency_us"]["p50"].get<double>(), 0);
        }
    }
    int status = listener.Stop(SIGTERM);
    EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status) << " " << listener.Errors();
}

// Answers are matched by their reply tags: a server that answers each pair
// of requests the second first is served as well as one in order.
TEST(Tools, BenchMatchesAnswersThatComeInAnotherOrder) {
    CScriptedServer swapping([](int index, const std::string& frame, std::string& held) {
        CScriptedServer::Reply reply;
        if (index == 1) {
            reply.bytes = frame;  // the set-up request is alone in flight
        } else if (index % 2 == 0) {
            held = frame;
        } else {
            reply.bytes = frame + held;
        }
        return reply;
    });
    for (bool burst : {false, true}) {
        SCOPED_TRACE(burst ? "bursts" : "pipelined");
        std::vector<std::string> argv = {kBench,      "--port",      swapping.PortText(),
                                         "--loops",   "2",           "--connections",
                                         "4",         "--in-flight", "2",
                                         "--seconds", "0.5",         "--warmup",
                                         "0",         "--json"};
        if (burst) argv.push_back("--burst");
        nlohmann::json report = SucceededReport(argv);
        if (report.is_null()) continue;
        EXPECT_GT(report["requests"].get<int>(), 0);
        EXPECT_EQ(report["errors"], 0);
    }
}

// A server that closes, or answers with what is no answer to the requests in
// flight, fails the run, whichever loop the connection is on; the report
// says why, in the words of the error line.
TEST(Tools, BenchFailsTheRunWhenTheServerClosesOrAnswersWrongly) {
    using Reply = CScriptedServer::Reply;
    // Answers requests with copies up to frame `from`, and from there on
    // sends what wrong() makes of each request and of the set-up's copy.
    using Wrong = std::function<std::string(const std::string& frame, const std::string& first)>;
    auto answersWrongly = [](int from, Wrong wrong) {
        return [from, wrong](int index, const std::string& frame, std::string& first) {
            if (index == 1) first = frame;
            Reply reply;
            if (index >= from) {
                reply.bytes = wrong(frame, first);
            } else if (index >= 1) {
                reply.bytes = frame;
            }
            return reply;
        };
    };
    auto bytes = [](const std::string& sent) {
        return [sent](const std::string&, const std::string&) { return sent; };
    };
    const struct {
        const char* what;
        CScriptedServer::Script script;
        const char* failure;
        int errors;  // connections that failed during the run
    } cases[] = {
        {"closes after the set-up",
         [](int index, const std::string& frame, std::string&) {
             return Reply{index == 1 ? frame : "", index == 2};
         },
         "4 of 4 connections failed; connection 1: the server closed the connection (stopped or "
         "restarted?)",
         4},
        {"sends a frame that does not decode",
         answersWrongly(2, bytes(std::string("\0\0\0\2\x28\x08", 6))),
         "connection 1 got an answer that is not a well-formed value; check that --port reaches "
         "a listener",
         4},
        {"sends a frame of length 0", answersWrongly(2, bytes(std::string(4, '\0'))),
         "connection 1 got a frame that announces 0 bytes, which a client refuses", 4},
        {"announces a frame too long", answersWrongly(2, bytes("\x7f\xff\xff\xff")),
         "connection 1 got a frame that announces 2147483647 bytes", 4},
        {"answers twice",
         answersWrongly(2,
                        [](const std::string& frame, const std::string&) { return frame + frame; }),
         "connection 1 got an answer that matched no request in flight", 4},
        {"answers every request with the set-up's answer",
         answersWrongly(2, [](const std::string&, const std::string& first) { return first; }),
         "connection 1 got an answer that matched no request in flight", 4},
        // [87, 5, empty]: a response without a reply tag.
        {"answers without a reply tag",
         answersWrongly(2, bytes(std::string("\0\0\0\5\x28\x1d\x57\x0d\x06", 9))),
         "connection 1 got an answer that matched no request in flight", 4},
        {"answers the set-up with a frame that does not decode",
         answersWrongly(1, bytes(std::string("\0\0\0\1\x28", 5))),
         "connection 1 got an answer that is not a well-formed value", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CScriptedServer server(c.script);
        std::string out, err;
        int status = RunToEnd(
            {kBench, "--port", server.PortText(), "--loops", "2", "--connections", "4",
             "--in-flight", "2", "--seconds", "5", "--warmup", "0", "--timeout", "5", "--json"},
            &out, &err);
        EXPECT_TRUE(ExitedWith(status, 1)) << Describe(status) << " " << err;
        nlohmann::json report = nlohmann::json::parse(out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << out;
        EXPECT_EQ(report["ok"], false);
        EXPECT_EQ(report["errors"], c.errors);
        const std::string failure = report.value("failure", "");
        EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        EXPECT_EQ(err, "tqbench: " + failure + "\n");
    }
}

// tqbench's own CPU over the measured window, in both outputs.
TEST(Tools, BenchReportsItsOwnCpuBesideItsFigures) {
    CServer server;
    ASSERT_NE(server.Port(), 0) << server.Errors();
    nlohmann::json report = SucceededReport({kBench, "--port", server.PortText(), "--connections",
                                             "4", "--seconds", "1", "--warmup", "0.2", "--json"});
    ASSERT_FALSE(report.is_null());
    const nlohmann::json& cpu = report["cpu"];
    double seconds = cpu["seconds"].get<double>();
    double user = cpu["user_seconds"].get<double>();
    double system = cpu["system_seconds"].get<double>();
    double busy = cpu["cpus_busy"].get<double>();
    double busiest = cpu["busiest_loop"].get<double>();
    double waiting = cpu["busiest_loop_waiting"].get<double>();
    EXPECT_NEAR(seconds, 1.0, 0.1);
    EXPECT_GE(user, 0);
    EXPECT_GE(system, 0);
    EXPECT_GT(user + system, 0);
    EXPECT_NEAR(busy, (user + system) / seconds, 1e-9);
    EXPECT_EQ(cpu["cpus_available"], CpusOfThisProcess());
    EXPECT_GE(busiest, 0);
    EXPECT_GE(waiting, 0);
    EXPECT_LE(busiest, busy + 0.05);
    EXPECT_LE(busiest + waiting, 1.05);
    EXPECT_NEAR(cpu["us_per_request"].get<double>(),
                (user + system) * 1e6 / report["requests"].get<double>(), 1e-6);
    EXPECT_EQ(cpu["saturated"], busiest + waiting >= 0.9 || busy >= 0.9 * CpusOfThisProcess());

    std::string out, err;
    int status = RunToEnd({kBench, "--port", server.PortText(), "--requests", "50"}, &out, &err);
    EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status) << " " << err;
    EXPECT_TRUE(
        std::regex_search(out, std::regex("\n  own CPU      [0-9.]+ s in [0-9.]+ s \\(user "
                                          "[0-9.]+, system [0-9.]+\\): [0-9.]+ of [0-9]+ "
                                          "CPUs busy, busiest loop [0-9.]+ \\(and [0-9.]+ "
                                          "waiting for a CPU\\), [0-9.]+ us per request\n")))
        << out;
}

TEST(Tools, ServerStopsCleanlyOnInterruptTerminationAndHangUp) {
    for (const Face& face : kFaces) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(face.name) + " " + strsignal(signal));
            CServer server(face.name);
            ASSERT_NE(server.Port(), 0) << server.Errors();
            int status = server.Stop(signal);
            EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status) << " " << server.Errors();
        }
    }
}

// Connects, says hello and has one request answered, so that the server
// holds the connection; false when no answer came.
bool OpenServedConnection(int port, CBasicSocket* client) {
    if (client->ConnectToServer("127.0.0.1", nullptr, port) != 0) return false;
    CTqData name("held");
    name.SendData(client, 1);
    CTqData command, replyTag, request;
    command.AddDataToArray(0, 12);
    replyTag.AddDataToArray(1, 1);
    request.AddDataToArray(1, &replyTag);
    request.AddDataToArray(2, &command);
    request.SendData(client, 0);
    CTqData answer;
    answer.ReadSomeData(client);
    return !answer.IsEmpty();
}

TEST(Tools, VerboseServerLogsWhereItListensAndHowItStopped) {
    const struct {
        const char* face;
        int signal;
        int held;
        const char* stopped;
    } cases[] = {
        {"engine", SIGHUP, 2, " info stopped on SIGHUP: 2 connections closed\n"},
        {"automation", SIGTERM, 1, " info stopped on SIGTERM: 1 connection closed\n"},
        {"engine", SIGINT, 0, " info stopped on SIGINT: 0 connections closed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stopped);
        CServer server(c.face, {"-v"});
        ASSERT_NE(server.Port(), 0) << server.Errors();
        std::vector<std::unique_ptr<CBasicSocket>> clients;
        for (int i = 0; i < c.held; ++i) {
            clients.push_back(std::make_unique<CBasicSocket>());
            ASSERT_TRUE(OpenServedConnection(server.Port(), clients.back().get()));
        }
        int status = server.Stop(c.signal);
        EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status);
        const std::string& log = server.Errors();
        std::size_t listening =
            log.find(" info listening on 127.0.0.1:" + server.PortText() + "\n");
        std::size_t stopped = log.find(c.stopped);
        EXPECT_NE(listening, std::string::npos) << log;
        EXPECT_NE(stopped, std::string::npos) << log;
        EXPECT_LT(listening, stopped) << log;
        // Nothing is logged after the stop line.
        EXPECT_EQ(log.size(), stopped + std::strlen(c.stopped)) << log;
    }
}

TEST(Tools, ServerFailsWithStatus1AndSaysWhyItCannotListen) {
    CLoopbackSocket taken(true);
    CScratchDirectory scratch;
    const std::string file = scratch.Write("file", "not a socket");
    const std::string port = taken.PortText();
    CServer live("engine", {"--unix", scratch.Path() + "/live"});
    ASSERT_TRUE(live.Listening()) << live.Errors();
    struct Case {
        const char* face;
        std::vector<std::string> options;
        std::string says;
    };
    std::vector<Case> cases = {
        {"engine",
         {"--port", port},
         "cannot listen on 127.0.0.1 port " + port +
             ": it is in use; choose another --port or stop the program that holds it"},
        {"automation", {"--port", port}, "cannot listen on 127.0.0.1 port " + port},
        // An address of documentation (TEST-NET-1), never this machine's; nothing is sent.
        {"engine",
         {"--bind", "192.0.2.1"},
         "192.0.2.1 is not an address of this machine; give --bind one of its addresses"},
        {"engine", {"--unix", file}, "cannot listen on " + file + ": a file that is no socket"},
        {"engine", {"--unix", scratch.Path() + "/live"}, "a server listens there"},
        {"engine",
         {"--tls-cert", file, "--tls-key", file},
         "cannot load the certificate chain " + file},
    };
    if (geteuid() != 0) {
        cases.push_back({"engine", {"--port", "80"}, "ports below 1024 need privilege"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> argv = {kServe, "--face", c.face};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        std::string out, err;
        int status = RunToEnd(argv, &out, &err);
        EXPECT_TRUE(ExitedWith(status, 1)) << Describe(status);
        EXPECT_EQ(CountLines(err), 1) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_TRUE(out.empty()) << out;
    }
}

TEST(Tools, ClientTakesDataFromFilesStandardInputAndAfterTheOptionsEnd) {
    CServer server;
    ASSERT_NE(server.Port(), 0) << "tqserve printed no port: " << server.Errors();
    CScratchDirectory scratch;
    // 1 MiB: far beyond what one command-line argument may hold.
    const std::size_t kBytes = 1 << 20;
    // The lower-case form without spaces is what tqclient prints; the upper-case one is what it is
    // given. 1 MiB of bytes makes 2,097,152 hex digits.
    const std::string big = "{\"binary\":\"" + HexBytes(kBytes, false) + "\"}";
    const std::string bigUpper = "{\"binary\": \"" + HexBytes(kBytes, true) + "\"}";
    const std::string bigFile = scratch.Write("big.json", bigUpper + "\n");
    // The blank lines before and between the values are skipped and take no sequence number, so
    // the answer for "x" is number 2.
    const std::string bigLines = scratch.Write("big.lines", "\n" + bigUpper + "\n\n\"x\"\n");
    const std::string twoLines = scratch.Write("two.lines", "\"a\"\n[1, null]\n");
    const std::string port = server.PortText();
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::string input;
        std::string printed;
    };
    // input names the file used as standard input. A lone - puts its lines in the place where it
    // stands: 1, then the two lines, then the big file make requests 1 to 4.
    const Case cases[] = {
        {"@FILE", {kClient, "--port", port, "@" + bigFile}, "/dev/null", EchoLine(1, big)},
        {"standard input without DATA",
         {kClient, "--port", port},
         bigLines,
         EchoLine(1, big) + EchoLine(2, "\"x\"")},
        {"- among other DATA",
         {kClient, "--port", port, "1", "-", "@" + bigFile},
         twoLines,
         EchoLine(1, "1") + EchoLine(2, "\"a\"") + EchoLine(3, "[1,null]") + EchoLine(4, big)},
        {"DATA after --",
         {kClient, "--port", port, "--", "-1", "-2.5"},
         "/dev/null",
         EchoLine(1, "-1") + EchoLine(2, "-2.5")},
        {"a negative number without --",
         {kClient, "--port", port, "-7"},
         "/dev/null",
         EchoLine(1, "-7")},
        {"--raw",
         {kClient, "--port", port, "--raw", "5"},
         "/dev/null",
         "[87,[87,[0,1],[0,[null,null,null,\"127.0.0.1\",1,\"tqclient\",1],5]],null]\n"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        int status = RunToEnd(c.argv, &out, &err, c.input);
        EXPECT_TRUE(ExitedWith(status, 0)) << c.what << ": " << Describe(status) << " " << err;
        // Compared as a plain bool because EXPECT_EQ would print both strings in full, over 2 MB
        // each for the big values; the size and the first 200 characters are printed instead.
        EXPECT_TRUE(out == c.printed)
            << c.what << ": printed " << out.size() << " bytes, " << out.substr(0, 200);
    }
}

TEST(Tools, ClientStopsAtALineOfStandardInputThatIsNotAValue) {
    CServer server;
    ASSERT_NE(server.Port(), 0) << server.Errors();
    CScratchDirectory scratch;
    std::string input = scratch.Write("bad.lines", "1\n\n[2,\n3\n");
    std::string out, err;
    int status = RunToEnd({kClient, "--port", server.PortText()}, &out, &err, input);
    EXPECT_TRUE(ExitedWith(status, 2)) << Describe(status) << " " << err;
    EXPECT_EQ(out, EchoLine(1, "1"));  // the lines before it are answered, none after it
    EXPECT_EQ(CountLines(err), 1) << err;
    EXPECT_NE(err.find("standard input line 3: not valid JSON"), std::string::npos) << err;
}

TEST(Tools, AHostCreatesTheObjectByNameFromARegistryThatTqregsvrFilled) {
    CScratchDirectory scratch;
    const std::string registry = scratch.Path() + "/registry.db";
    // Reaches every tool started below, tqserve included, which is how the steps without
    // --registry find the same database. Only the unregistration names it on the command line.
    CEnvironmentVariable named("TARQUEN_REGISTRY", registry);
    struct Step {
        std::vector<std::string> argv;
        std::string printed;
    };
    const Step registration = {{kRegsvr, kModule},
                               "registered " + kModule + " in " + registry + "\n"};
    const Step listing = {
        {kRegsvr, "--list"},
        "{5543FB00-3473-41C4-93FC-967964E5CED1} TarquenListener.TqListener.1 " + kModule + "\n"};
    for (const Step& step : {registration, listing}) {
        std::string out, err;
        int status = RunToEnd(step.argv, &out, &err);
        EXPECT_TRUE(ExitedWith(status, 0)) << step.argv[1] << ": " << Describe(status) << err;
        EXPECT_EQ(out, step.printed);
    }

    // With --create-by-name the server makes its object through the registry, so it can start only
    // because of the steps above; the run after the unregistration shows the opposite.
    CServer server("automation", {"--create-by-name"});
    ASSERT_NE(server.Port(), 0) << server.Errors();
    std::string out, err;
    int status = RunToEnd({kClient, "--port", server.PortText(), "[1, \"by name\"]"}, &out, &err);
    EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status) << " " << err;
    EXPECT_EQ(out, EchoLine(1, "[1,\"by name\"]"));
    status = server.Stop(SIGTERM);
    EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status) << " " << server.Errors();

    const Step unregistration = {{kRegsvr, "-u", "--registry", registry, kModule},
                                 "unregistered " + kModule + " from " + registry + "\n"};
    const Step emptyListing = {{kRegsvr, "--list"}, ""};
    // out still holds the text of earlier runs. Since the empty listing expects nothing at all,
    // the check relies on RunToEnd replacing the contents rather than adding to them.
    for (const Step& step : {unregistration, emptyListing}) {
        status = RunToEnd(step.argv, &out, &err);
        EXPECT_TRUE(ExitedWith(status, 0)) << step.argv[1] << ": " << Describe(status) << err;
        EXPECT_EQ(out, step.printed);
    }
    // Without a registered class the server has to end before it listens, so nothing is printed to
    // standard output and one error line gives the reason.
    status =
        RunToEnd({kServe, "--port", "0", "--face", "automation", "--create-by-name"}, &out, &err);
    EXPECT_TRUE(ExitedWith(status, 1)) << Describe(status);
    EXPECT_EQ(CountLines(err), 1) << err;
    EXPECT_NE(err.find("cannot make TarquenListener.TqListener by name: TarquenListener.TqListener "
                       "is not registered in " +
                       registry + " (0x80040154); register the module with tqregsvr"),
              std::string::npos)
        << err;
    EXPECT_TRUE(out.empty()) << out;
}

// Another module registered under TqListener's name makes an object that is
// not ours: tqserve tells so instead of using what the object lacks.
TEST(Tools, AnObjectByNameThatIsNotTheListenerObjectEndsTqserveWithStatus1) {
    CScratchDirectory scratch;
    CEnvironmentVariable named("TARQUEN_REGISTRY", scratch.Path() + "/registry.db");
    std::string out, err;
    int status = RunToEnd({kRegsvr, TQ_FOREIGN_MODULE_PATH}, &out, &err);
    ASSERT_TRUE(ExitedWith(status, 0)) << Describe(status) << err;
    status =
        RunToEnd({kServe, "--port", "0", "--face", "automation", "--create-by-name"}, &out, &err);
    EXPECT_TRUE(ExitedWith(status, 1)) << Describe(status);
    EXPECT_EQ(CountLines(err), 1) << err;
    EXPECT_NE(err.find("the automation object offers no ITqListenerNative"), std::string::npos)
        << err;
    EXPECT_TRUE(out.empty()) << out;
}

TEST(Tools, TqregsvrFailsWithStatus1OnWhatIsNotAModuleOrARegistry) {
    CScratchDirectory scratch;
    // Three ways for a module to be wrong: this one exists but is plain text, the next is never
    // written, and platform loads but lacks the export that a server module has.
    const std::string notes = scratch.Write("notes.so", "not a library\n");
    const std::string missing = scratch.Path() + "/missing.so";
    const std::string platform = TQ_PLATFORM_PATH;
    const std::string registry = scratch.Path() + "/registry.db";
    struct Case {
        std::vector<std::string> argv;
        std::string says;
    };
    // The last entry expects registry not to exist. The failed registrations before it therefore
    // must not leave a database file behind, and the order of the entries matters.
    const Case cases[] = {
        {{kRegsvr, "--registry", registry, notes},
         notes + " is not a shared library that can be loaded"},
        {{kRegsvr, "--registry", registry, missing},
         "there is no file " + missing + " (0x800401F8)"},
        {{kRegsvr, "--registry", registry, platform},
         platform + " is a shared library but not a server module: it does not export "
                    "DllGetClassObject (0x8007007F); give the path of a server module"},
        {{kRegsvr, "--registry", scratch.Path(), kModule},
         "cannot register " + kModule + ": registry database " + scratch.Path() +
             ": is a folder (0x80070005); check that the registry and its folder may be written"},
        {{kRegsvr, "-u", "--registry", scratch.Path(), kModule},
         "cannot unregister " + kModule + ": registry database " + scratch.Path() +
             ": is a folder (0x80070005)"},
        {{kRegsvr, "--list", "--registry", registry},
         "cannot list the classes: registry database " + registry +
             ": does not exist (0x80070003); register a module first"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        int status = RunToEnd(c.argv, &out, &err);
        EXPECT_TRUE(ExitedWith(status, 1)) << c.says << ": " << Describe(status);
        EXPECT_EQ(CountLines(err), 1) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_TRUE(out.empty()) << out;
    }
}

// Both faces apply the server's frame limit.
TEST(Tools, BenchKeepsToTheServersFrameLimit) {
    for (const Face& face : kFaces) {
        SCOPED_TRACE(face.name);
        CServer server(face.name, {"--max-payload", "1000"});
        ASSERT_NE(server.Port(), 0) << server.Errors();
        const std::string port = server.PortText();
        struct Case {
            std::vector<std::string> argv;
            int exitStatus;
            const char* says;
        };
        const Case cases[] = {
            // Told the limit, tqbench sends what fits and refuses what cannot.
            {{kBench, "--port", port, "--requests", "20", "--payload", "936", "--max-payload",
              "1000"},
             0,
             ""},
            {{kBench, "--port", port, "--requests", "20", "--payload", "937", "--max-payload",
              "1000"},
             2,
             "above --max-payload 1000"},
            // Not told, it sends; the server drops the connection, and the
            // message names the likely cause.
            {{kBench, "--port", port, "--requests", "20", "--payload", "2000"},
             1,
             "the server closed connection 1 before its first answer; a request above the "
             "server's frame limit (they take up to 2064 bytes; see --max-payload)"},
            // Told a limit that the requests fit, it does not guess.
            {{kBench, "--port", port, "--requests", "20", "--payload", "2000", "--max-payload",
              "5000"},
             1,
             "connection 1: the server closed the connection (stopped or restarted?)"},
        };
        for (const Case& c : cases) {
            std::string out, err;
            int status = RunToEnd(c.argv, &out, &err);
            EXPECT_TRUE(ExitedWith(status, c.exitStatus))
                << c.argv[6] << ": " << Describe(status) << " " << err;
            EXPECT_NE(err.find(c.says), std::string::npos) << err;
        }
        int status = server.Stop(SIGTERM);
        EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status) << " " << server.Errors();
    }
}

// A port that was free a moment ago.
int FreePort() {
    // Bound but never listening or connected, the probe gives its port back as soon as it is
    // closed, which happens on return after the number has been read. Another process may take the
    // port before it is used.
    CLoopbackSocket probe(false);
    return std::stoi(probe.PortText());
}

std::string LocalHostName() {
    // gethostname need not end a name that it cuts short. The zeroed array and the length of one
    // less leave a final zero in any case.
    char name[128] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

class RegistrationRoadTest : public ::testing::TestWithParam<DatabaseKind> {
  protected:
    void SetUp() override { TQ_NEW_TEST_DATABASE(GetParam(), m_database); }

    std::unique_ptr<TestDatabase> m_database;
};

// Runs each TEST_P once for SQLite and once for PostgreSQL. The last argument puts the kind's name
// into the test name in place of an index.
INSTANTIATE_TEST_SUITE_P(Databases, RegistrationRoadTest,
                         ::testing::Values(DatabaseKind::kSqlite, DatabaseKind::kPostgres),
                         [](const auto& info) { return DatabaseKindName(info.param); });

// tqserve --register with the options that every registration here shares:
// every address, so that the record's host name reaches the server.
std::vector<std::string> ServeRegistered(const std::string& name, const std::string& registry,
                                         const std::string& port) {
    return {kServe,   "--face", "automation", "--register", name, "--registry",
            registry, "--bind", "0.0.0.0",    "--port",     port};
}

TEST_P(RegistrationRoadTest, AServerRegistersItselfAndClientsFindItByName) {
    const std::string registry = m_database->Configuration();
    // A lookup before any server registered finds no table, and makes none.
    if (GetParam() == DatabaseKind::kSqlite) {
        ASSERT_TRUE(WriteFile(registry, ""));
    }
    std::string out, err;
    int status =
        RunToEnd({kClient, "--server-name", "Orders", "--registry", registry, "1"}, &out, &err);
    EXPECT_TRUE(ExitedWith(status, 1)) << Describe(status);
    EXPECT_EQ(err.rfind("tqclient: cannot open the server registry ", 0), 0) << err;
    EXPECT_NE(err.find(": it has no table serverregistry; no server has registered there yet: "
                       "start one with tqserve --register"),
              std::string::npos)
        << err;
    EXPECT_EQ(m_database->Count(), -1);

    const std::string port = std::to_string(FreePort());
    const TqServerRecord record = {"Orders", LocalHostName(), port};
    auto serve = [&](const std::string& portOption) {
        std::vector<std::string> argv = ServeRegistered("Orders", registry, portOption);
        return std::vector<std::string>(argv.begin() + 3, argv.end());  // CServer adds the rest
    };
    auto first = std::make_unique<CServer>("automation", serve(port));
    ASSERT_EQ(first->PortText(), port) << first->Errors();
    EXPECT_EQ(m_database->Find("Orders"), record);

    status = RunToEnd({kClient, "--server-name", "Orders", "--registry", registry, "[1, \"x\"]"},
                      &out, &err);
    EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status) << " " << err;
    EXPECT_EQ(out, EchoLine(1, "[1,\"x\"]"));

    // A second server of the name is refused while the first one answers.
    status = RunToEnd(ServeRegistered("Orders", registry, std::to_string(FreePort())), &out, &err);
    EXPECT_TRUE(ExitedWith(status, 1)) << Describe(status);
    EXPECT_EQ(err,
              "tqserve: cannot register server \"Orders\": a server answers at the address its "
              "record gives (registering server \"Orders\": Error in COM layer. Server is "
              "already running and listening from host " +
                  LocalHostName() + "); stop that server first, or register another name\n");
    EXPECT_TRUE(out.empty()) << out;
    EXPECT_EQ(m_database->Find("Orders"), record);

    // Once the first one is gone the next takes the record over, on its port,
    // and says so.
    status = first->Stop(SIGTERM);
    EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status) << " " << first->Errors();
    first.reset();
    const std::string otherPort = std::to_string(FreePort());
    CServer next("automation", serve(otherPort));
    EXPECT_EQ(next.PortText(), port) << next.Errors();
    EXPECT_EQ(m_database->Count(), 1);
    status = next.Stop(SIGTERM);
    EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status);
    EXPECT_EQ(next.Errors(), "tqserve: warning: the server registry keeps port " + port +
                                 " for server \"Orders\", so it listens there, not on --port " +
                                 otherPort + "\n");

    status =
        RunToEnd({kClient, "--server-name", "Nobody", "--registry", registry, "1"}, &out, &err);
    EXPECT_TRUE(ExitedWith(status, 1)) << Describe(status);
    EXPECT_NE(err.find("no server \"Nobody\" in the server registry"), std::string::npos) << err;
}

TEST_P(RegistrationRoadTest, AnUnreachableRegistryFailsWithStatus1AndSaysWhy) {
    for (const Unreachable& database : m_database->UnreachableDatabases()) {
        if (database.what == "missing") continue;  // tqserve makes a missing SQLite file
        SCOPED_TRACE(database.what);
        for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
                 ServeRegistered("Orders", database.configuration, std::to_string(FreePort())),
                 {kClient, "--server-name", "Orders", "--registry", database.configuration, "1"}}) {
            std::string out, err;
            int status = RunToEnd(argv, &out, &err);
            EXPECT_TRUE(ExitedWith(status, 1)) << argv[0] << ": " << Describe(status);
            EXPECT_EQ(CountLines(err), 1) << err;
            // The cause leads; RegisterServer's own words follow it.
            const std::string tool = argv[0] == kServe ? "tqserve" : "tqclient";
            EXPECT_EQ(err.rfind(tool + ": cannot open the server registry ", 0), 0) << err;
            if (argv[0] == kServe) {
                EXPECT_NE(err.find(" (registering server \"Orders\": Error in COM layer. Could "
                                   "not create virtual form.); "),
                          std::string::npos)
                    << err;
            }
            EXPECT_NE(err.find(database.message), std::string::npos) << err;
            EXPECT_NE(err.find("check --registry"), std::string::npos) << err;
            EXPECT_EQ(err.find("secret-word"), std::string::npos) << err;
        }
    }
}

TEST_P(RegistrationRoadTest, ServersStartedAtOnceOnANewRegistryAllRegister) {
    constexpr int kServers = 12;
    std::vector<std::unique_ptr<CChildProcess>> servers;
    for (int i = 0; i < kServers; ++i) {
        servers.push_back(std::make_unique<CChildProcess>(ServeRegistered(
            "Name" + std::to_string(i), m_database->Configuration(), std::to_string(FreePort()))));
    }
    for (auto& server : servers) {
        std::string line;
        EXPECT_TRUE(server->ReadLine(&line, seconds(20))) << server->Errors();
        EXPECT_EQ(line.rfind("listening on port ", 0), 0) << line;
    }
    for (auto& server : servers) server->Signal(SIGTERM);
    for (auto& server : servers) {
        int status = server->Wait(seconds(20));
        EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status);
        // Nothing else: a notice of the database, such as that the table
        // another server made meanwhile exists, is no line of the tool's.
        EXPECT_EQ(server->Errors(), "");
    }
    EXPECT_EQ(m_database->Count(), kServers);
}

TEST(Tools, ARegisteredServerThatItsHostNameDoesNotReachIsWarnedAbout) {
    CScratchDirectory scratch;
    const std::string registry = scratch.Path() + "/hosts.db";
    struct Case {
        std::string bind;
        std::string warning;
    };
    const Case cases[] = {
        {"127.0.0.2",
         "tqserve: warning: listening on 127.0.0.2 only, but the server registry "
         "records this host as " +
             LocalHostName() + ", which resolves to "},
        {"0.0.0.0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bind);
        CServer server("automation", {"--register", "At " + c.bind, "--registry", registry,
                                      "--bind", c.bind, "--port", std::to_string(FreePort())});
        ASSERT_NE(server.Port(), 0) << server.Errors();
        int status = server.Stop(SIGTERM);
        EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status);
        EXPECT_EQ(server.Errors().rfind(c.warning, 0), 0) << server.Errors();
        if (c.warning.empty()) {
            EXPECT_EQ(server.Errors(), "");
        } else {
            EXPECT_EQ(CountLines(server.Errors()), 1) << server.Errors();
            EXPECT_NE(server.Errors().find(": clients that use the record will not reach the "
                                           "server; give --bind 0.0.0.0"),
                      std::string::npos)
                << server.Errors();
        }
    }
}

// A PostgreSQL registry that stops answering (every process of its server
// stopped, as a machine that hangs) while a registration and a lookup wait
// for a lock, or when a lookup connects, ends each within its time limit.
TEST(Tools, AFrozenRegistryEndsRegistrationAndLookupWithinTheirLimits) {
    CTestPostgres* server;
    TQ_REQUIRE_POSTGRES(server);
    PostgresDatabase database(server);
    database.Insert({"Orders", "nowhere", std::to_string(FreePort())});
    const std::string registry = database.Configuration();
    std::vector<std::string> serve =
        ServeRegistered("Orders", registry, std::to_string(FreePort()));
    serve.insert(serve.end(), {"--registry-timeout", "2"});
    const std::vector<std::string> lookup = {kClient,  "--server-name", "Orders", "--registry",
                                             registry, "--timeout",     "2",      "1"};
    std::shared_ptr<void> lock = database.LockTable();
    auto start = std::chrono::steady_clock::now();
    CChildProcess registering(serve);
    CChildProcess waiting(lookup);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::shared_ptr<void> frozen = server->Freeze();
    CChildProcess connecting(lookup);
    struct Ending {
        CChildProcess* process;
        const char* advice;
    };
    for (const Ending& ending :
         {Ending{&registering, "or raise --registry-timeout"},
          Ending{&waiting, "or raise --timeout"}, Ending{&connecting, "or raise --timeout"}}) {
        int status = ending.process->Wait(seconds(10));
        EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(4));
        EXPECT_TRUE(ExitedWith(status, 1)) << Describe(status);
        const std::string& err = ending.process->Errors();
        EXPECT_EQ(CountLines(err), 1) << err;
        EXPECT_NE(err.find("no answer within the time limit"), std::string::npos) << err;
        EXPECT_NE(err.find("check that the registry's database server runs and can be reached, " +
                           std::string(ending.advice)),
                  std::string::npos)
            << err;
    }
    frozen.reset();
    lock.reset();
    EXPECT_EQ(database.Count(), 1);
}

// Whether a client of ours gets a connection to address:port.
bool Connects(const std::string& address, int port) {
    CBasicSocket client;
    return client.ConnectToServer(address.c_str(), nullptr, port) == 0;
}

TEST(Tools, ServerBindsLoopbackUnlessToldOtherwise) {
    const std::string other = OtherLocalAddress();
    if (other.empty()) GTEST_SKIP() << "this machine has only loopback";
    struct Case {
        std::vector<std::string> options;
        bool otherConnects;
    };
    const Case cases[] = {{{}, false}, {{"--bind", "0.0.0.0"}, true}};
    for (const Case& c : cases) {
        CServer server("engine", c.options);
        ASSERT_NE(server.Port(), 0) << server.Errors();
        EXPECT_TRUE(Connects("127.0.0.1", server.Port()));
        EXPECT_EQ(Connects(other, server.Port()), c.otherConnects) << other;
    }
}

// Sends a hello, then bytes, and waits until the server closes the connection.
bool ServerCloses(int port, const std::string& bytes) {
    CBasicSocket client;
    if (client.ConnectToServer("127.0.0.1", nullptr, port) != 0) return false;
    CTqData name("logged");
    // Sent as the hello: the name is "logged" and the 1 is the client number, which the log test
    // looks for as client 1 "logged".
    name.SendData(&client, 1);
    client.Send(bytes.data(), int(bytes.size()), 0);
    char byte = 0;
    // Blocks until the server acts. Only 0, the orderly end, counts; a byte that arrives or an
    // error gives false.
    return client.Receive(&byte, 1, 0) == 0;
}

TEST(Tools, VerboseServerLogsWhyConnectionsEnded) {
    CServer server("engine", {"-v"});
    ASSERT_NE(server.Port(), 0) << server.Errors();
    EXPECT_TRUE(ServerCloses(server.Port(), std::string("\x7F\xFF\xFF\xFF", 4)));
    EXPECT_TRUE(ServerCloses(server.Port(), std::string("\x00\x00\x00\x02\x28\x08", 6)));
    int status = server.Stop(SIGTERM);
    EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status);

    const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (info|warning|error) .+)");
    std::istringstream lines(server.Errors());
    int count = 0;
    for (std::string text; std::getline(lines, text); ++count) {
        EXPECT_TRUE(std::regex_match(text, line)) << text;
    }
    EXPECT_GE(count, 6) << server.Errors();  // per connection: from, hello, closed
    // Where each connection came from, and how it ended: after how long, how
    // many commands, and for a frame too large what it announced.
    for (const char* expected :
         {R"( info connection 1 from 127\.0\.0\.1:[0-9]+\n)",
          R"( info connection 1 hello: client 1 "logged"\n)",
          R"( warning connection 1 closed: frame too large \(announced 2147483647 bytes, the )"
          R"(limit is 67108864; after [0-9.]+ s, 0 commands\)\n)",
          R"( warning connection 2 closed: malformed frame \(after [0-9.]+ s, 0 commands\)\n)"}) {
        EXPECT_TRUE(std::regex_search(server.Errors(), std::regex(expected))) << expected << "\n"
                                                                              << server.Errors();
    }
}

// One HTTP GET of path on 127.0.0.1:port, the whole answer; "" when none.
std::string HttpGet(int port, const std::string& path) {
    CBasicSocket socket;
    if (socket.ConnectToServer("127.0.0.1", nullptr, port) != 0) return "";
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    socket.Send(request.data(), int(request.size()), 0);
    std::string answer;
    char chunk[4096];
    for (int n; (n = socket.Receive(chunk, sizeof chunk, 0)) > 0;)
        answer.append(chunk, std::size_t(n));
    return answer;
}

// --metrics-port serves the listener's counters in the Prometheus text
// format, in both faces: after two requests of one client, they say so.
TEST(Tools, ServerServesItsMetricsOverHttp) {
    for (const char* face : {"engine", "automation"}) {
        SCOPED_TRACE(face);
        CChildProcess server({kServe, "--port", "0", "--face", face, "--metrics-port", "0"});
        std::string listening, metricsLine;
        ASSERT_TRUE(server.ReadLine(&listening, seconds(20))) << server.Errors();
        ASSERT_TRUE(server.ReadLine(&metricsLine, seconds(20))) << server.Errors();
        ASSERT_EQ(metricsLine.rfind("metrics on port ", 0), 0u) << metricsLine;
        const std::string port = listening.substr(listening.rfind(' ') + 1);
        std::string out, err;
        ASSERT_TRUE(ExitedWith(RunToEnd({kClient, "--port", port, "1", "2"}, &out, &err), 0))
            << err;

        // The client has gone once the server has seen its close.
        std::string page;
        for (int tries = 0; tries < 50; ++tries) {
            page = HttpGet(std::stoi(metricsLine.substr(16)), "/metrics");
            if (page.find("\ntarquen_connections_open 0\n") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_NE(page.find("200 OK"), std::string::npos) << page;
        for (const char* name :
             {"tarquen_connections_open", "tarquen_connections_total", "tarquen_commands_total",
              "tarquen_bytes_received_total", "tarquen_bytes_sent_total", "tarquen_workers_busy"}) {
            EXPECT_NE(page.find(std::string("# HELP ") + name + " "), std::string::npos) << name;
            EXPECT_NE(page.find(std::string("# TYPE ") + name + " "), std::string::npos) << name;
        }
        for (const char* line :
             {"\ntarquen_connections_total 1\n", "\ntarquen_commands_total 2\n",
              "\ntarquen_connections_open 0\n",
              "\ntarquen_connections_closed_total{reason=\"peer_closed\"} 1\n"}) {
            EXPECT_NE(page.find(line), std::string::npos) << line << page;
        }
        server.Signal(SIGTERM);
        EXPECT_TRUE(ExitedWith(server.Wait(seconds(20)), 0));
    }
}

TEST(Tools, ServerClosesIdleConnectionsWhenAsked) {
    CServer server("engine", {"--idle-timeout", "1"});
    ASSERT_NE(server.Port(), 0) << server.Errors();
    // Taken before the connection is made, so the measured time includes the whole idle second.
    // The lower bound of 900 ms leaves some slack for timers and rules out a server that closes at
    // once.
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ServerCloses(server.Port(), ""));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

// The soft limit of the "Max open files" line of /proc/PID/limits; 0 when unread.
unsigned long long SoftOpenFileLimit(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    const std::string key = "Max open files";
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
    }
    return 0;
}

TEST(Tools, ServerRaisesItsOpenFileLimitToTheHardLimitAndLowersNothing) {
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max == RLIM_INFINITY || own.rlim_max < 2) GTEST_SKIP() << "no hard limit";
    const rlim_t hard = own.rlim_max;
    const std::string hardText = std::to_string(hard);
    const rlim_t low = std::min<rlim_t>(64, hard - 1);
    const struct {
        rlim_t soft;
        std::string logged;
    } cases[] = {
        {low, " info open-file limit raised from " + std::to_string(low) + " to the hard limit " +
                  hardText + ";"},
        {hard, " info open-file limit " + hardText + ", the hard limit;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.soft);
        // The server inherits the soft limit of this process while it starts.
        rlimit inherited{c.soft, hard};
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &inherited), 0);
        CServer server("engine", {"-v"});
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
        ASSERT_NE(server.Port(), 0) << server.Errors();
        EXPECT_EQ(SoftOpenFileLimit(server.Pid()), hard);
        int status = server.Stop(SIGTERM);
        EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status);
        EXPECT_NE(server.Errors().find(c.logged), std::string::npos) << server.Errors();
    }
}

#ifdef TQIDLE_PATH
const std::string kIdle = TQIDLE_PATH;

// tqidle's JSON report on the server at port and pid, or a JSON null.
nlohmann::json RunIdleProbe(int port, pid_t pid, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {
        kIdle,      "--port", std::to_string(port), "--server-pid", std::to_string(pid),
        "--settle", "0",      "--timeout",          "20",           "--json"};
    argv.insert(argv.end(), options.begin(), options.end());
    std::string out, err;
    int status = RunToEnd(argv, &out, &err);
    EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status) << " " << err;
    return nlohmann::json::parse(out, nullptr, false);
}

TEST(Tools, IdleProbeHoldsConnectionsInSeveralClientProcesses) {
    CServer server;
    ASSERT_NE(server.Port(), 0) << server.Errors();
    nlohmann::json r =
        RunIdleProbe(server.Port(), server.Pid(), {"--connections", "5", "--per-process", "2"});
    ASSERT_TRUE(r.is_object()) << r;
    EXPECT_EQ(r["connections"], 5) << r;
    EXPECT_EQ(r["client_processes"], 3) << r;
    EXPECT_TRUE(r["stopped"].is_null()) << r;
    // Each connection has its socket, and on the thread engine its own
    // thread and stack mapping too.
    std::vector<std::string> perConnection = {"descriptors"};
    if (!TestEngineIsEvents()) perConnection = {"threads", "maps", "descriptors"};
    for (const std::string& figure : perConnection) {
        std::string name = figure;
        EXPECT_GE(r[name + "_after"].get<long long>() - r[name + "_before"].get<long long>(), 5)
            << name << " " << r;
    }
    for (const char* limit : {"open_files", "pid_max", "threads_max", "max_map_count"}) {
        EXPECT_GT(r["limits"][limit].get<long long>(), 0) << limit << " " << r;
    }
}

TEST(Tools, IdleProbeStopsWhereTheServerRunsOutOfDescriptors) {
    // 24 descriptors: the standard three, the listening socket, a spare one and
    // about 19 connections.
    CChildProcess server({"/bin/sh", "-c", "ulimit -n 24 && exec \"$0\" --port 0", kServe});
    std::string line;
    ASSERT_TRUE(server.ReadLine(&line, seconds(20))) << server.Errors();
    int port = std::stoi(line.substr(line.rfind(' ') + 1));
    nlohmann::json r = RunIdleProbe(port, server.Pid(), {"--connections", "40"});
    ASSERT_TRUE(r.is_object()) << r;
    int held = r["connections"].get<int>();
    EXPECT_GT(held, 10) << r;
    EXPECT_LT(held, 24) << r;
    ASSERT_TRUE(r["stopped"].is_object()) << r;
    EXPECT_EQ(r["stopped"]["at"], held + 1) << r;
    EXPECT_EQ(r["stopped"]["errno"], 0) << r;
    EXPECT_NE(r["stopped"]["reason"].get<std::string>().find("RLIMIT_NOFILE"), std::string::npos)
        << r;
    server.Signal(SIGTERM);
    EXPECT_TRUE(ExitedWith(server.Wait(seconds(20)), 0)) << server.Errors();
}
TEST(Tools, IdleProbeFailsWhenTheServerNeverAnswers) {
    CLoopbackSocket neverAccepts(true);
    std::string out, err;
    auto start = std::chrono::steady_clock::now();
    int status = RunToEnd({kIdle, "--port", neverAccepts.PortText(), "--server-pid",
                           std::to_string(getpid()), "--answer-timeout", "0.5", "--timeout", "20"},
                          &out, &err);
    EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(10));
    EXPECT_TRUE(ExitedWith(status, 1)) << Describe(status) << " " << err;
    EXPECT_NE(err.find("connection 1 could not be set up: its answer did not come within 0.5 s"),
              std::string::npos)
        << err;
}
#endif

}  // namespace
