// The module's factory of TqListener objects, for hosts that link it.
#include "automation/listener_object.h"
#include "tarquen/tq_listener_object.h"

HRESULT TqCreateListenerObject(ITqListener** listener) {
    if (listener == nullptr) return E_POINTER;
    void* object = nullptr;
    HRESULT result = CTqListenerObject::CreateInstance(nullptr, IID_ITqListener, &object);
    *listener = static_cast<ITqListener*>(object);
    return result;
}
