// The process-wide table of live listener objects by handle: the ObjHandle
// that an object's CommandNotification carries and that CommandResponse
// takes back. A handle is a 32-bit number above 0, different from the handle
// of every other live object; handles are not reused until the numbers have
// wrapped around. A handle that names no live object reaches nothing.
//
// One lock guards the table. It is taken last: nothing else is locked under
// it except the response slot of the object that an answer is delivered to.
#ifndef TARQUEN_AUTOMATION_OBJECT_HANDLES_H
#define TARQUEN_AUTOMATION_OBJECT_HANDLES_H

#include <cstdint>

class CTqData;
class CTqResponseSlot;

// Enters slot, the response slot of a new object, and returns its handle;
// 0 when memory runs out. Thread safe.
std::int32_t TqAddObjectHandle(CTqResponseSlot* slot);

// Takes handle out of the table; afterwards no answer reaches its slot.
// Thread safe.
void TqRemoveObjectHandle(std::int32_t handle);

enum class CTqDelivery {
    kDelivered,  // to a command in its exchange
    kNoCommand,  // the object had no command in its exchange: answer deleted
    kNoObject,   // the handle names no live object: answer deleted
};

// Puts answer (which it takes) into the response slot of the object that
// handle names, under the table's lock, so the object cannot go meanwhile.
// Thread safe.
CTqDelivery TqDeliverAnswer(std::int32_t handle, CTqData* answer);

#endif
