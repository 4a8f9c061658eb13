// Public header of the TarquenListener module.
//
// CTqData owns one tagged value: empty, an integer, a double, a string, a
// binary or an array of further values. Hosts build requests and replies with
// it, and send and receive it over a CBasicSocket.
#ifndef TARQUEN_TQ_DATA_H
#define TARQUEN_TQ_DATA_H

#include <cstddef>

#include "tarquen/export.h"

struct data_any;    // one value word; opaque to hosts
struct tagVARIANT;  // automation VARIANT, from the platform library
class CBasicSocket;

// Misuse (asking for a number from an array, writing an element into a value
// that is not an array, ...) ends the process with a report on standard error;
// see docs/architecture.md for the exit statuses. An object belongs to one
// thread at a time; GetStr and StrFromArray may be called on several threads.
class TQ_EXPORT CTqData {
  public:
    // Storage comes from the module's value allocator, so an object made by the
    // module can be deleted by the host and the other way round.
    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;

    CTqData();                            // empty
    CTqData(int n);                       // integer (a double outside +-2^29)
    CTqData(double x);                    // integral x in +-2^29 becomes an integer
    CTqData(const char* text);            // copy of text; null gives ""
    CTqData(int len, const char* bytes);  // binary of len bytes; null bytes gives zeros
    CTqData(const CTqData& other);        // deep copy
    ~CTqData();

    // Deep copy; self-assignment keeps the value.
    CTqData& operator=(const CTqData& other);

    // Each assignment makes the new value before it releases the old one, so a
    // text lent by this object's own GetStr() may be assigned.
    void operator=(int n);
    void operator=(float x);
    void operator=(double x);
    void operator=(const char* text);
    // text is an automation string (a BSTR): its characters up to the first
    // zero become a string in the system code page (UTF-8); null gives "".
    void operator=(const unsigned short* text);

    void Empty();  // releases the value tree; the object is empty afterwards

    // Reading. GetStr's text is lent, to be read only: a string's own text
    // (valid until the object changes) or a formatted number (valid for the
    // life of the process, and shared, so never written to).
    int GetInt();
    double GetDouble();
    char* GetStr();
    data_any* GetOrnDataPtr();  // the value word itself, lent
    int IsEmpty();
    int IsInt();
    int IsNumber();
    int IsDouble();
    int IsString();
    int IsArray();
    int IsBinary();
    int ArraySize();

    // Array elements. A negative index, one past the end and an empty slot all
    // read as a missing element.
    CTqData* GetElement(int index);  // new object with a deep copy; caller deletes
    int IntFromArray(int index);
    int BoolFromArray(int index);
    double DoubleFromArray(int index);
    char* StrFromArray(int index);               // lent, to be read only, as GetStr's text
    int DataFromArray(int index, char** bytes);  // binary length; *bytes lent
    int ArrayElementIsEmpty(int index);

    // Building arrays. An empty object first becomes an array of index slots;
    // the array grows to index + 1 slots when needed. Arguments are copied.
    void MakeArray(int count);
    CTqData* NewArray(int count);  // new object; this one is not touched
    void AddDataToArray(int index, int n);
    void AddDataToArray(int index, double x);
    void AddDataToArray(int index, const char* text);
    void AddDataToArray(int index, CTqData* other);  // deep copy; null writes empty
    void AddBoolToArray(int index, int flag);        // -1 or 0

    // Over a socket. SendData sends the value, with message code code, as one
    // whole frame (also when several threads send on the socket) and returns 1
    // in every case: a failed send is not reported. The value is only read and
    // must not change meanwhile. ReadSomeData releases the value, then reads
    // one message: sent with code 0 it delivers the value alone, with another
    // code the whole [code, value, empty]; the object stays empty when nothing
    // could be read (the connection is over). REQUIRES: socket not null.
    int SendData(CBasicSocket* socket, int code);
    void ReadSomeData(CBasicSocket* socket);

    // Automation VARIANTs (the platform library's tarquen/platform/variant.h).
    // TqDataToVariant overwrites *variant, without clearing it, with the value:
    // an array as VT_ARRAY | VT_VARIANT (a one-dimensional SAFEARRAY from 0),
    // an integer as VT_I4, a double as VT_R8, a string as VT_BSTR, anything
    // else, or arrays nested deeper than 1024 levels, as VT_ERROR -1. The
    // caller owns the result and releases it with VariantClear.
    // VariantToTqData replaces the value with the conversion of variant,
    // which it only reads; a by-reference VARIANT is followed.
    void TqDataToVariant(tagVARIANT* variant);
    void VariantToTqData(tagVARIANT variant);

  private:
    friend class CTqDataAccess;  // the module moves values without copying them

    data_any* m_data;
};

#endif
