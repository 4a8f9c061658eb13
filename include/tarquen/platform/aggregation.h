// Aggregation: an object can be made as a part of an outer object, which
// then answers for its identity. Such an inner object has two unknowns:
// - its non-delegating unknown, which counts the object's own references
//   and answers QueryInterface from the object's interfaces; the outer
//   object holds this one (and only this one) and releases it when it goes;
// - the controlling unknown, to which the IUnknown members of all the
//   object's other interfaces go: the outer object's when aggregated, the
//   non-delegating unknown otherwise.
// So a client that asks any interface of the aggregate for another gets the
// outer object's answer, and every reference it takes counts for the whole.
//
// CTqAggregatable is the base of such an object. The object's interfaces
// forward their QueryInterface, AddRef and Release to the Outer... members.
#ifndef TARQUEN_PLATFORM_AGGREGATION_H
#define TARQUEN_PLATFORM_AGGREGATION_H

#include <cstdint>

#include "tarquen/platform/export.h"
#include "tarquen/platform/object_runtime.h"
#include "tarquen/platform/reference_count.h"

class TQ_PLATFORM_EXPORT CTqAggregatable {
  public:
    CTqAggregatable(const CTqAggregatable&) = delete;
    CTqAggregatable& operator=(const CTqAggregatable&) = delete;

    // Lent: what the outer object holds, or what a new object's creator asks
    // first (see TqQueryNewObject).
    IUnknown* NonDelegatingUnknown() { return &m_inner; }
    bool IsAggregated() const { return m_controlling != &m_inner; }

    // For the IUnknown members of the object's interfaces. Thread safe.
    HRESULT OuterQueryInterface(const IID& iid, void** object);
    std::uint32_t OuterAddRef();
    std::uint32_t OuterRelease();

  protected:
    // outer: the outer object's controlling unknown, or null. It is not
    // counted: the outer object holds the inner one, never the other way
    // round. The count starts at 0; see TqQueryNewObject.
    explicit CTqAggregatable(IUnknown* outer);
    virtual ~CTqAggregatable() = default;

    // The object's interface iid other than IUnknown, uncounted, or null when
    // the object does not offer it. Thread safe.
    virtual void* FindInterface(const IID& iid) = 0;

    // Runs once when the count reaches 0: deletes the object. An object that
    // must end elsewhere overrides it.
    virtual void FinalRelease();

  private:
    class CInnerUnknown final : public IUnknown {
      public:
        explicit CInnerUnknown(CTqAggregatable* object) : m_object(object) {}
        HRESULT QueryInterface(const IID& iid, void** object) override;
        std::uint32_t AddRef() override;
        std::uint32_t Release() override;

      private:
        CTqAggregatable* const m_object;
    };

    CInnerUnknown m_inner;
    IUnknown* const m_controlling;  // the outer object, or &m_inner
    CTqReferenceCount m_references{0};
};

// Hands a new object (count 0) out: asks its non-delegating unknown for iid
// and stores the answer in *result. S_OK; E_NOINTERFACE; or, for an
// aggregated object, CLASS_E_NOAGGREGATION unless iid is IID_IUnknown (the
// outer object must hold the non-delegating unknown). On failure *result is
// null and the object is deleted. REQUIRES: object and result not null.
TQ_PLATFORM_EXPORT HRESULT TqQueryNewObject(CTqAggregatable* object, const IID& iid, void** result);

#endif
