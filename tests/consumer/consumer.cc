// Builds against the public headers and the shared module only. With
// --create-by-name it makes the TqListener object as hosts do, by its program
// identifier through the registry that TARQUEN_REGISTRY names, where the
// module must be registered.
#include <tarquen/platform/connection_point.h>
#include <tarquen/platform/object_creation.h>
#include <tarquen/platform/variant.h>
#include <tarquen/tq_data.h>
#include <tarquen/tq_listener_object.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {
// Failures are counted rather than ending the run, so later checks still report, and main turns
// the count into the exit status.
int failures = 0;
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "consumer: %s failed\n", what);
        ++failures;
    }
}
}  // namespace

int main(int argc, char** argv) {
    CTqData* request = new CTqData();
    request->AddDataToArray(0, 42);
    request->AddDataToArray(1, 2.5);
    request->AddDataToArray(2, "text");
    request->AddBoolToArray(3, 1);
    CTqData binary(3, "xyz");
    request->AddDataToArray(4, &binary);

    Check(request->ArraySize() == 5, "ArraySize");
    Check(request->IntFromArray(0) == 42, "IntFromArray");
    Check(request->DoubleFromArray(1) == 2.5, "DoubleFromArray");
    Check(std::strcmp(request->StrFromArray(2), "text") == 0, "StrFromArray");
    Check(request->IntFromArray(3) == -1, "AddBoolToArray");
    char* bytes = nullptr;
    Check(request->DataFromArray(4, &bytes) == 3 && std::memcmp(bytes, "xyz", 3) == 0,
          "DataFromArray");

    CTqData* element = request->GetElement(2);
    Check(element->IsString() == 1, "GetElement");
    delete element;
    CTqData* array = request->NewArray(2);
    Check(array->ArraySize() == 2, "NewArray");
    delete array;
    delete request;

    // The platform library comes with the module.
    VARIANT value, copy;
    VariantInit(&value);
    VariantInit(&copy);
    value.vt = VT_I4;
    value.i4 = 7;
    Check(VariantCopy(&copy, &value) == S_OK && copy.vt == VT_I4 && copy.i4 == 7, "VariantCopy");
    VariantClear(&copy);

    ITqListener* listener = nullptr;
    if (argc > 1 && std::strcmp(argv[1], "--create-by-name") == 0) {
        std::string message;
        HRESULT made = TqCreateInstanceByName(kTqListenerProgId, nullptr, IID_ITqListener,
                                              reinterpret_cast<void**>(&listener), &message);
        Check(made == S_OK, ("TqCreateInstanceByName (" + message + ")").c_str());
    } else {
        Check(TqCreateListenerObject(&listener) == S_OK, "TqCreateListenerObject");
    }
    if (listener != nullptr) {
        std::int32_t port = 0;
        Check(listener->put_DefaultPort(5994) == S_OK && listener->get_DefaultPort(&port) == S_OK &&
                  port == 5994,
              "DefaultPort");
        // Events come through the installed connection point's interfaces.
        IConnectionPointContainer* container = nullptr;
        IConnectionPoint* point = nullptr;
        Check(listener->QueryInterface(IID_IConnectionPointContainer,
                                       reinterpret_cast<void**>(&container)) == S_OK &&
                  container->FindConnectionPoint(DIID__ITqListenerEvents, &point) == S_OK,
              "FindConnectionPoint");
        if (point != nullptr) point->Release();
        if (container != nullptr) container->Release();
        Check(listener->Release() == 0, "Release");
    }

    if (failures == 0) std::puts("consumer: exported surface works");
    return failures == 0 ? 0 : 1;
}
