// The module's class object and the entry points that hand it out and say
// whether the module is in use.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "module/module_fixture.h"
#include "tarquen/platform/object_creation.h"
#include "tarquen/tq_listener_object.h"

namespace {

TEST_F(ModuleTest, DllGetClassObjectServesTqListenerAlone) {
    struct Case {
        const char* what;
        CLSID clsid;
        IID iid;
        bool nullOutput;
        HRESULT result;
    };
    // ITqListener belongs to the instances and not to their class object, and the type library's
    // identifier is a real GUID that names no class.
    const Case cases[] = {
        {"the class object", CLSID_TqListener, IID_IClassFactory, false, S_OK},
        {"its IUnknown", CLSID_TqListener, IID_IUnknown, false, S_OK},
        {"an interface it lacks", CLSID_TqListener, IID_ITqListener, false, E_NOINTERFACE},
        {"another class", LIBID_TARQUENLISTENER3Lib, IID_IClassFactory, false,
         CLASS_E_CLASSNOTAVAILABLE},
        {"the null class", GUID_NULL, IID_IUnknown, false, CLASS_E_CLASSNOTAVAILABLE},
        {"a null output", CLSID_TqListener, IID_IClassFactory, true, E_POINTER},
    };
    std::vector<Ref<IUnknown>> answers;
    for (const Case& c : cases) {
        int marker = 0;
        // Starts out non-null, so that a failing call that clears the output can be told from one
        // that leaves it alone.
        void* object = &marker;
        EXPECT_EQ(m_module.GetClassObject(c.clsid, c.iid, c.nullOutput ? nullptr : &object),
                  c.result)
            << c.what;
        if (c.nullOutput) continue;
        EXPECT_EQ(object == nullptr, FAILED(c.result)) << c.what;
        // Each success hands over a reference, which the Ref releases at the end of the test.
        if (SUCCEEDED(c.result)) answers.emplace_back(static_cast<IUnknown*>(object));
    }
    // Both answers are the one class object.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(static_cast<void*>(answers[0].get()), static_cast<void*>(answers[1].get()));
}

// Takes the things that hold the module one at a time and comes back to S_OK in between, so a hold
// that is left over shows at the next check.
TEST_F(ModuleTest, DllCanUnloadNowWaitsForEveryObjectClassObjectAndLock) {
    EXPECT_EQ(m_module.CanUnloadNow(), S_OK);
    Ref<IClassFactory> factory = ClassObject();
    EXPECT_EQ(m_module.CanUnloadNow(), S_FALSE) << "a client holds the class object";
    ITqListener* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITqListener, reinterpret_cast<void**>(&object)),
              S_OK);
    // With the class object let go, the instance alone accounts for the S_FALSE that follows.
    factory.reset();
    EXPECT_EQ(m_module.CanUnloadNow(), S_FALSE) << "an object lives";
    object->AddRef();
    // Further references to the instance do not change the module's answer; the release that
    // returns 0 does.
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(m_module.CanUnloadNow(), S_FALSE) << "an object lives";
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(m_module.CanUnloadNow(), S_OK);

    // Every lock holds the module until it is matched, from any reference.
    ClassObject()->LockServer(1);
    // Each ClassObject() is a temporary that is released at the end of its statement, so the locks
    // outlast the references they were made through. Two locks need two unlocks: after the first,
    // one is left and the answer is still S_FALSE.
    ClassObject()->LockServer(1);
    EXPECT_EQ(m_module.CanUnloadNow(), S_FALSE);
    ClassObject()->LockServer(0);
    EXPECT_EQ(m_module.CanUnloadNow(), S_FALSE);
    ClassObject()->LockServer(0);
    EXPECT_EQ(m_module.CanUnloadNow(), S_OK);

    // An unlock that matches no lock cannot release what an object holds.
    factory = ClassObject();
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITqListener, reinterpret_cast<void**>(&object)),
              S_OK);
    // No lock is outstanding here, yet the call succeeds. Once the factory is gone too, the
    // S_FALSE below can come from the object alone.
    EXPECT_EQ(factory->LockServer(0), S_OK);
    factory.reset();
    EXPECT_EQ(m_module.CanUnloadNow(), S_FALSE);
    object->Release();
    EXPECT_EQ(m_module.CanUnloadNow(), S_OK);
}

TEST_F(ModuleTest, LockServerKeepsTheModuleLoaded) {
    // CoGetClassObject finds the module through the registry, so the class has to be registered
    // first.
    ASSERT_EQ(m_module.RegisterServer(), S_OK);
    CoFreeUnusedLibraries();  // what earlier tests of this process left
    // Returns an owning reference, so each use below drops it at the end of its statement and
    // leaves the lock as what counts.
    auto classObject = [] {
        void* factory = nullptr;
        std::string message;
        EXPECT_EQ(CoGetClassObject(CLSID_TqListener, IID_IClassFactory, &factory, &message), S_OK)
            << message;
        return Ref<IClassFactory>(static_cast<IClassFactory*>(factory));
    };
    EXPECT_EQ(classObject()->LockServer(1), S_OK);
    // The expected results trace the module's life: 0 while it is locked, 1 when the unlock lets
    // it go, then 0 because nothing is left to free.
    EXPECT_EQ(CoFreeUnusedLibraries(), 0u);
    EXPECT_EQ(classObject()->LockServer(0), S_OK);
    EXPECT_EQ(CoFreeUnusedLibraries(), 1u);
    EXPECT_EQ(CoFreeUnusedLibraries(), 0u);
    // Let go, it is loaded again when asked.
    EXPECT_NE(classObject(), nullptr);
}

TEST_F(ModuleTest, SixteenThreadsAskingAtOnceGetOneClassObject) {
    constexpr int kThreads = 16;
    // Sized before the threads start, and each thread writes its own element, so neither vector
    // needs a lock.
    std::vector<void*> answers(kThreads, nullptr);
    std::vector<HRESULT> results(kThreads, E_FAIL);
    std::barrier start(kThreads);
    {
        // The jthread destructors join at the end of this scope, so the answers are complete
        // before they are read.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                // Holds every thread until all sixteen have arrived, so that their calls overlap
                // as far as possible.
                start.arrive_and_wait();
                results[i] =
                    m_module.GetClassObject(CLSID_TqListener, IID_IClassFactory, &answers[i]);
            });
        }
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], S_OK);
        EXPECT_EQ(answers[i], answers[0]);
    }
    EXPECT_EQ(m_module.CanUnloadNow(), S_FALSE);
    // The sixteen equal pointers stand for sixteen references. S_OK afterwards shows that each
    // call counted its own.
    for (void* answer : answers) static_cast<IClassFactory*>(answer)->Release();
    EXPECT_EQ(m_module.CanUnloadNow(), S_OK);
}

// An outer object that is only there to be one.
class COuter final : public IUnknown {
  public:
    HRESULT QueryInterface(const IID&, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constant because the outer object lives on the test's stack and is not
    // deleted through Release.
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
};

TEST_F(ModuleTest, AnAggregatedInstanceMayOnlyBeAskedForIUnknown) {
    COuter outer;
    Ref<IClassFactory> factory = ClassObject();
    int marker = 0;
    void* inner = &marker;
    // With an outer object, asking for anything but IUnknown fails, and the output is cleared.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_ITqListener, &inner), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(inner, nullptr);
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &inner), S_OK);
    // COuter::Release would return 1, so the 0 shows that the inner IUnknown keeps its own count
    // and does not pass the call to the outer object.
    EXPECT_EQ(static_cast<IUnknown*>(inner)->Release(), 0u);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITqListener, nullptr), E_POINTER);
    factory.reset();
    // Also shows that the two refused creations left no object behind.
    EXPECT_EQ(m_module.CanUnloadNow(), S_OK);
}

}  // namespace
