// An automation host: makes the TqListener object, connects a sink for its
// events, starts it, and answers every command with [command code, command
// data] through CommandResponse, until SIGINT or SIGTERM.
//   automation_host [PORT]    (default 5994)
#include <tarquen/platform/code_page.h>
#include <tarquen/platform/connection_point.h>
#include <tarquen/platform/counted_object.h>
#include <tarquen/tq_listener_object.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// The host's sink for _ITqListenerEvents. Its events come through Invoke, on
// the listener's threads, with their arguments last-first.
class CCommandSink final : public CTqCountedObject<IDispatch> {
  public:
    explicit CCommandSink(ITqListener* listener) : m_listener(listener) {}

    HRESULT GetTypeInfoCount(unsigned* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(unsigned, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
    HRESULT GetIDsOfNames(const IID&, OLECHAR**, unsigned, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }

    HRESULT Invoke(DISPID id, const IID&, LCID, std::uint16_t, DISPPARAMS* params, VARIANT*,
                   EXCEPINFO*, unsigned*) override {
        const VARIANT* args = params->args;
        switch (id) {
            case kDispidAcceptNotification:  // (client name, client number)
                std::fprintf(stderr, "hello from %s (%d)\n", TqTextFromBstr(args[1].bstr).c_str(),
                             args[0].i4);
                return S_OK;
            case kDispidShutdownNotification:
                std::fprintf(stderr, "client %d gone\n", args[0].i4);
                return S_OK;
            case kDispidCommandNotification:  // (code, header, data, handle)
                return Answer(args[3].i4, args[1], args[0].i4);
            default:
                return DISP_E_MEMBERNOTFOUND;
        }
    }

  private:
    ~CCommandSink() override = default;

    void* FindInterface(const IID& iid) override {
        if (iid == IID_IDispatch || iid == DIID__ITqListenerEvents) {
            return static_cast<IDispatch*>(this);
        }
        return nullptr;
    }

    // Builds the answer with CTqData, which converts to and from VARIANTs,
    // and hands it to the command that handle names.
    HRESULT Answer(int commandCode, const VARIANT& commandData, std::int32_t handle) {
        CTqData data, answer;
        data.VariantToTqData(commandData);
        answer.AddDataToArray(0, commandCode);
        answer.AddDataToArray(1, &data);  // a deep copy
        VARIANT result;
        answer.TqDataToVariant(&result);
        HRESULT answered = m_listener->CommandResponse(handle, result);
        VariantClear(&result);
        return answered;
    }

    ITqListener* const m_listener;  // not held: the object holds the sink
};

}  // namespace

int main(int argc, char** argv) {
    int port = argc > 1 ? std::atoi(argv[1]) : 5994;

    // Block the stop signals before the object starts its threads, so only
    // sigwait below sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    ITqListener* listener = nullptr;
    if (FAILED(TqCreateListenerObject(&listener))) {
        std::fprintf(stderr, "automation_host: cannot make the TqListener object\n");
        return 1;
    }
    IConnectionPointContainer* container = nullptr;
    listener->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    IConnectionPoint* events = nullptr;
    container->FindConnectionPoint(DIID__ITqListenerEvents, &events);
    container->Release();
    auto* sink = new CCommandSink(listener);
    std::uint32_t cookie = 0;
    events->Advise(sink, &cookie);  // the object holds the sink from here on

    listener->put_DefaultPort(port);
    int status = 0;
    if (FAILED(listener->Start())) {
        std::fprintf(stderr, "automation_host: cannot listen on port %d\n", port);
        status = 1;
    } else {
        std::printf("listening on port %d\n", port);
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stop, &signal);
    }

    events->Unadvise(cookie);
    events->Release();
    sink->Release();
    listener->Release();  // the last reference: stops the listener
    return status;
}
