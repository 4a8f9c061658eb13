// Public header of the TarquenListener module.
//
// The host application's session object and the virtual forms it makes, as
// ITqListener::RegisterServer uses them to record a server in the host's
// server registry (the table serverregistry: server_name, host_name,
// host_port). The host implements these interfaces; the module relies on
// nothing else of the host's objects. RegisterServer calls them through
// their tables, one call at a time, on the thread that called it, and
// releases every object it got before it returns. Each interface is dual: a
// host object also answers QueryInterface for IDispatch, and scripts may
// drive it by the member names below.
//
// Every member returns an HRESULT; a negative one is a failure, after which
// the outputs hold nothing the caller must release. An output object comes
// with one reference, an output BSTR or VARIANT is new: the caller releases,
// frees or clears it. Arguments are only read (Item's index included).
#ifndef TARQUEN_TQ_SESSION_H
#define TARQUEN_TQ_SESSION_H

#include "tarquen/platform/dispatch.h"
#include "tarquen/platform/guid.h"
#include "tarquen/platform/object_runtime.h"
#include "tarquen/platform/variant.h"

constexpr IID IID_ITqSession = {
    0xE9123838, 0x39DC, 0x47C6, {0x86, 0xB2, 0x28, 0x0F, 0x1F, 0x2E, 0x02, 0x86}};
constexpr IID IID_ITqVirtualForm = {
    0x3760CB95, 0x8710, 0x4B3B, {0xA2, 0xA9, 0x8A, 0x45, 0x13, 0x50, 0x5A, 0x4C}};
constexpr IID IID_ITqFields = {
    0x6B43B7D1, 0x889D, 0x4456, {0xB6, 0xA6, 0x06, 0x5E, 0xCE, 0x43, 0x64, 0x35}};
constexpr IID IID_ITqField = {
    0x80E3D598, 0xAA33, 0x4D82, {0x9F, 0xF7, 0xEE, 0x3D, 0x34, 0xCA, 0xBA, 0x32}};

class ITqVirtualForm;
class ITqFields;
class ITqField;

// The host's session: the user's work with the host application.
class ITqSession : public IDispatch {
  public:
    // The activity table rep that the session works for, in *pVal.
    virtual HRESULT get_ActivityTableRep(BSTR* pVal) = 0;

    // A new virtual form, named by varFormName (a VT_BSTR), in *ppForm.
    virtual HRESULT CreateVirtualForm(VARIANT varFormName, ITqVirtualForm** ppForm) = 0;

    // Who works in the session: the user's name in *pUserName and the
    // activity table rep the user works for in *pActivityTableRep.
    // RegisterServer asks it just before it reads ActivityTableRep, and uses
    // neither its result nor its outputs (it frees them): the host may bring
    // the session's user up to date there.
    virtual HRESULT CurrentUser(BSTR* pUserName, BSTR* pActivityTableRep) = 0;

  protected:
    ~ITqSession() override = default;
};

// A view of a table of the host: the values set on it select a record
// (Query) or make one (NewAndOK, OK).
class ITqVirtualForm : public IDispatch {
  public:
    // Sets field of table to value: the value Query searches by, and the
    // one NewAndOK or OK writes.
    virtual HRESULT SetField(BSTR table, BSTR field, VARIANT value) = 0;

    // Adds field of table to the fields that Fields gives, in call order.
    virtual HRESULT SetRequestField(BSTR table, BSTR field) = 0;

    // Searches for the record that the fields set select (in serverregistry,
    // the record whose server_name is the one set). Success: it was found
    // and is the form's current record. Failure: there is none (or it
    // could not be searched for).
    virtual HRESULT Query() = 0;

    // The requested fields of the current record, in *ppFields.
    virtual HRESULT get_Fields(ITqFields** ppFields) = 0;

    // Adds a new record made of the fields set; it becomes current.
    virtual HRESULT NewAndOK() = 0;

    // Stores the fields set into the current record.
    virtual HRESULT OK() = 0;

  protected:
    ~ITqVirtualForm() override = default;
};

// The requested fields of a record, in request order.
class ITqFields : public IDispatch {
  public:
    // Field number *index (a VT_I4, counted from 0) in *ppField.
    virtual HRESULT Item(VARIANT* index, ITqField** ppField) = 0;

  protected:
    ~ITqFields() override = default;
};

// One field of a record.
class ITqField : public IDispatch {
  public:
    // The stored value in *pVal.
    virtual HRESULT get_Value(VARIANT* pVal) = 0;

  protected:
    ~ITqField() override = default;
};

#endif
