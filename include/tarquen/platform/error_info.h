// Error objects: what a failing automation member tells its caller besides
// its HRESULT. The member makes one with CreateErrorInfo, fills it through
// ICreateErrorInfo and makes it its thread's error object with SetErrorInfo;
// the caller, on the same thread, takes it with GetErrorInfo. An object
// tells through ISupportErrorInfo which of its interfaces do this.
//
// Each thread has its own error object, or none; a thread's error object is
// released when the thread ends. An error object itself belongs to one
// thread at a time.
#ifndef TARQUEN_PLATFORM_ERROR_INFO_H
#define TARQUEN_PLATFORM_ERROR_INFO_H

#include <cstdint>
#include <string>
#include <string_view>

#include "tarquen/platform/bstr.h"
#include "tarquen/platform/dispatch.h"
#include "tarquen/platform/export.h"
#include "tarquen/platform/object_runtime.h"

constexpr IID IID_IErrorInfo = {
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
constexpr IID IID_ICreateErrorInfo = {
    0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
constexpr IID IID_ISupportErrorInfo = {
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

// Reading an error object. Each getter stores a new value that the caller
// owns (a BSTR the caller frees; null when the text was never set) and
// returns S_OK, or E_POINTER for a null output.
class IErrorInfo : public IUnknown {
  public:
    virtual HRESULT GetGUID(GUID* iid) = 0;  // the interface that failed
    virtual HRESULT GetSource(BSTR* source) = 0;
    virtual HRESULT GetDescription(BSTR* description) = 0;

  protected:
    ~IErrorInfo() override = default;
};

// Filling an error object. Each setter copies its argument (a null text
// clears it) and returns S_OK, or E_OUTOFMEMORY leaving the field as it was.
class ICreateErrorInfo : public IUnknown {
  public:
    virtual HRESULT SetGUID(const GUID& iid) = 0;
    virtual HRESULT SetSource(const OLECHAR* source) = 0;  // zero-terminated
    virtual HRESULT SetDescription(const OLECHAR* description) = 0;

  protected:
    ~ICreateErrorInfo() override = default;
};

class ISupportErrorInfo : public IUnknown {
  public:
    // S_OK when the members of interface iid set error objects, else S_FALSE.
    virtual HRESULT InterfaceSupportsErrorInfo(const IID& iid) = 0;

  protected:
    ~ISupportErrorInfo() override = default;
};

// A new, empty error object with one reference in *info (its IErrorInfo comes
// from QueryInterface). S_OK, E_POINTER for a null info, E_OUTOFMEMORY (then
// *info is null). Thread safe.
TQ_PLATFORM_EXPORT HRESULT CreateErrorInfo(ICreateErrorInfo** info);

// Makes info the calling thread's error object (adding a reference) and
// releases the one it replaces; a null info leaves the thread without one.
// reserved is not read (0 by convention). Returns S_OK.
TQ_PLATFORM_EXPORT HRESULT SetErrorInfo(std::uint32_t reserved, IErrorInfo* info);

// Hands the calling thread's error object to the caller, with its reference,
// and leaves the thread without one: S_OK. S_FALSE and null when the thread
// has none; E_POINTER for a null info.
TQ_PLATFORM_EXPORT HRESULT GetErrorInfo(std::uint32_t reserved, IErrorInfo** info);

// What a failing member does in one call: makes a new error object of iid,
// source and description (UTF-8, each up to its first zero character, as
// the setters take it) the calling thread's, releasing the one it replaces.
// S_OK (a text that memory could not be found for reads as null);
// E_OUTOFMEMORY when no error object can be made, and the thread is then
// left without one, so that an older one does not pass for this failure.
TQ_PLATFORM_EXPORT HRESULT TqSetErrorObject(const GUID& iid, std::string_view source,
                                            std::string_view description);

// What a caller does in one call: the description of the calling thread's
// error object in UTF-8, taking the object as GetErrorInfo does; "" when
// the thread has none, or its description is null.
TQ_PLATFORM_EXPORT std::string TqTakeErrorDescription();

#endif
