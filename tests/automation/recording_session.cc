/*
 * Wraps a host's session, and the forms, field collections and fields obtained from it, in windows
 * that share one HostCalls. A forwarded method first hands its line to Pass, which records it,
 * runs the hook and decides whether the call fails; only then does the inner object get the call.
 * Objects that the inner call returns come back wrapped in turn, so recording follows the caller
 * from session to form to fields to field. HostCalls counts the living windows below the session,
 * and its Saw and SawInOrder search the lines afterwards.
 */
#include "automation/recording_session.h"

#include "tarquen/platform/counted_object.h"

namespace {

// Whether line is call, or call followed by its arguments (" ..." or "=...").
bool IsCall(const std::string& line, const std::string& call) {
    if (line.rfind(call, 0) != 0) return false;
    // The character after the prefix decides: "Item 1" matches the line "Item 1" but not "Item
    // 10", and "SetField serverregistry.host_port" matches the same line with "=5994" after it.
    return line.size() == call.size() || line[call.size()] == ' ' || line[call.size()] == '=';
}

std::string Shown(const VARIANT& value) {
    OwnedVariant text(VARIANT{});
    if (FAILED(VariantChangeType(&text.variant, &value, VT_BSTR))) {
        return "vt=" + std::to_string(value.vt);
    }
    return Utf8(text.variant.bstr);
}

// IUnknown and an IDispatch that offers nothing (the registration calls the
// host through its tables) for a window onto an object of Interface.
template <class Interface>
class CWindow : public CTqCountedObject<Interface> {
  public:
    // Takes over the caller's reference to inner instead of adding one. The session window passes
    // false for counted, since a test holds it throughout and live could otherwise never return to
    // 0.
    CWindow(Interface* inner, std::shared_ptr<HostCalls> calls, const IID& iid, bool counted)
        : m_inner(inner), m_calls(std::move(calls)), m_iid(iid), m_counted(counted) {
        if (m_counted) ++m_calls->live;
    }

    HRESULT GetTypeInfoCount(unsigned* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(unsigned, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, OLECHAR**, unsigned, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID, const IID&, LCID, std::uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                   unsigned*) override {
        return DISP_E_MEMBERNOTFOUND;
    }

  protected:
    ~CWindow() override {
        if (m_counted) --m_calls->live;
    }

    // Records line; false when the call is to fail.
    bool Pass(const std::string& line) {
        // Recorded before the hook and the verdict, so a call made to fail still shows in lines,
        // and a hook that blocks holds the call back from the inner object.
        m_calls->lines.push_back(line);
        if (m_calls->onCall) m_calls->onCall(line);
        return m_calls->failing.empty() || !IsCall(line, m_calls->failing);
    }

    Ref<Interface> m_inner;
    const std::shared_ptr<HostCalls> m_calls;

  private:
    static std::string Name(const IID& iid) {
        return iid == IID_ITqSession ? "ITqSession" : "another interface";
    }

    // The window's own interface is recorded, and may be made to fail.
    void* FindInterface(const IID& iid) override {
        // IDispatch is answered before Pass is reached, so asking for it leaves no line and cannot
        // be made to fail. The caller gets the window, not the inner object, or its later calls
        // would go unrecorded.
        if (iid == IID_IDispatch || (iid == m_iid && Pass("QueryInterface " + Name(iid)))) {
            return static_cast<Interface*>(this);
        }
        return nullptr;
    }

    const IID m_iid;
    const bool m_counted;
};

class CFieldWindow final : public CWindow<ITqField> {
  public:
    CFieldWindow(ITqField* inner, std::shared_ptr<HostCalls> calls, int index)
        : CWindow(inner, std::move(calls), IID_ITqField, true), m_index(index) {}
    HRESULT get_Value(VARIANT* pVal) override {
        if (!Pass("Value " + std::to_string(m_index))) return E_FAIL;
        return m_inner->get_Value(pVal);
    }

  private:
    // The position the field was asked for by, or -1 when the index was not a VT_I4.
    const int m_index;
};

class CFieldsWindow final : public CWindow<ITqFields> {
  public:
    CFieldsWindow(ITqFields* inner, std::shared_ptr<HostCalls> calls)
        : CWindow(inner, std::move(calls), IID_ITqFields, true) {}
    HRESULT Item(VARIANT* index, ITqField** ppField) override {
        bool isIndex = index != nullptr && index->vt == VT_I4;
        if (!Pass(isIndex ? "Item " + std::to_string(index->i4)
                          : "Item vt=" + std::to_string(index != nullptr ? index->vt : 0))) {
            // Returns before ppField is written, so a failure made here leaves the caller's
            // pointer as it was.
            return E_FAIL;
        }
        ITqField* field = nullptr;
        // The inner field stays in a local because the caller may only see its window. When the
        // host fails, the caller gets null and no window is counted.
        HRESULT result = m_inner->Item(index, &field);
        *ppField = SUCCEEDED(result) ? new CFieldWindow(field, m_calls, isIndex ? index->i4 : -1)
                                     : nullptr;
        return result;
    }
};

class CFormWindow final : public CWindow<ITqVirtualForm> {
  public:
    CFormWindow(ITqVirtualForm* inner, std::shared_ptr<HostCalls> calls)
        : CWindow(inner, std::move(calls), IID_ITqVirtualForm, true) {}
    HRESULT SetField(BSTR table, BSTR field, VARIANT value) override {
        if (!Pass("SetField " + Utf8(table) + "." + Utf8(field) + "=" + Shown(value))) {
            return E_FAIL;
        }
        return m_inner->SetField(table, field, value);
    }
    HRESULT SetRequestField(BSTR table, BSTR field) override {
        if (!Pass("SetRequestField " + Utf8(table) + "." + Utf8(field))) return E_FAIL;
        return m_inner->SetRequestField(table, field);
    }
    HRESULT Query() override { return Pass("Query") ? m_inner->Query() : E_FAIL; }
    HRESULT get_Fields(ITqFields** ppFields) override {
        if (!Pass("Fields")) return E_FAIL;
        ITqFields* fields = nullptr;
        HRESULT result = m_inner->get_Fields(&fields);
        *ppFields = SUCCEEDED(result) ? new CFieldsWindow(fields, m_calls) : nullptr;
        return result;
    }
    HRESULT NewAndOK() override { return Pass("NewAndOK") ? m_inner->NewAndOK() : E_FAIL; }
    HRESULT OK() override { return Pass("OK") ? m_inner->OK() : E_FAIL; }
};

class CSessionWindow final : public CWindow<ITqSession> {
  public:
    CSessionWindow(ITqSession* inner, std::shared_ptr<HostCalls> calls)
        : CWindow(inner, std::move(calls), IID_ITqSession, false) {}
    HRESULT get_ActivityTableRep(BSTR* pVal) override {
        return Pass("ActivityTableRep") ? m_inner->get_ActivityTableRep(pVal) : E_FAIL;
    }
    HRESULT CreateVirtualForm(VARIANT varFormName, ITqVirtualForm** ppForm) override {
        if (!Pass("CreateVirtualForm " + Shown(varFormName))) return E_FAIL;
        ITqVirtualForm* form = nullptr;
        HRESULT result = m_inner->CreateVirtualForm(varFormName, &form);
        *ppForm = SUCCEEDED(result) ? new CFormWindow(form, m_calls) : nullptr;
        return result;
    }
    HRESULT CurrentUser(BSTR* pUserName, BSTR* pActivityTableRep) override {
        if (!Pass("CurrentUser")) return E_FAIL;
        return m_inner->CurrentUser(pUserName, pActivityTableRep);
    }
};

}  // namespace

bool HostCalls::Saw(const std::string& call) const {
    return SawInOrder({call});
}

bool HostCalls::SawInOrder(const std::vector<std::string>& calls) const {
    std::size_t next = 0;
    // Takes the earliest match for each call in turn: for Query, Fields, Item 0 and the calls
    // {Query, Item 0}, next goes 1, 1, 2. An empty list of calls is in order at once.
    for (const std::string& line : lines) {
        if (next < calls.size() && IsCall(line, calls[next])) ++next;
    }
    return next == calls.size();
}

Ref<ITqSession> RecordingSession(ITqSession* session, std::shared_ptr<HostCalls> calls) {
    // The window takes over one reference, so one is added here and the caller keeps its own.
    session->AddRef();
    return Ref<ITqSession>(new CSessionWindow(session, std::move(calls)));
}
