// Error objects and each thread's own error object.
#include "tarquen/platform/error_info.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/automation_values.h"

namespace {

// Fills a new error object through ICreateErrorInfo and returns its reading side with one
// reference, which the caller must release.
IErrorInfo* MakeErrorInfo(const std::u16string& source, const std::u16string& description,
                          const GUID& iid) {
    ICreateErrorInfo* create = nullptr;
    EXPECT_EQ(CreateErrorInfo(&create), S_OK);
    // These strings are freed when the function returns, while callers read the texts later, so
    // the setters have to keep copies.
    OwnedBstr sourceText(NewBstr(source)), descriptionText(NewBstr(description));
    EXPECT_EQ(create->SetSource(sourceText.get()), S_OK);
    EXPECT_EQ(create->SetDescription(descriptionText.get()), S_OK);
    EXPECT_EQ(create->SetGUID(iid), S_OK);
    IErrorInfo* info = nullptr;
    EXPECT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    // QueryInterface added a second reference. Dropping the creating one leaves the caller with
    // the only one, which is why a later Release can be expected to return 0.
    create->Release();
    return info;
}

// Counts its references and says when they are gone.
class CCountedErrorInfo : public IErrorInfo {
  public:
    HRESULT QueryInterface(const IID&, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++references; }
    // Never deletes, so the tests can keep the object on the stack and read the count after it was
    // released.
    std::uint32_t Release() override { return --references; }
    HRESULT GetGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetSource(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetDescription(BSTR*) override { return E_NOTIMPL; }

    std::atomic<std::uint32_t> references{1};
};

TEST(ErrorInfo, KeepsWhatItWasGiven) {
    constexpr GUID kIid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    IErrorInfo* info = MakeErrorInfo(u"TarquenListener.TqListener.1", u"Bad argument.", kIid);
    BSTR source = nullptr, description = nullptr;
    GUID iid{};
    ASSERT_EQ(info->GetSource(&source), S_OK);
    ASSERT_EQ(info->GetDescription(&description), S_OK);
    ASSERT_EQ(info->GetGUID(&iid), S_OK);
    EXPECT_EQ(Utf16(source), u"TarquenListener.TqListener.1");
    EXPECT_EQ(Utf16(description), u"Bad argument.");
    EXPECT_EQ(iid, kIid);
    // Each getter hands out a string that belongs to the caller, so both are freed here, apart
    // from the object.
    SysFreeString(source);
    SysFreeString(description);
    EXPECT_EQ(info->GetSource(nullptr), E_POINTER);
    EXPECT_EQ(info->Release(), 0u);

    // Texts never set read as null.
    ICreateErrorInfo* empty = nullptr;
    ASSERT_EQ(CreateErrorInfo(&empty), S_OK);
    IErrorInfo* read = nullptr;
    ASSERT_EQ(empty->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&read)), S_OK);
    unsigned short marker[1] = {0};
    // A start value other than null shows that the getter writes null itself. The marker is no
    // real BSTR and must not be freed.
    source = marker;
    ASSERT_EQ(read->GetSource(&source), S_OK);
    EXPECT_EQ(source, nullptr);
    read->Release();
    empty->Release();
    EXPECT_EQ(CreateErrorInfo(nullptr), E_POINTER);
}

TEST(ErrorInfo, EachThreadHasItsOwnAndGetTakesIt) {
    IErrorInfo* mine = MakeErrorInfo(u"main", u"main's failure", GUID_NULL);
    ASSERT_EQ(SetErrorInfo(0, mine), S_OK);
    // SetErrorInfo took its own reference, so the count goes from 2 to 1 and the object lives on.
    mine->Release();  // the thread holds it now

    std::thread other([] {
        IErrorInfo* info = nullptr;
        // The main thread has an error object at this moment, yet the new thread finds none.
        // S_FALSE is a success code, so callers must compare with it; FAILED would not notice the
        // empty case.
        EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
        EXPECT_EQ(info, nullptr);
        IErrorInfo* its = MakeErrorInfo(u"other", u"other's failure", GUID_NULL);
        // Left in place when the thread ends, and the main thread must still find its own
        // afterwards.
        SetErrorInfo(0, its);
        its->Release();
    });
    other.join();

    IErrorInfo* taken = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
    BSTR source = nullptr;
    taken->GetSource(&source);
    EXPECT_EQ(Utf16(source), u"main");
    SysFreeString(source);
    // Getting moves the thread's reference to the caller instead of adding one, so this Release is
    // the last.
    EXPECT_EQ(taken->Release(), 0u) << "handed over with its reference";
    EXPECT_EQ(GetErrorInfo(0, &taken), S_FALSE);
    EXPECT_EQ(GetErrorInfo(0, nullptr), E_POINTER);
}

// The one-call forms: what a failing member sets is what its caller takes,
// in UTF-8 both ways; taking leaves the thread without one.
TEST(ErrorInfo, SetErrorObjectAndTakeErrorDescription) {
    constexpr GUID kIid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    ASSERT_EQ(TqSetErrorObject(kIid, "Grüße.Source", "Zu groß."), S_OK);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR source = nullptr;
    GUID iid{};
    info->GetSource(&source);
    info->GetGUID(&iid);
    EXPECT_EQ(Utf16(source), u"Grüße.Source");
    EXPECT_EQ(iid, kIid);
    SysFreeString(source);
    // GetErrorInfo emptied the thread's place, so without this the next call would find nothing to
    // take. Setting adds a reference, hence the Release that follows.
    SetErrorInfo(0, info);  // given back, for the caller's side
    info->Release();

    EXPECT_EQ(TqTakeErrorDescription(), "Zu groß.");
    EXPECT_EQ(TqTakeErrorDescription(), "") << "taken";
    ICreateErrorInfo* empty = nullptr;
    ASSERT_EQ(CreateErrorInfo(&empty), S_OK);
    IErrorInfo* blank = nullptr;
    empty->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&blank));
    // An object without a description gives the same empty text as no object at all, but it is
    // still taken, as the S_FALSE below shows.
    SetErrorInfo(0, blank);
    blank->Release();
    empty->Release();
    EXPECT_EQ(TqTakeErrorDescription(), "") << "no description";
    EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
}

TEST(ErrorInfo, ReplacedAndThreadEndReleaseTheOldOne) {
    // Declared before the thread, since the thread holds references to both until it ends.
    CCountedErrorInfo first, second;
    std::thread holder([&] {
        SetErrorInfo(0, &first);
        EXPECT_EQ(first.references, 2u);
        SetErrorInfo(0, &second);
        EXPECT_EQ(first.references, 1u) << "replaced";
    });
    holder.join();
    // The join above makes this readable: the thread's own cleanup has run by then and has dropped
    // the count from 2 to 1.
    EXPECT_EQ(second.references, 1u) << "released when its thread ended";

    SetErrorInfo(0, &first);
    // Setting null is the way to clear the place, and it releases the held object like a
    // replacement does.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(first.references, 1u) << "cleared";
}

}  // namespace
