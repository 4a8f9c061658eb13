/*
 * Lets a caller find, add and change server records by naming fields. SetField and SetRequestField
 * only collect values and wishes in m_set and m_requested, which stay in force for all later
 * calls. Query, NewAndOK and OK work on the store and leave the resulting record in m_current,
 * from which get_Fields reads and on which OK builds. To change a record, a caller sets
 * server_name, calls Query, sets the new values and calls OK.
 */
#include "host/virtual_form.h"

#include <new>
#include <utility>

#include "host/record_fields.h"
#include "host/session_type_library.h"
#include "host/store_text.h"
#include "host/variant_text.h"
#include "tarquen/platform/code_page.h"

namespace {

constexpr char kTable[] = "serverregistry";
// In the order of the enum Field, which indexes this array, m_set and the list in FieldOf; a new
// field has to go into all of them at the same place.
constexpr const char* kFieldNames[] = {"server_name", "host_name", "host_port"};

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // Only A to Z are folded, whatever the locale; bytes of other UTF-8 characters have to match
    // exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string& CTqVirtualForm::FieldOf(TqServerRecord& record, Field field) {
    std::string* fields[] = {&record.serverName, &record.hostName, &record.hostPort};
    return *fields[field];
}

CTqVirtualForm* CTqVirtualForm::Create(CTqHostSession* session, std::string name,
                                       std::unique_ptr<CTqServerRegistryStore> store) {
    return new (std::nothrow) CTqVirtualForm(session, std::move(name), std::move(store));
}

CTqVirtualForm::CTqVirtualForm(CTqHostSession* session, std::string name,
                               std::unique_ptr<CTqServerRegistryStore> store)
    : CTqHostObject(g_tqVirtualFormInterface),
      m_session(session),
      m_name(std::move(name)),
      m_store(std::move(store)) {
    m_session->AddRef();
}

CTqVirtualForm::~CTqVirtualForm() {
    // This may be the last reference and destroy the session, so nothing may use m_session
    // afterwards.
    m_session->Release();
}

HRESULT CTqVirtualForm::SetField(BSTR table, BSTR field, VARIANT value) {
    Field found;
    HRESULT result = FindField(table, field, &found);
    if (FAILED(result)) return result;
    std::string text;
    if (FAILED(TqTextOfVariant(value, &text))) {
        return Fail(E_INVALIDARG,
                    std::string("the value of ") + kFieldNames[found] + " is not text");
    }
    if (!TqIsStorableText(text)) {
        return Fail(E_INVALIDARG, std::string("the value of ") + kFieldNames[found] +
                                      " holds a zero character or is not well-formed UTF-8");
    }
    // Stored only after every check, so a refused value leaves the earlier one in place.
    m_set[found] = std::move(text);
    return S_OK;
}

HRESULT CTqVirtualForm::SetRequestField(BSTR table, BSTR field) {
    Field found;
    HRESULT result = FindField(table, field, &found);
    // Requests add up in call order and duplicates stay: a field requested twice appears twice in
    // Fields.
    if (SUCCEEDED(result)) m_requested.push_back(found);
    return result;
}

HRESULT CTqVirtualForm::Query() {
    // Cleared before anything can fail, so that after an unsuccessful Query neither get_Fields nor
    // OK works on the record found earlier.
    m_current.reset();
    if (!m_set[kServerName]) return Fail(E_UNEXPECTED, "Query needs server_name set");
    TqServerRecord found;
    HRESULT result = m_store->Find(*m_set[kServerName], &found);
    if (FAILED(result)) return StoreFailure(result);
    // Finding nothing is an ordinary answer, so it bypasses Fail and leaves the session's latest
    // failure as it was.
    if (result == S_FALSE) return HOST_E_NO_RECORD;
    m_current = std::move(found);
    return S_OK;
}

HRESULT CTqVirtualForm::get_Fields(ITqFields** ppFields) {
    if (ppFields == nullptr) return E_POINTER;
    *ppFields = nullptr;
    if (!m_current) return Fail(HOST_E_NO_RECORD, "no current record: Query found none");
    std::vector<std::string> values;
    // The values are copied, so a collection already handed out keeps them when a later Query or
    // OK changes m_current.
    for (Field field : m_requested) values.push_back(FieldOf(*m_current, field));
    CTqRecordFields* fields = CTqRecordFields::Create(std::move(values));
    if (fields == nullptr) return Fail(E_OUTOFMEMORY, "out of memory");
    *ppFields = fields;
    return S_OK;
}

HRESULT CTqVirtualForm::NewAndOK() {
    for (unsigned field = 0; field < kFieldCount; ++field) {
        if (!m_set[field]) {
            return Fail(E_UNEXPECTED, std::string("NewAndOK needs ") + kFieldNames[field] + " set");
        }
    }
    // With all three fields set, nothing of an earlier current record gets into the new one.
    TqServerRecord record = RecordToWrite();
    HRESULT result = m_store->Insert(record);
    if (FAILED(result)) return StoreFailure(result);
    m_current = std::move(record);
    return S_OK;
}

HRESULT CTqVirtualForm::OK() {
    if (!m_current) return Fail(HOST_E_NO_RECORD, "no current record to store: Query found none");
    TqServerRecord record = RecordToWrite();
    // The name as last read or stored selects the row, while record may carry a new one. After
    // Query for "a" and SetField of server_name to "b", this renames "a" to "b", and m_current
    // then holds "b" for the next OK.
    HRESULT result = m_store->Update(m_current->serverName, record);
    if (FAILED(result)) return StoreFailure(result);
    m_current = std::move(record);
    return S_OK;
}

HRESULT CTqVirtualForm::CallMember(const TqMemberDesc& member, VARIANT* args, VARIANT* result) {
    // The cases follow the rows of kVirtualFormMembers, and the args indexes follow the parameter
    // order given there.
    switch (TqVirtualFormMember(Position(member))) {
        case kSetFieldMethod:
            return SetField(args[0].bstr, args[1].bstr, args[2]);
        case kSetRequestFieldMethod:
            return SetRequestField(args[0].bstr, args[1].bstr);
        case kQueryMethod:
            return Query();
        case kGetFields: {
            ITqFields* fields = nullptr;
            HRESULT status = get_Fields(&fields);
            result->dispatch = fields;
            return status;
        }
        case kNewAndOKMethod:
            return NewAndOK();
        case kOKMethod:
            return OK();
        case kTqVirtualFormMemberCount:
            break;
    }
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT CTqVirtualForm::FindField(BSTR table, BSTR field, Field* found) {
    std::string tableName = TqTextFromBstr(table), fieldName = TqTextFromBstr(field);
    if (!EqualIgnoringAsciiCase(tableName, kTable)) {
        return Fail(E_INVALIDARG,
                    "no table " + TqQuoteForMessage(tableName) + " (only " + kTable + ")");
    }
    for (unsigned i = 0; i < kFieldCount; ++i) {
        // The index found is the Field value itself, which works because the names stand in the
        // enum's order.
        if (EqualIgnoringAsciiCase(fieldName, kFieldNames[i])) {
            *found = Field(i);
            return S_OK;
        }
    }
    return Fail(E_INVALIDARG,
                std::string(kTable) + " has no field " + TqQuoteForMessage(fieldName));
}

HRESULT CTqVirtualForm::Fail(HRESULT result, const std::string& what) {
    return m_session->Fail(result, "virtual form " + TqQuoteForMessage(m_name) + ": " + what);
}

HRESULT CTqVirtualForm::StoreFailure(HRESULT result) {
    // Passed on without the form's name in front, unlike the form's own failures in Fail.
    return m_session->Fail(result, m_store->Message());
}

TqServerRecord CTqVirtualForm::RecordToWrite() const {
    // Without a current record this starts from empty texts. With current {"a", "h", "80"} and
    // only host_port set, to "81", the result is {"a", "h", "81"}; m_current itself is not
    // changed, so a failed write leaves it as it was.
    TqServerRecord record = m_current.value_or(TqServerRecord{});
    for (unsigned field = 0; field < kFieldCount; ++field) {
        if (m_set[field]) FieldOf(record, Field(field)) = *m_set[field];
    }
    return record;
}
