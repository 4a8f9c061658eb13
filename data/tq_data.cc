/*
 * Wraps one value pointer, m_data, in an object that owns it; a null pointer is the empty value.
 * Assignments build a new value and swap it in through Replace, which releases the old one, while
 * the readers pass the pointer, or one element of it, to the Vx functions. Element writers all go
 * through WriteElement, which may replace the array pointer itself. Sending, receiving and variant
 * conversion are handed to the framing and bridge functions, and CTqDataAccess moves values in and
 * out without a copy.
 */
#include "tarquen/tq_data.h"

#include <utility>

#include "data/data_access.h"
#include "data/variant_bridge.h"
#include "framing/framing.h"
#include "value/allocator.h"
#include "value/convert.h"
#include "value/value.h"

// Objects made with new, such as those from GetElement and NewArray, take their memory from
// VxMalloc, so it must go back through the matching delete below and not through plain free.
void* CTqData::operator new(std::size_t size) {
    return VxMalloc(int(size));
}
void CTqData::operator delete(void* block) noexcept {
    VxFree(block);
}

CTqData::CTqData() : m_data(nullptr) {}
CTqData::CTqData(int n) : m_data(VxFromInt(n)) {}
CTqData::CTqData(double x) : m_data(VxFromDouble(x)) {}
// The caller gives no length for text, so -1 is passed in its place; the binary constructor below
// needs a real count.
CTqData::CTqData(const char* text) : m_data(VxNewString(-1, text)) {}
CTqData::CTqData(int len, const char* bytes) : m_data(VxNewBinary(len, bytes)) {}
CTqData::CTqData(const CTqData& other) : m_data(VxTaskCopyData(other.m_data)) {}
CTqData::~CTqData() {
    Empty();
}

namespace {
// Makes the new value before releasing the old one, so that the new value may
// be built from text that lies inside the old one.
void Replace(data_any*& slot, data_any* value) {
    // The slot already holds the new value when the old one is released, so it does not point at
    // freed memory. A null value just empties the slot.
    data_any* old = slot;
    slot = value;
    VxTaskFreeData(old);
}
}  // namespace

CTqData& CTqData::operator=(const CTqData& other) {
    // The test only saves a needless copy: Replace releases the old value after the copy is made,
    // so self-assignment would work without it.
    if (this != &other) Replace(m_data, VxTaskCopyData(other.m_data));
    return *this;
}
void CTqData::operator=(int n) {
    Replace(m_data, VxFromInt(n));
}
void CTqData::operator=(float x) {
    // Widening keeps the float's own rounding: 0.1f is passed on as about 0.100000001490116, not
    // as 0.1.
    Replace(m_data, VxFromDouble(double(x)));
}
void CTqData::operator=(double x) {
    Replace(m_data, VxFromDouble(x));
}
void CTqData::operator=(const char* text) {
    Replace(m_data, VxNewString(-1, text));
}

void CTqData::Empty() {
    Replace(m_data, nullptr);
}

int CTqData::GetInt() {
    return VxIntFromDataPtr(m_data);
}
double CTqData::GetDouble() {
    return VxFloatFromDataPtr(m_data);
}
// The text is handed out as char*, as callers of this class have always
// received it; it is lent and read only (see the header).
char* CTqData::GetStr() {
    return const_cast<char*>(VxStrFromDataPtr(m_data));
}
// Lends the pointer while this object keeps ownership, unlike CTqDataAccess::Take; the caller must
// not release it.
data_any* CTqData::GetOrnDataPtr() {
    return m_data;
}
int CTqData::IsEmpty() {
    return m_data == nullptr ? 1 : 0;
}
int CTqData::IsInt() {
    return VxIsInt(m_data);
}
int CTqData::IsNumber() {
    return VxIsNumber(m_data);
}
int CTqData::IsDouble() {
    return VxIsDouble(m_data);
}
int CTqData::IsString() {
    return VxIsString(m_data);
}
int CTqData::IsArray() {
    return VxIsArray(m_data);
}
int CTqData::IsBinary() {
    return VxIsBinary(m_data);
}
int CTqData::ArraySize() {
    return VxArraySize(m_data);
}

// The caller owns the new object and must delete it. It holds a copy, so changing it leaves the
// array as it was; to read one number or text, the FromArray methods avoid that copy.
CTqData* CTqData::GetElement(int index) {
    CTqData* element = new CTqData();
    element->m_data = VxTaskCopyData(VxArrayElement(m_data, index));
    return element;
}

int CTqData::IntFromArray(int index) {
    return VxIntFromDataPtr(VxArrayElement(m_data, index));
}
// Goes by the integer reading of the element, so -3 gives 1 just as 1 does.
int CTqData::BoolFromArray(int index) {
    return IntFromArray(index) != 0 ? 1 : 0;
}
double CTqData::DoubleFromArray(int index) {
    return VxFloatFromDataPtr(VxArrayElement(m_data, index));
}
char* CTqData::StrFromArray(int index) {
    return const_cast<char*>(VxStrFromDataPtr(VxArrayElement(m_data, index)));
}
int CTqData::DataFromArray(int index, char** bytes) {
    return VxBinaryFromDataPtr(VxArrayElement(m_data, index), bytes);
}
int CTqData::ArrayElementIsEmpty(int index) {
    return VxArrayElement(m_data, index) == nullptr ? 1 : 0;
}

void CTqData::MakeArray(int count) {
    Replace(m_data, VxNewArray(count));
}

CTqData* CTqData::NewArray(int count) {
    // A fresh object holds null, so the array can be stored directly with nothing to release. The
    // caller owns the result.
    CTqData* array = new CTqData();
    array->m_data = VxNewArray(count);
    return array;
}

namespace {
// The three steps shared by every element writer: an empty object first
// becomes an array of index slots, then the built value goes into the slot.
void WriteElement(data_any*& data, int index, data_any* value) {
    // On an empty object, writing index 2 first makes an array of slots 0 and 1 and leaves it to
    // VxWriteArray to add slot 2. A negative index makes an array of no slots and is passed on
    // unchanged.
    if (data == nullptr) data = VxNewArray(index < 0 ? 0 : index);
    // The result must be stored back, as the array may have moved; the built value now belongs to
    // it.
    data = VxWriteArray(data, index, value);
}
}  // namespace

void CTqData::AddDataToArray(int index, int n) {
    WriteElement(m_data, index, VxFromInt(n));
}
void CTqData::AddDataToArray(int index, double x) {
    WriteElement(m_data, index, VxFromDouble(x));
}
void CTqData::AddDataToArray(int index, const char* text) {
    WriteElement(m_data, index, VxNewString(-1, text));
}
void CTqData::AddDataToArray(int index, CTqData* other) {
    // A null pointer writes an empty slot. Otherwise the copy leaves other with its owner, and
    // since it is made before the write, an array can even be added to itself.
    WriteElement(m_data, index, other == nullptr ? nullptr : VxTaskCopyData(other->m_data));
}
void CTqData::AddBoolToArray(int index, int flag) {
    WriteElement(m_data, index, VxFromBool(flag));
}

int CTqData::SendData(CBasicSocket* socket, int code) {
    TqSendValue(socket, m_data, code);  // a failed send is not reported
    return 1;
}

void CTqData::ReadSomeData(CBasicSocket* socket) {
    // The result is stored directly below, without Replace, so the old value must be released here
    // or it would leak. The error code stays local, which leaves callers only the object's content
    // to judge by.
    Empty();
    int error = 0;
    m_data = TqReadDelivered(socket, &error, VxLimits());
}

void CTqData::TqDataToVariant(tagVARIANT* variant) {
    TqValueToVariant(m_data, variant);
}

void CTqData::VariantToTqData(tagVARIANT variant) {
    Replace(m_data, TqVariantToValue(variant));
}

void CTqData::operator=(const unsigned short* text) {
    Replace(m_data, StringValueFromBstr(text));
}

void CTqDataAccess::Adopt(CTqData& data, data_any* value) {
    // No copy is made, so the caller must not release value afterwards, and it must not be the
    // value data already holds, which Replace would free.
    Replace(data.m_data, value);
}

data_any* CTqDataAccess::Take(CTqData& data) {
    // Leaves null behind, so the destructor of data has nothing to release. CTqLentData depends on
    // this to drop its borrowed value before m_view is destroyed.
    return std::exchange(data.m_data, nullptr);
}
