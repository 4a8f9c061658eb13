// VariantToTqData's conversion on VARIANT trees of every kind the bridge
// meets: each VT, by-reference variants (null ones too), SAFEARRAYs of one to
// three dimensions with odd bounds and element types that differ from the
// variant's, arrays nested past the depth limit, BSTRs of any 16-bit units,
// and types the bridge does not know. The conversion gives a value no deeper
// than the limit; that value goes to a VARIANT and back unchanged, but for
// empty slots, which have no automation form (they come back as -1). What
// the conversion makes is no more than TqValueFormBytes counts beforehand;
// short of memory, the tolerant conversion gives the same value or fails
// keeping nothing. Every interface reference taken is given back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>

#include "data/variant_bridge.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "listener/tree_bytes.h"
#include "tarquen/platform/safe_array.h"
#include "value/allocator_test_helper.h"
#include "value/convert.h"
#include "value_text.h"

namespace {

// An object that variants may hold: it counts its references and is never
// deleted, so a reference not given back shows after each run.
class CCountedUnknown final : public IUnknown {
  public:
    HRESULT QueryInterface(const IID& iid, void** object) override {
        *object = iid == IID_IUnknown ? this : nullptr;
        if (*object == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++m_references; }
    std::uint32_t Release() override { return --m_references; }
    std::uint32_t References() const { return m_references; }

  private:
    std::uint32_t m_references = 1;
};

CCountedUnknown g_object;

// Where a by-reference variant may point: one value of any type it names.
union UReferenced {
    std::int16_t i2;
    std::int32_t i4;
    float r4;
    double r8;
    CY cy;
    BSTR bstr;
    SCODE error;
    VARIANT_BOOL boolean;
    std::uint8_t ui1;
    IUnknown* unknown;
    SAFEARRAY* array;
};

constexpr VARTYPE kScalarTypes[] = {VT_I2,   VT_I4,    VT_R4,   VT_R8,  VT_CY,      VT_DATE,
                                    VT_BSTR, VT_ERROR, VT_BOOL, VT_UI1, VT_UNKNOWN, VT_DISPATCH};
constexpr VARTYPE kArrayTypes[] = {VT_I2,      VT_I4,      VT_R4,      VT_R8,   VT_CY,
                                   VT_DATE,    VT_BSTR,    VT_ERROR,   VT_BOOL, VT_UI1,
                                   VT_VARIANT, VT_UNKNOWN, VT_DISPATCH};
// Types that VARIANTs may carry but the bridge has no conversion for.
constexpr VARTYPE kUnknownTypes[] = {14, 16, 18, 19, 20, 21, 22, 23, 24, 25, 36, 64, 0x0FFF};

// Nesting that arbitrary trees may reach; chains of one-element arrays reach
// the bridge's limit (the one long chain of an input ends within kLongChains
// of it).
constexpr int kMaxBuiltDepth = 24;
constexpr unsigned kLongChains = 2 * kMaxBuiltDepth;
// Variants and arrays one input may build, so that each run stays short.
constexpr unsigned kMaxNodes = 4 * VxMaxDepth;

template <typename T, std::size_t N>
T Pick(CFuzzInput& input, const T (&choices)[N]) {
    return choices[input.Below(unsigned(N))];
}

template <typename T>
T Raw(CFuzzInput& input) {
    T value{};
    std::string bytes = input.Bytes(sizeof value);
    std::memcpy(&value, bytes.data(), bytes.size());
    return value;
}

// Builds VARIANT trees from the input. The builder keeps what a tree holds
// (strings, arrays, references, the targets of by-reference variants) and
// releases it when it goes; arrays hold copies of their elements.
class CVariantBuilder {
  public:
    explicit CVariantBuilder(CFuzzInput& input) : m_input(input) {}
    ~CVariantBuilder() {
        for (BSTR text : m_strings) SysFreeString(text);
        for (SAFEARRAY* array : m_arrays) SafeArrayDestroy(array);
        for (int i = 0; i < m_references; ++i) g_object.Release();
    }
    CVariantBuilder(const CVariantBuilder&) = delete;
    CVariantBuilder& operator=(const CVariantBuilder&) = delete;

    void Build(VARIANT* variant, int depth) {
        VariantInit(variant);
        if (m_nodesLeft == 0) return;
        --m_nodesLeft;
        // Arrays only above kMaxBuiltDepth; chains, which cost the most, rarely.
        unsigned kind = m_input.Below(depth < kMaxBuiltDepth ? 16 : 8);
        if (kind < 2) {
            variant->vt = m_input.Bit() ? VT_EMPTY : VT_NULL;
        } else if (kind < 3) {
            variant->vt = Pick(m_input, kUnknownTypes);
            variant->r8 = Raw<double>(m_input);
        } else if (kind < 6) {
            variant->vt = Pick(m_input, kScalarTypes);
            Scalar(variant->vt, &variant->i2);
        } else if (kind < 8) {
            Reference(variant, depth);
        } else if (kind < 15) {
            Array(variant, depth);
        } else {
            Chain(variant);
        }
    }

  private:
    // Writes a value of type at the place of that type's value.
    void Scalar(VARTYPE type, void* at) {
        switch (type) {
            case VT_I2:
            case VT_BOOL:
                return Store(at, Raw<std::int16_t>(m_input));
            case VT_I4:
            case VT_ERROR:
                return Store(at, Raw<std::int32_t>(m_input));
            case VT_R4:
                return Store(at, Raw<float>(m_input));
            case VT_R8:
            case VT_DATE:
                return Store(at, Raw<double>(m_input));
            case VT_CY:
                return Store(at, Raw<std::int64_t>(m_input));
            case VT_UI1:
                return Store(at, m_input.Byte());
            case VT_BSTR:
                return Store(at, Text());
            case VT_UNKNOWN:
                return Store(at, Object());
            default:
                return Store(at, static_cast<IUnknown*>(nullptr));  // VT_DISPATCH
        }
    }

    template <typename T>
    static void Store(void* at, T value) {
        std::memcpy(at, &value, sizeof value);
    }

    // A BSTR of any 16-bit units, or null.
    BSTR Text() {
        std::string bytes = m_input.CountedBytes();
        if (bytes.empty() && m_input.Bit()) return nullptr;
        BSTR text = SysAllocStringLen(nullptr, unsigned((bytes.size() + 1) / 2));
        FUZZ_CHECK(text != nullptr, "no BSTR\n");
        std::memcpy(text, bytes.data(), bytes.size());
        m_strings.push_back(text);
        return text;
    }

    IUnknown* Object() {
        if (m_input.Bit()) return nullptr;
        g_object.AddRef();
        ++m_references;
        return &g_object;
    }

    // VT_BYREF over a scalar, an array or a VARIANT (which may itself be a
    // reference); sometimes a null reference.
    void Reference(VARIANT* variant, int depth) {
        unsigned kind = m_input.Below(4);
        bool null = m_input.Below(8) == 0;
        if (kind == 0) {
            VARIANT& target = m_targets.emplace_back();
            Build(&target, depth + 1);
            variant->vt = VT_BYREF | VT_VARIANT;
            variant->byref = null ? nullptr : &target;
            return;
        }
        UReferenced& target = m_referenced.emplace_back();
        if (kind == 1) {
            VARIANT array;
            Array(&array, depth);
            variant->vt = VT_BYREF | array.vt;
            target.array = array.array;
        } else {
            variant->vt = VT_BYREF | Pick(m_input, kScalarTypes);
            Scalar(variant->vt & ~VT_BYREF, &target);
        }
        variant->byref = null ? nullptr : &target;
    }

    // VT_ARRAY over a SAFEARRAY of one to three dimensions (or a null one)
    // whose element type is usually the variant's own.
    void Array(VARIANT* variant, int depth) {
        VARTYPE type = Pick(m_input, kArrayTypes);
        variant->vt = VT_ARRAY | (m_input.Below(8) == 0 ? Pick(m_input, kArrayTypes) : type);
        unsigned dims = 1 + m_input.Below(3);
        SAFEARRAYBOUND bounds[3];
        std::size_t count = 1;
        for (unsigned d = 0; d < dims; ++d) {
            bounds[d].elements = m_input.Below(5);
            bounds[d].lower = Bound(bounds[d].elements);
            count *= bounds[d].elements;
        }
        SAFEARRAY* array = SafeArrayCreate(type, dims, bounds);
        variant->array = array;
        if (array == nullptr) return;
        m_arrays.push_back(array);
        for (std::size_t i = 0; i < count; ++i) {
            int indices[3];
            std::size_t rest = i;  // the last dimension varies fastest
            for (unsigned d = dims; d-- > 0; rest /= bounds[d].elements) {
                indices[d] =
                    int(std::int64_t(bounds[d].lower) + std::int64_t(rest % bounds[d].elements));
            }
            VARIANT element;
            if (type == VT_VARIANT) {
                Build(&element, depth + 1);
            } else {
                Scalar(type, &element.i2);
            }
            // A VARIANT of a type the platform does not know is not stored.
            SafeArrayPutElement(array, indices,
                                type == VT_VARIANT ? static_cast<void*>(&element) : &element.i2);
        }
    }

    // A lower bound: small, any, or at the edges of the index range.
    int Bound(std::uint32_t elements) {
        switch (m_input.Below(4)) {
            case 0:
                return int(m_input.Below(7)) - 3;
            case 1:
                return Raw<std::int32_t>(m_input);
            case 2:  // the last index is the largest int
                return std::numeric_limits<int>::max() - int(elements > 0 ? elements - 1 : 0);
            default:
                return std::numeric_limits<int>::min();
        }
    }

    // A chain of one-element arrays of VARIANTs around a tree. Each level
    // takes the one below it over, so the tree is copied once, not once a
    // level.
    void Chain(VARIANT* variant) {
        unsigned levels = m_input.Below(8);
        if (!m_longChainBuilt && m_input.Below(4) == 0) {
            levels = VxMaxDepth - kLongChains + m_input.Below(2 * kLongChains);
            m_longChainBuilt = true;
        }
        if (levels > m_nodesLeft) levels = m_nodesLeft;
        m_nodesLeft -= levels;
        VARIANT inner;
        Build(&inner, kMaxBuiltDepth);
        if (levels == 0) {
            *variant = inner;
            return;
        }
        SAFEARRAY* array = nullptr;
        for (unsigned i = 0; i < levels; ++i) {
            SAFEARRAYBOUND bound = {1, int(m_input.Below(3)) - 1};
            SAFEARRAY* level = SafeArrayCreate(VT_VARIANT, 1, &bound);
            FUZZ_CHECK(level != nullptr, "no array\n");
            void* data = nullptr;
            SafeArrayAccessData(level, &data);
            if (array == nullptr) {
                VariantCopy(static_cast<VARIANT*>(data), &inner);
            } else {
                VARIANT* element = static_cast<VARIANT*>(data);
                element->vt = VT_ARRAY | VT_VARIANT;
                element->array = array;
            }
            SafeArrayUnaccessData(level);
            array = level;
        }
        m_arrays.push_back(array);
        variant->vt = VT_ARRAY | VT_VARIANT;
        variant->array = array;
    }

    CFuzzInput& m_input;
    std::deque<VARIANT> m_targets;
    std::deque<UReferenced> m_referenced;
    std::deque<BSTR> m_strings;
    std::deque<SAFEARRAY*> m_arrays;
    int m_references = 0;
    unsigned m_nodesLeft = kMaxNodes;
    bool m_longChainBuilt = false;  // one per input: they cost the most
};

// Whether back is what sent becomes on its way to a VARIANT and back: the
// same, with every empty value as -1.
bool SameAfterRoundTrip(data_any* sent, data_any* back) {
    if (sent == nullptr) return VxIsInt(back) && VxIntFromDataPtr(back) == -1;
    if (!VxIsArray(sent)) return DescribeValue(sent) == DescribeValue(back);
    if (!VxIsArray(back) || VxArraySize(back) != VxArraySize(sent)) return false;
    for (int i = 0; i < VxArraySize(sent); ++i) {
        if (!SameAfterRoundTrip(VxArrayElement(sent, i), VxArrayElement(back, i))) return false;
    }
    return true;
}

// With the allocator's requests above a bound drawn from the input failing,
// the tolerant conversion gives the same value, or fails keeping nothing.
void CheckShortOfMemory(const VARIANT& variant, const std::string& expected, std::size_t size) {
    data_any* value = nullptr;
    VxAllocatorTestHelper::FailSystemRequestsOver(16 + size * 37 % 4096);
    bool converted = TqTryVariantToValue(variant, &value);
    VxAllocatorTestHelper::FailSystemRequestsOver(SIZE_MAX);
    if (converted) {
        FUZZ_CHECK(DescribeValue(value) == expected, "short of memory, the value differs\n");
    } else {
        FUZZ_CHECK(value == nullptr, "a failed conversion kept a value\n");
    }
    VxTaskFreeData(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CFuzzInput input(data, size);
    {
        CVariantBuilder builder(input);
        VARIANT variant;
        builder.Build(&variant, 0);

        data_any* value = TqVariantToValue(variant);
        FUZZ_CHECK(NestingDepth(value) <= VxMaxDepth, "a value %d deep\n", NestingDepth(value));
        FUZZ_CHECK(TqTreeBytes(value) <= TqValueFormBytes(variant),
                   "%s holds %lld bytes, counted beforehand as %lld\n",
                   DescribeValue(value).c_str(), (long long)TqTreeBytes(value),
                   (long long)TqValueFormBytes(variant));
        CheckShortOfMemory(variant, DescribeValue(value), size);
        VARIANT sent;
        TqValueToVariant(value, &sent);
        data_any* back = TqVariantToValue(sent);
        FUZZ_CHECK(SameAfterRoundTrip(value, back), "sent %s\nback %s\n",
                   DescribeValue(value).c_str(), DescribeValue(back).c_str());
        FUZZ_CHECK(VariantClear(&sent) == S_OK, "the bridge's VARIANT does not clear\n");
        VxTaskFreeData(back);
        VxTaskFreeData(value);
    }
    FUZZ_CHECK(g_object.References() == 1, "the object holds %u references\n",
               g_object.References());
    return 0;
}
