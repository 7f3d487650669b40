// System strings, variants and safe arrays: ownership, copies, bounds and
// locking.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/oleauto.h"
#include "platform/raii.h"
#include "platform/shared_array.h"

namespace {

using platform::UniqueBstr;
using platform::UniqueSafeArray;
using platform::UniqueVariant;

// An object that only counts its references, so that a test sees every
// AddRef and Release the platform makes on its behalf.
class CountingObject : public IDispatch {
public:
    // Starts at 1 for the test's own hold; each test adds one reference on the platform's behalf
    // and then expects the count back at 1, or at 3 while a copy holds one more.
    ULONG refs = 1;

    // Always fails and nulls the out pointer, so code that queries for another interface gets
    // nothing and the count stays unchanged.
    HRESULT QueryInterface(REFIID, void **ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Returns the new count, as the platform's callers may read it.
    ULONG AddRef() override { return ++refs; }
    // Only decrements and never deletes, so the object can live on the stack and its count can be
    // read after the platform lets go.
    ULONG Release() override { return --refs; }
    // None of the dispatch calls are needed; only the reference counting is observed.
    HRESULT GetTypeInfoCount(UINT *) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *, UINT *) override {
        return E_NOTIMPL;
    }
};

// Builds the string from the stored length instead of stopping at the first zero, so embedded
// zeros survive: "a\0b\0c" with length 5 gives five characters.
std::wstring bstr_text(BSTR s) { return std::wstring(s, SysStringLen(s)); }

// One dimension of count elements starting at lower; SAFEARRAYBOUND is {element count, lower
// bound}, so make_vector(VT_BSTR, 2, 1) has indices 1 and 2.
SAFEARRAY *make_vector(VARTYPE vt, ULONG count, LONG lower = 0) {
    SAFEARRAYBOUND bound{count, lower};
    return SafeArrayCreate(vt, 1, &bound);
}

template <typename T>
T *data_of(SAFEARRAY *psa) {
    // Reads pvData directly, without locking, so tests can fill or inspect elements that the
    // platform later frees or copies.
    return static_cast<T *>(psa->pvData);
}

// ------------------------------------------------------------ system strings

struct BstrCase {
    // Suffix of the generated test name, so it must be a valid identifier.
    const char *name;
    // May be null, in which case the allocated text is zero-filled.
    const OLECHAR *source;
    // Characters requested, not bytes; may be shorter than the source ("camera" with 3 gives
    // "cam").
    UINT length;
    std::wstring expected;
};

class BstrAlloc : public testing::TestWithParam<BstrCase> {};

TEST_P(BstrAlloc, KeepsLengthContentAndTerminator) {
    const BstrCase &c = GetParam();
    // SysAllocStringLen copies exactly c.length characters, including any zeros inside them.
    UniqueBstr s(SysAllocStringLen(c.source, c.length));
    ASSERT_NE(s.get(), nullptr);
    EXPECT_EQ(SysStringLen(s.get()), c.expected.size());
    // The byte length is the character count times sizeof(OLECHAR); for "camera" that is 6 *
    // sizeof(OLECHAR).
    EXPECT_EQ(SysStringByteLen(s.get()), c.expected.size() * sizeof(OLECHAR));
    EXPECT_EQ(bstr_text(s.get()), c.expected);
    // A terminator follows the text even when the source had none there; in the Prefix case the
    // copy holds zero where the source had 'e'.
    EXPECT_EQ(s.get()[c.expected.size()], L'\0');
    // The byte length sits in the four bytes in front of the text.
    uint32_t prefix = 0;
    // memcpy avoids an unaligned or type-punned read of the four prefix bytes just before the
    // text.
    std::memcpy(&prefix, reinterpret_cast<const char *>(s.get()) - sizeof prefix, sizeof prefix);
    EXPECT_EQ(prefix, c.expected.size() * sizeof(OLECHAR));
}

// The name lambda makes each case show up as
// Strings/BstrAlloc.KeepsLengthContentAndTerminator/<name> in test output.
INSTANTIATE_TEST_SUITE_P(
    Strings, BstrAlloc,
    testing::Values(BstrCase{"Plain", L"camera", 6, L"camera"}, BstrCase{"Empty", L"", 0, L""},
                    BstrCase{"Prefix", L"camera", 3, L"cam"},
                    BstrCase{"EmbeddedZeros", L"a\0b\0c", 5, std::wstring(L"a\0b\0c", 5)},
                    BstrCase{"NullSourceIsZeroed", nullptr, 4, std::wstring(4, L'\0')}),
    [](const testing::TestParamInfo<BstrCase> &info) { return info.param.name; });

// Unlike SysAllocStringLen, SysAllocString measures up to the first zero, so "ab\0cd" gives length
// 2.
TEST(Bstr, AllocStringStopsAtTheFirstZero) {
    UniqueBstr s(SysAllocString(L"ab\0cd"));
    EXPECT_EQ(SysStringLen(s.get()), 2u);
    EXPECT_EQ(bstr_text(s.get()), L"ab");
}

// A null string behaves as empty: both lengths are 0 and freeing it does nothing.
TEST(Bstr, NullIsTheEmptyString) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
}

// UINT_MAX characters need more bytes than the four-byte length prefix can record, so allocation
// returns null instead of wrapping.
TEST(Bstr, RefusesALengthBeyondThePrefix) { EXPECT_EQ(SysAllocStringLen(nullptr, UINT_MAX), nullptr); }

// ------------------------------------------------------------------ variants

TEST(Variant, InitLeavesEmpty) {
    VARIANT v;
    // Fills the variant with garbage so the check proves VariantInit writes vt rather than finding
    // it already zero.
    std::memset(&v, 0xAB, sizeof v);
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(VariantClear, FreesStringsAndLeavesEmpty) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(L"exposure");
    // The sanitizer run reports the string if it is not freed.
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

// pdispVal and punkVal share storage in the VARIANT union, and CountingObject is both interfaces,
// so one pointer serves both types.
TEST(VariantClear, ReleasesInterfaces) {
    for (VARTYPE vt : {VT_UNKNOWN, VT_DISPATCH}) {
        CountingObject object;
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        v.pdispVal = &object;
        // Brings refs to 2 for the reference the variant owns; VariantClear must release it back
        // to 1.
        object.AddRef();
        EXPECT_EQ(VariantClear(&v), S_OK);
        EXPECT_EQ(object.refs, 1u) << "vt " << vt;
        EXPECT_EQ(v.vt, VT_EMPTY);
    }
}

TEST(VariantClear, DestroysArraysWithTheirElements) {
    CountingObject object;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UNKNOWN;
    // Both elements start null; only index 1 gets the object, so destroying must skip the null
    // element and release the other.
    v.parray = make_vector(VT_UNKNOWN, 2);
    object.AddRef();
    data_of<IUnknown *>(v.parray)[1] = &object;
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(object.refs, 1u);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(VariantClear, KeepsALockedArray) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_I4;
    v.parray = make_vector(VT_I4, 3);
    ASSERT_EQ(SafeArrayLock(v.parray), S_OK);
    // A locked array is neither freed nor detached: the call fails and vt still says the variant
    // owns it, so the second clear after unlocking frees it.
    EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(v.vt, VT_ARRAY | VT_I4);
    ASSERT_EQ(SafeArrayUnlock(v.parray), S_OK);
    EXPECT_EQ(VariantClear(&v), S_OK);
}

// A by-reference variant owns nothing it points at, so clearing it must leave the string in target
// readable.
TEST(VariantClear, LeavesWhatAReferencePointsAt) {
    UniqueBstr target(L"kept");
    BSTR slot = target.get();
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_BSTR;
    v.byref = &slot;
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(bstr_text(target.get()), L"kept");
}

TEST(VariantClear, RejectsUnknownTypesAndNull) {
    VARIANT v;
    VariantInit(&v);
    // A vt value VariantClear does not accept; it reports the type error instead of guessing how
    // to free the payload.
    v.vt = 0x0FFF;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(VariantCopy, DuplicatesStrings) {
    UniqueVariant source, copy;
    source->vt = VT_BSTR;
    // Three characters with a zero in the middle, so the copy must use the stored length, not the
    // terminator.
    source->bstrVal = SysAllocStringLen(L"x\0y", 3);
    ASSERT_EQ(VariantCopy(copy.get(), source.get()), S_OK);
    ASSERT_EQ(copy->vt, VT_BSTR);
    EXPECT_NE(copy->bstrVal, source->bstrVal);
    // Clearing the source before reading the copy proves the two do not share the string.
    source.clear();
    EXPECT_EQ(bstr_text(copy->bstrVal), std::wstring(L"x\0y", 3));
}

TEST(VariantCopy, AddsAReferenceToInterfaces) {
    CountingObject object;
    {
        UniqueVariant source, copy;
        source->vt = VT_DISPATCH;
        source->pdispVal = &object;
        object.AddRef();
        ASSERT_EQ(VariantCopy(copy.get(), source.get()), S_OK);
        EXPECT_EQ(copy->pdispVal, &object);
        // 1 from the test, 1 added for source, 1 added by VariantCopy for copy; when both variants
        // go out of scope it returns to 1.
        EXPECT_EQ(object.refs, 3u);
    }
    EXPECT_EQ(object.refs, 1u);
}

TEST(VariantCopy, CopiesArraysDeeply) {
    UniqueVariant source, copy;
    source->vt = VT_ARRAY | VT_VARIANT;
    source->parray = make_vector(VT_VARIANT, 2);
    // Points into the source array's zeroed elements, which start out as empty variants.
    VARIANT *items = data_of<VARIANT>(source->parray);
    items[0].vt = VT_I4;
    items[0].lVal = 42;
    items[1].vt = VT_BSTR;
    items[1].bstrVal = SysAllocString(L"gain");

    ASSERT_EQ(VariantCopy(copy.get(), source.get()), S_OK);
    ASSERT_EQ(copy->vt, VT_ARRAY | VT_VARIANT);
    ASSERT_NE(copy->parray, source->parray);
    VARIANT *copied = data_of<VARIANT>(copy->parray);
    EXPECT_EQ(copied[0].lVal, 42);
    // The string inside the copied array is a new allocation, so the copy is deep per element, not
    // just a new array over the same strings.
    EXPECT_NE(copied[1].bstrVal, items[1].bstrVal);
    source.clear();
    EXPECT_EQ(bstr_text(copied[1].bstrVal), L"gain");
}

TEST(VariantCopy, ClearsTheDestinationFirst) {
    CountingObject old;
    UniqueVariant source, dest;
    dest->vt = VT_UNKNOWN;
    dest->punkVal = &old;
    old.AddRef();
    source->vt = VT_R8;
    source->dblVal = 1.5;
    ASSERT_EQ(VariantCopy(dest.get(), source.get()), S_OK);
    // The old interface in dest drops from 2 to 1, so VariantCopy released dest's previous content
    // before overwriting it.
    EXPECT_EQ(old.refs, 1u);
    EXPECT_EQ(dest->vt, VT_R8);
    EXPECT_EQ(dest->dblVal, 1.5);
}

// --------------------------------------------------------------- safe arrays

struct ElementCase {
    VARTYPE vt;
    // Expected bytes per element for vt.
    ULONG size;
};

class SafeArrayElements : public testing::TestWithParam<ElementCase> {};

TEST_P(SafeArrayElements, HaveTheirSizeTypeAndZeroedData) {
    const ElementCase c = GetParam();
    UniqueSafeArray a(make_vector(c.vt, 5));
    ASSERT_NE(a.get(), nullptr);
    EXPECT_EQ(SafeArrayGetElemsize(a.get()), c.size);
    EXPECT_EQ(SafeArrayGetDim(a.get()), 1u);
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(a.get(), &vt), S_OK);
    EXPECT_EQ(vt, c.vt);
    EXPECT_TRUE(a.get()->fFeatures & FADF_HAVEVARTYPE);
    const auto *bytes = data_of<const unsigned char>(a.get());
    // ASSERT stops at the first nonzero byte, so a failure names one offset instead of flooding
    // the output.
    for (size_t i = 0; i < 5 * c.size; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

// The 8-byte sizes for strings and interface pointers are pointer sizes, so this list expects a
// 64-bit build.
INSTANTIATE_TEST_SUITE_P(Types, SafeArrayElements,
                         testing::Values(ElementCase{VT_I1, 1}, ElementCase{VT_UI1, 1}, ElementCase{VT_I2, 2},
                                         ElementCase{VT_UI2, 2}, ElementCase{VT_BOOL, 2},
                                         ElementCase{VT_I4, 4}, ElementCase{VT_UI4, 4},
                                         ElementCase{VT_R4, 4}, ElementCase{VT_R8, 8},
                                         ElementCase{VT_BSTR, 8}, ElementCase{VT_UNKNOWN, 8},
                                         ElementCase{VT_DISPATCH, 8},
                                         ElementCase{VT_VARIANT, sizeof(VARIANT)}));

TEST(SafeArrayCreate, RefusesWhatItCannotHold) {
    SAFEARRAYBOUND one{4, 0};
    EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &one), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_NULL, 1, &one), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &one), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);

    // Element counts whose byte size does not fit in memory's address range.
    SAFEARRAYBOUND huge[] = {{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}};
    // 0xFFFFFFFF squared is just under 2^64 elements, and times 8 bytes each the total no longer
    // fits, so creation must detect the overflow.
    EXPECT_EQ(SafeArrayCreate(VT_R8, 2, huge), nullptr);
    SAFEARRAYBOUND wide[] = {{0x10000, 0}, {0x10000, 0}, {0x10000, 0}, {0x10000, 0}};
    // 65536 to the fourth power is 2^64 one-byte elements, which wraps to 0 in 64-bit arithmetic;
    // creation must refuse rather than allocate nothing.
    EXPECT_EQ(SafeArrayCreate(VT_UI1, 4, wide), nullptr);
    // An upper bound past the largest LONG.
    SAFEARRAYBOUND late{2, INT32_MAX};
    // Two elements from INT32_MAX would need an upper bound of INT32_MAX + 1.
    EXPECT_EQ(SafeArrayCreate(VT_UI1, 1, &late), nullptr);
}

// An image as the camera hands it over: dimension 1 is the width.
class ImageArray : public testing::Test {
protected:
    static constexpr ULONG kWidth = 4, kHeight = 3;
    void SetUp() override {
        // bounds[0] is the width; dimension 1 in the bound queries maps to this first entry.
        SAFEARRAYBOUND bounds[] = {{kWidth, 0}, {kHeight, 0}};
        image.reset(SafeArrayCreate(VT_I4, 2, bounds));
        ASSERT_NE(image.get(), nullptr);
    }
    UniqueSafeArray image;
};

TEST_F(ImageArray, BoundsFollowTheOrderOfCreation) {
    EXPECT_EQ(SafeArrayGetDim(image.get()), 2u);
    EXPECT_EQ(image.get()->rgsabound[0].cElements, kWidth);
    EXPECT_EQ(image.get()->rgsabound[1].cElements, kHeight);
    LONG lower = -1, upper = -1;
    EXPECT_EQ(SafeArrayGetLBound(image.get(), 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(image.get(), 1, &upper), S_OK);
    EXPECT_EQ(lower, 0);
    // The upper bound is lower + count - 1, so 0 + 4 - 1 = 3 for the width.
    EXPECT_EQ(upper, LONG(kWidth) - 1);
    EXPECT_EQ(SafeArrayGetUBound(image.get(), 2, &upper), S_OK);
    EXPECT_EQ(upper, LONG(kHeight) - 1);
}

TEST_F(ImageArray, RejectsDimensionsOutOfRange) {
    LONG bound = 0;
    // Dimensions are numbered from 1 to 2 here; 0 and anything past the count are rejected.
    for (UINT dim : {0u, 3u, 100u}) {
        EXPECT_EQ(SafeArrayGetLBound(image.get(), dim, &bound), DISP_E_BADINDEX) << dim;
        EXPECT_EQ(SafeArrayGetUBound(image.get(), dim, &bound), DISP_E_BADINDEX) << dim;
    }
    EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &bound), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetUBound(image.get(), 1, nullptr), E_INVALIDARG);
}

TEST_F(ImageArray, HoldsEveryPixelRowAfterRow) {
    platform::SafeArrayDataAccess access(image.get());
    ASSERT_TRUE(access);
    auto *pixels = static_cast<int32_t *>(access.data());
    for (ULONG y = 0; y < kHeight; ++y)
        for (ULONG x = 0; x < kWidth; ++x) pixels[y * kWidth + x] = int32_t(100 * y + x);
    UniqueSafeArray copy;
    SAFEARRAY *out = nullptr;
    ASSERT_EQ(SafeArrayCopy(image.get(), &out), S_OK);
    copy.reset(out);
    const auto *copied = data_of<const int32_t>(copy.get());
    // Index 2 * 4 + 3 = 11, value 100 * 2 + 3 = 203.
    EXPECT_EQ(copied[2 * kWidth + 3], 203);  // (x 3, y 2): the last pixel
    EXPECT_EQ(copied[1 * kWidth + 0], 100);  // (x 0, y 1)
}

TEST(SafeArrayBounds, HonourNonZeroLowerBounds) {
    // The third dimension has zero elements, which creation accepts; its upper bound comes out one
    // below its lower bound (5 and 4).
    SAFEARRAYBOUND bounds[] = {{4, -2}, {3, 10}, {0, 5}};
    UniqueSafeArray a(SafeArrayCreate(VT_UI2, 3, bounds));
    ASSERT_NE(a.get(), nullptr);
    struct {
        UINT dim;
        LONG lower, upper;
    } expected[] = {{1, -2, 1}, {2, 10, 12}, {3, 5, 4}};
    for (const auto &e : expected) {
        LONG lower = 0, upper = 0;
        EXPECT_EQ(SafeArrayGetLBound(a.get(), e.dim, &lower), S_OK);
        EXPECT_EQ(SafeArrayGetUBound(a.get(), e.dim, &upper), S_OK);
        EXPECT_EQ(lower, e.lower) << "dimension " << e.dim;
        EXPECT_EQ(upper, e.upper) << "dimension " << e.dim;
    }
}

TEST(SafeArrayLock, CountsLocksAndUnlocks) {
    UniqueSafeArray a(make_vector(VT_R4, 2));
    // Unlocking below zero fails instead of wrapping the counter.
    EXPECT_EQ(SafeArrayUnlock(a.get()), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayLock(a.get()), S_OK);
    void *data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(a.get(), &data), S_OK);
    EXPECT_EQ(data, a.get()->pvData);
    // SafeArrayAccessData also takes a lock, so one explicit lock plus access gives a count of 2.
    EXPECT_EQ(a.get()->cLocks, 2u);
    EXPECT_EQ(SafeArrayUnaccessData(a.get()), S_OK);
    EXPECT_EQ(SafeArrayUnlock(a.get()), S_OK);
    EXPECT_EQ(SafeArrayUnlock(a.get()), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayLock(nullptr), E_INVALIDARG);
}

TEST(SafeArrayDestroy, LeavesALockedArrayIntact) {
    // A raw pointer, since the first destroy is expected to fail and the test must destroy it by
    // hand afterwards.
    SAFEARRAY *a = make_vector(VT_BSTR, 1);
    data_of<BSTR>(a)[0] = SysAllocString(L"still here");
    void *data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
    EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
    // The failed destroy freed nothing, so the element string is still readable through the
    // accessed data.
    EXPECT_EQ(bstr_text(static_cast<BSTR *>(data)[0]), L"still here");
    ASSERT_EQ(SafeArrayUnaccessData(a), S_OK);
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArrayDestroy, ReleasesInterfaceElements) {
    CountingObject object;
    SAFEARRAY *a = make_vector(VT_DISPATCH, 3);
    object.AddRef();
    data_of<IDispatch *>(a)[2] = &object;
    // Element 2 is released on destroy (refs 2 to 1); the null elements 0 and 1 are skipped.
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);
    EXPECT_EQ(object.refs, 1u);
}

TEST(SafeArrayCopy, DuplicatesStringsAndSharesInterfaces) {
    CountingObject object;
    // strings has indices 1 and 2 with only the first filled; the copy must keep the lower bound
    // and leave the unset element null.
    UniqueSafeArray strings(make_vector(VT_BSTR, 2, 1)), objects(make_vector(VT_UNKNOWN, 1));
    data_of<BSTR>(strings.get())[0] = SysAllocString(L"red");
    object.AddRef();
    data_of<IUnknown *>(objects.get())[0] = &object;

    SAFEARRAY *out = nullptr;
    ASSERT_EQ(SafeArrayCopy(strings.get(), &out), S_OK);
    UniqueSafeArray stringCopy(out);
    LONG lower = 0;
    EXPECT_EQ(SafeArrayGetLBound(stringCopy.get(), 1, &lower), S_OK);
    EXPECT_EQ(lower, 1);
    BSTR copied = data_of<BSTR>(stringCopy.get())[0];
    EXPECT_NE(copied, data_of<BSTR>(strings.get())[0]);
    EXPECT_EQ(bstr_text(copied), L"red");
    EXPECT_EQ(data_of<BSTR>(stringCopy.get())[1], nullptr);

    ASSERT_EQ(SafeArrayCopy(objects.get(), &out), S_OK);
    UniqueSafeArray objectCopy(out);
    // 1 from the test, 1 for objects, 1 added by the copy; releasing both arrays brings it back to
    // 1.
    EXPECT_EQ(object.refs, 3u);
    objectCopy.reset();
    objects.reset();
    EXPECT_EQ(object.refs, 1u);
}

// An array over data someone else owns: it holds the owner while it
// exists, lets go of it when destroyed, and its copies are copies.
TEST(SafeArrayCreateOver, HoldsItsKeeperUntilDestroyedAndCopiesDeeply) {
    auto pixels = std::make_shared<std::vector<int32_t>>(std::vector<int32_t>{1, 2, 3, 4, 5, 6});
    // Three by two elements cover the six ints of the vector.
    SAFEARRAYBOUND bounds[2] = {{3, 0}, {2, 0}};
    UniqueSafeArray array(platform::SafeArrayCreateOver(VT_I4, 2, bounds, pixels->data(), pixels));
    ASSERT_NE(array.get(), nullptr);
    std::weak_ptr<std::vector<int32_t>> watch = pixels;
    // After this only the array's reference keeps the vector alive, which watch confirms.
    pixels.reset();
    ASSERT_FALSE(watch.expired());

    LONG upper = 0;
    ASSERT_EQ(SafeArrayGetUBound(array.get(), 2, &upper), S_OK);
    EXPECT_EQ(upper, 1);
    VARTYPE vt = VT_EMPTY;
    ASSERT_EQ(SafeArrayGetVartype(array.get(), &vt), S_OK);
    EXPECT_EQ(vt, VT_I4);

    SAFEARRAY *copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(array.get(), &copy), S_OK);
    UniqueSafeArray ownCopy(copy);
    // The copy gets its own buffer with the same six values instead of sharing the borrowed data.
    EXPECT_NE(copy->pvData, array.get()->pvData);
    EXPECT_EQ(std::memcmp(copy->pvData, array.get()->pvData, 6 * sizeof(int32_t)), 0);

    ASSERT_EQ(SafeArrayLock(array.get()), S_OK);
    // A locked array refuses destruction and keeps holding the vector; only the destroy after
    // unlocking lets it go.
    EXPECT_EQ(SafeArrayDestroy(array.get()), DISP_E_ARRAYISLOCKED);
    EXPECT_FALSE(watch.expired());
    ASSERT_EQ(SafeArrayUnlock(array.get()), S_OK);
    array.reset();
    EXPECT_TRUE(watch.expired());
    // The copy owns its own data.
    EXPECT_EQ(static_cast<const int32_t *>(copy->pvData)[5], 6);
}

TEST(SafeArrayCreateOver, RefusesElementsThatOwnSomething) {
    auto keeper = std::make_shared<int>(0);
    SAFEARRAYBOUND bound = {1, 0};
    int32_t data[4] = {};
    // Element types that own strings, variants or interfaces are refused over borrowed data.
    for (VARTYPE vt : {VT_BSTR, VT_VARIANT, VT_UNKNOWN, VT_DISPATCH})
        EXPECT_EQ(platform::SafeArrayCreateOver(vt, 1, &bound, data, keeper), nullptr) << vt;
    // A null keeper is refused as well.
    EXPECT_EQ(platform::SafeArrayCreateOver(VT_I4, 1, &bound, data, nullptr), nullptr);
    // 1 means none of the refused calls kept a reference to the keeper.
    EXPECT_EQ(keeper.use_count(), 1);
}

TEST(SafeArrayCopy, OfNothingIsNothing) {
    // A non-null value, so the test sees the copy write null to the output.
    SAFEARRAY *out = reinterpret_cast<SAFEARRAY *>(1);
    EXPECT_EQ(SafeArrayCopy(nullptr, &out), S_OK);
    EXPECT_EQ(out, nullptr);
    UniqueSafeArray a(make_vector(VT_I2, 1));
    // A null output pointer is an argument error even for a valid source.
    EXPECT_EQ(SafeArrayCopy(a.get(), nullptr), E_INVALIDARG);
}

}  // namespace
