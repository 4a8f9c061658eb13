/*
 * Delivers one event to the sinks of a connection point in turn. TqFireEvent takes a sink, calls
 * it through InvokeSink and releases it before it takes the next. CArgumentCopies keeps what one
 * sink does to its arguments from reaching the sinks after it.
 */
#include "automation/event_firing.h"

#include "tarquen/platform/type_library.h"

namespace {

// Deep copies of count arguments, cleared when the copies go.
class CArgumentCopies {
  public:
    CArgumentCopies(const VARIANT* args, unsigned count) : m_count(count) {
        for (unsigned i = 0; i < count; ++i) {
            VariantInit(&m_copies[i]);
            HRESULT result = VariantCopy(&m_copies[i], &args[i]);
            if (FAILED(result)) {
                // VT_ERROR owns no memory, so the destructor can clear a failed copy like the
                // others.
                m_copies[i].vt = VT_ERROR;
                m_copies[i].error = result;
            }
        }
    }
    ~CArgumentCopies() {
        for (unsigned i = 0; i < m_count; ++i) VariantClear(&m_copies[i]);
    }
    CArgumentCopies(const CArgumentCopies&) = delete;
    CArgumentCopies& operator=(const CArgumentCopies&) = delete;

    VARIANT* get() { return m_copies; }

  private:
    const unsigned m_count;
    VARIANT m_copies[kTqMaxParams];
};

void InvokeSink(IDispatch* sink, DISPID event, VARIANT* args, unsigned count, bool hasResult) {
    DISPPARAMS params = {args, nullptr, count, 0};
    VARIANT result;
    VariantInit(&result);
    sink->Invoke(event, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                 hasResult ? &result : nullptr, nullptr, nullptr);
    // A result may own a string or an object; one that was not asked for is still VT_EMPTY.
    VariantClear(&result);
}

}  // namespace

void TqFireEvent(CTqConnectionPoint& sinks, DISPID event, VARIANT* args, unsigned count,
                 bool hasResult) {
    const std::size_t sinkCount = sinks.SinkCount();
    for (std::size_t i = 0; i < sinkCount; ++i) {
        IUnknown* taken = sinks.SinkAt(i);
        if (taken == nullptr) continue;
        // The point holds what Advise got for the event interface, which is
        // a dispatch interface.
        auto* sink = static_cast<IDispatch*>(taken);
        // With 3 sinks, positions 0 and 1 get copies and position 2 gets args; a single sink costs
        // no copy.
        if (i + 1 == sinkCount) {
            InvokeSink(sink, event, args, count, hasResult);
        } else {
            CArgumentCopies copies(args, count);
            InvokeSink(sink, event, copies.get(), count, hasResult);
        }
        sink->Release();
    }
}
