// The host's session object and its virtual forms over a real server
// registry, late-bound as a script drives them and through their tables.
#include "host/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/registry_databases.h"
#include "tarquen/platform/code_page.h"

namespace {

using ::testing::HasSubstr;

struct ReleaseReference {
    void operator()(IUnknown* object) const { object->Release(); }
};
template <class Interface>
using Ref = std::unique_ptr<Interface, ReleaseReference>;

VARIANT Text(const std::string& text) {
    VARIANT value;
    value.vt = VT_BSTR;
    value.bstr = TqBstrFromText(text);
    return value;
}

VARIANT OfType(VARTYPE type) {
    VARIANT value;
    VariantInit(&value);
    value.vt = type;
    return value;
}

VARIANT Int(int number) {
    VARIANT value;
    value.vt = VT_I4;
    value.i4 = number;
    return value;
}

// Calls member name of object by name, as a script does: arguments in call
// order (cleared afterwards), the member's value in *result when given.
HRESULT Call(IDispatch* object, std::u16string name, std::vector<VARIANT> args,
             VARIANT* result = nullptr, std::uint16_t flags = DISPATCH_METHOD) {
    OLECHAR* names[] = {reinterpret_cast<OLECHAR*>(name.data())};
    DISPID id = DISPID_UNKNOWN;
    HRESULT found = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(found)) return found;
    std::vector<VARIANT> lastFirst(args.rbegin(), args.rend());
    DISPPARAMS params = {lastFirst.data(), nullptr, unsigned(lastFirst.size()), 0};
    if (result != nullptr) VariantInit(result);
    HRESULT status =
        object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
    for (VARIANT& arg : args) {
        if (!(arg.vt & VT_BYREF)) VariantClear(&arg);
    }
    return status;
}

std::string TextOf(VARIANT& value) {
    std::string text = value.vt == VT_BSTR ? TqTextFromBstr(value.bstr) : "<not text>";
    VariantClear(&value);
    return text;
}

class SessionTest : public ::testing::TestWithParam<DatabaseKind> {
  protected:
    void SetUp() override {
        TQ_NEW_TEST_DATABASE(GetParam(), m_database);
        m_database->Insert({"sentinel", "elsewhere", "1"});
        TqSessionSettings settings;
        settings.registry = m_database->Configuration();
        settings.userName = "ann";
        settings.activityTableRep = "R12";
        m_session.reset(CTqHostSession::Create(settings));
        ASSERT_NE(m_session, nullptr);
    }

    // A new form of the session, through its table.
    Ref<ITqVirtualForm> NewForm() {
        ITqVirtualForm* form = nullptr;
        VARIANT name = Text("SERVER REGISTRY");
        EXPECT_EQ(m_session->CreateVirtualForm(name, &form), S_OK) << m_session->LastFailure();
        VariantClear(&name);
        return Ref<ITqVirtualForm>(form);
    }

    std::unique_ptr<TestDatabase> m_database;
    Ref<CTqHostSession> m_session;
};

INSTANTIATE_TEST_SUITE_P(Databases, SessionTest,
                         ::testing::Values(DatabaseKind::kSqlite, DatabaseKind::kPostgres),
                         [](const auto& info) { return DatabaseKindName(info.param); });

TEST_P(SessionTest, AScriptAddsFindsAndUpdatesARecordThroughForms) {
    IDispatch* session = m_session.get();
    VARIANT value;
    ASSERT_EQ(Call(session, u"ActivityTableRep", {}, &value, DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(TextOf(value), "R12");
    BSTR user = nullptr, rep = nullptr;
    VARIANT userOut = OfType(VT_BYREF | VT_BSTR), repOut = OfType(VT_BYREF | VT_BSTR);
    userOut.byref = &user;
    repOut.byref = &rep;
    ASSERT_EQ(Call(session, u"CurrentUser", {userOut, repOut}), S_OK);
    EXPECT_EQ(TqTextFromBstr(user), "ann");
    EXPECT_EQ(TqTextFromBstr(rep), "R12");
    SysFreeString(user);
    SysFreeString(rep);

    // A name without a record: the query finds none, and the form adds one.
    ASSERT_EQ(Call(session, u"CreateVirtualForm", {Text("SERVER REGISTRY")}, &value), S_OK);
    ASSERT_EQ(value.vt, VT_DISPATCH);
    Ref<IDispatch> adding(value.dispatch);
    EXPECT_EQ(Call(adding.get(), u"SetField",
                   {Text("serverregistry"), Text("server_name"), Text("Orders")}),
              S_OK);
    EXPECT_EQ(Call(adding.get(), u"Query", {}), HOST_E_NO_RECORD);
    EXPECT_EQ(
        Call(adding.get(), u"SetField", {Text("serverregistry"), Text("host_name"), Text("pc7")}),
        S_OK);
    EXPECT_EQ(
        Call(adding.get(), u"SetField", {Text("SERVERREGISTRY"), Text("HOST_PORT"), Int(5994)}),
        S_OK);
    EXPECT_EQ(Call(adding.get(), u"NewAndOK", {}), S_OK) << m_session->LastFailure();
    EXPECT_EQ(m_database->Find("Orders"), (TqServerRecord{"Orders", "pc7", "5994"}));

    // The record found: its requested fields in request order, then updated.
    ASSERT_EQ(Call(session, u"CreateVirtualForm", {Text("Another form")}, &value), S_OK);
    Ref<IDispatch> finding(value.dispatch);
    EXPECT_EQ(Call(finding.get(), u"SetRequestField", {Text("serverregistry"), Text("host_port")}),
              S_OK);
    EXPECT_EQ(Call(finding.get(), u"SetRequestField", {Text("serverregistry"), Text("host_name")}),
              S_OK);
    EXPECT_EQ(Call(finding.get(), u"SetField",
                   {Text("serverregistry"), Text("server_name"), Text("ORDERS")}),
              S_OK);
    EXPECT_EQ(Call(finding.get(), u"Query", {}), HOST_E_NO_RECORD) << "names keep their case";
    EXPECT_EQ(Call(finding.get(), u"SetField",
                   {Text("serverregistry"), Text("server_name"), Text("Orders")}),
              S_OK);
    ASSERT_EQ(Call(finding.get(), u"Query", {}), S_OK);
    ASSERT_EQ(Call(finding.get(), u"Fields", {}, &value, DISPATCH_PROPERTYGET), S_OK);
    ASSERT_EQ(value.vt, VT_DISPATCH);
    Ref<IDispatch> fields(value.dispatch);
    for (auto [index, expected] : {std::pair<int, std::string>{0, "5994"}, {1, "pc7"}}) {
        ASSERT_EQ(Call(fields.get(), u"Item", {Int(index)}, &value), S_OK);
        Ref<IDispatch> field(value.dispatch);
        ASSERT_EQ(Call(field.get(), u"Value", {}, &value, DISPATCH_PROPERTYGET), S_OK);
        EXPECT_EQ(TextOf(value), expected);
    }
    EXPECT_EQ(Call(fields.get(), u"Item", {Int(2)}, &value), DISP_E_BADINDEX);
    EXPECT_EQ(
        Call(finding.get(), u"SetField", {Text("serverregistry"), Text("host_name"), Text("pc9")}),
        S_OK);
    EXPECT_EQ(Call(finding.get(), u"OK", {}), S_OK) << m_session->LastFailure();
    EXPECT_EQ(m_database->Find("Orders"), (TqServerRecord{"Orders", "pc9", "5994"}));
    EXPECT_EQ(m_database->Count(), 2);
}

TEST_P(SessionTest, MisuseIsRefusedWithAMessageAndChangesNothing) {
    auto set = [](ITqVirtualForm* form, const char* table, const char* field, VARIANT value) {
        VARIANT tableName = Text(table), fieldName = Text(field);
        HRESULT result = form->SetField(tableName.bstr, fieldName.bstr, value);
        VariantClear(&tableName);
        VariantClear(&fieldName);
        VariantClear(&value);
        return result;
    };
    auto setName = [&](ITqVirtualForm* form) {
        return set(form, "serverregistry", "server_name", Text("Orders"));
    };
    VARIANT null = OfType(VT_NULL);
    struct Case {
        const char* what;
        std::function<HRESULT(ITqVirtualForm*)> misuse;
        HRESULT result;
        std::string message;
    } cases[] = {
        {"another table",
         [&](ITqVirtualForm* form) { return set(form, "accounts", "server_name", Text("x")); },
         E_INVALIDARG, "no table \"accounts\" (only serverregistry)"},
        {"a field the table lacks",
         [&](ITqVirtualForm* form) { return set(form, "serverregistry", "owner", Text("x")); },
         E_INVALIDARG, "serverregistry has no field \"owner\""},
        {"a value that is no text",
         [&](ITqVirtualForm* form) { return set(form, "serverregistry", "server_name", null); },
         E_INVALIDARG, "the value of server_name is not text"},
        {"a value with a zero character",
         [&](ITqVirtualForm* form) {
             return set(form, "serverregistry", "host_name", Text(std::string("pc\0007", 4)));
         },
         E_INVALIDARG, "the value of host_name holds a zero character"},
        {"a query without a name", [](ITqVirtualForm* form) { return form->Query(); }, E_UNEXPECTED,
         "Query needs server_name set"},
        {"fields without a record",
         [](ITqVirtualForm* form) {
             ITqFields* fields = nullptr;
             return form->get_Fields(&fields);
         },
         HOST_E_NO_RECORD, "no current record"},
        {"a new record without its host",
         [&](ITqVirtualForm* form) {
             setName(form);
             return form->NewAndOK();
         },
         E_UNEXPECTED, "NewAndOK needs host_name set"},
        {"storing without a record",
         [&](ITqVirtualForm* form) {
             setName(form);
             form->Query();
             return form->OK();
         },
         HOST_E_NO_RECORD, "no current record to store"},
        {"a name that is taken",
         [&](ITqVirtualForm* form) {
             set(form, "serverregistry", "server_name", Text("sentinel"));
             set(form, "serverregistry", "host_name", Text("pc7"));
             set(form, "serverregistry", "host_port", Text("1"));
             return form->NewAndOK();
         },
         HOST_E_DUPLICATE_NAME, "server \"sentinel\" is registered already"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<ITqVirtualForm> form = NewForm();
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(c.misuse(form.get()), c.result);
        EXPECT_THAT(m_session->LastFailure(), HasSubstr(c.message));
    }
    VARIANT noName = OfType(VT_EMPTY);
    ITqVirtualForm* form = nullptr;
    EXPECT_EQ(m_session->CreateVirtualForm(noName, &form), E_INVALIDARG);
    EXPECT_EQ(form, nullptr);
    EXPECT_EQ(m_database->Count(), 1);
    EXPECT_EQ(m_database->Find("sentinel"), (TqServerRecord{"sentinel", "elsewhere", "1"}));
}

TEST_P(SessionTest, AFormWhoseRecordWentCannotStoreIt) {
    Ref<ITqVirtualForm> form = NewForm();
    VARIANT table = Text("serverregistry"), field = Text("server_name"), name = Text("sentinel");
    ASSERT_EQ(form->SetField(table.bstr, field.bstr, name), S_OK);
    ASSERT_EQ(form->Query(), S_OK);
    // Another host renames the record meanwhile.
    Ref<ITqVirtualForm> other = NewForm();
    VARIANT renamed = Text("renamed");
    ASSERT_EQ(other->SetField(table.bstr, field.bstr, name), S_OK);
    ASSERT_EQ(other->Query(), S_OK);
    ASSERT_EQ(other->SetField(table.bstr, field.bstr, renamed), S_OK);
    ASSERT_EQ(other->OK(), S_OK);

    EXPECT_EQ(form->OK(), HOST_E_NO_RECORD);
    EXPECT_THAT(m_session->LastFailure(), HasSubstr("no record of server \"sentinel\""));
    EXPECT_EQ(m_database->Find("renamed"), (TqServerRecord{"renamed", "elsewhere", "1"}));
    for (VARIANT* text : {&table, &field, &name, &renamed}) VariantClear(text);
}

}  // namespace
