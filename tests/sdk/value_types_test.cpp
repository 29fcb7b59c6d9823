// CValue, CString, CRefArray and PluginRegistrar: the SDK's plain values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "host_api.h"
#include "xsi_sdk.h"

namespace {

using XSI::CString;
using XSI::CValue;

// The name becomes the last part of the gtest test name, so it must be unique within the table and
// use only letters, digits and underscores.
struct TextCase {
  const char* name;
  CValue value;
  const char* text;
};

class CValueText : public testing::TestWithParam<TextCase> {};

TEST_P(CValueText, GetAsTextGivesShortestReadBackForm) {
  EXPECT_EQ(GetParam().value.GetAsText().GetUtf8(), GetParam().text);
}

// The width of the stored number decides its digits: one third is 0.33333334 as a float but
// 0.3333333333333333 as a double, so a float must not be widened before printing. A NaN loses its
// sign while an infinity keeps it, and a null pointer gives 0x0 where the empty value gives no
// text.
INSTANTIATE_TEST_SUITE_P(
    Numbers, CValueText,
    testing::Values(TextCase{"Zero", CValue(XSI::LONG{0}), "0"},
                    TextCase{"Int120", CValue(XSI::LONG{120}), "120"},
                    TextCase{"NegativeInt", CValue(XSI::LONG{-45}), "-45"},
                    TextCase{"IntMin", CValue(std::numeric_limits<XSI::LONG>::min()), "-2147483648"},
                    TextCase{"FloatOpacity", CValue(0.05f), "0.05"},
                    TextCase{"FloatAfterThreeSteps", CValue(0.05f + 0.1f), "0.15"},
                    TextCase{"FloatIntegral", CValue(120.0f), "120"}, TextCase{"FloatTwo", CValue(2.0f), "2"},
                    TextCase{"FloatNegative", CValue(-1.5f), "-1.5"},
                    TextCase{"FloatTiny", CValue(1e-7f), "1e-07"},
                    TextCase{"FloatLarge", CValue(3.4028235e38f), "3.4028235e+38"},
                    TextCase{"FloatThird", CValue(1.0f / 3.0f), "0.33333334"},
                    TextCase{"DoubleTwo", CValue(2.0), "2"}, TextCase{"DoubleTenth", CValue(0.1), "0.1"},
                    TextCase{"DoubleThird", CValue(1.0 / 3.0), "0.3333333333333333"},
                    TextCase{"DoubleNegative", CValue(-0.25), "-0.25"},
                    TextCase{"DoubleCurrentTime", CValue(1.7976931348623157e308), "1.7976931348623157e+308"},
                    TextCase{"FloatNaN", CValue(std::numeric_limits<float>::quiet_NaN()), "nan"},
                    TextCase{"DoubleNegativeNaN", CValue(-std::numeric_limits<double>::quiet_NaN()), "nan"},
                    TextCase{"FloatInfinity", CValue(std::numeric_limits<float>::infinity()), "inf"},
                    TextCase{"DoubleMinusInfinity", CValue(-std::numeric_limits<double>::infinity()), "-inf"},
                    TextCase{"True", CValue(true), "true"}, TextCase{"Text", CValue(L"object"), "object"},
                    TextCase{"Empty", CValue(), ""}, TextCase{"NullPointer", CValue(nullptr), "0x0"},
                    TextCase{"Pointer", CValue(reinterpret_cast<void*>(std::uintptr_t{0xbeef0})), "0xbeef0"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(CValue, FloatTextReadsBackToTheSameFloat) {
  // Shortest text must still be exact: walk a spread of values, including awkward ones.
  const float values[] = {0.05f,           0.1f,        0.15f,       0.35f,      1e-30f,
                          1.17549435e-38f, 16777217.0f, 3.14159274f, 2.0f / 3.0f};
  // 1.17549435e-38f is the smallest normal float, and 16777217 is 2^24 + 1, which a float cannot
  // hold, so that literal is already 16777216 before CValue sees it.
  for (const float value : values) {
    const std::string text = CValue(value).GetAsText().GetUtf8();
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
  }
}

TEST(CValue, HoldsThePointerItWasGiven) {
  int target = 0;
  const CValue value(static_cast<void*>(&target));
  EXPECT_EQ(value.GetType(), CValue::siPtr);
  EXPECT_EQ(static_cast<void*>(value), &target);
  EXPECT_EQ(static_cast<void*>(CValue(nullptr)), nullptr);
  // Anything that is not a pointer reads as null, so a context without a state reads as none.
  EXPECT_EQ(static_cast<void*>(CValue()), nullptr);
  // The 7 has non-zero bits, so this fails if the conversion hands back the stored bits without
  // looking at the type first.
  EXPECT_EQ(static_cast<void*>(CValue(XSI::LONG{7})), nullptr);
}

TEST(CValue, NumericConversionsTruncateClampAndTreatTextAsZero) {
  // Truncation goes towards zero: 2.9 gives 2 and -2.9 gives -2, where rounding down would give
  // -3.
  EXPECT_EQ(static_cast<XSI::LONG>(CValue(2.9)), 2);
  EXPECT_EQ(static_cast<XSI::LONG>(CValue(-2.9f)), -2);
  // Converting a double that does not fit to an integer is undefined in C++, so the range has to
  // be checked before the cast.
  EXPECT_EQ(static_cast<XSI::LONG>(CValue(1e20)), std::numeric_limits<XSI::LONG>::max());
  // NaN compares false with both limits, so a clamp alone does not catch it.
  EXPECT_EQ(static_cast<XSI::LONG>(CValue(std::nan(""))), 0);
  // Widening keeps the float's own value, about 0.0500000007, and not the double nearest to 0.05.
  EXPECT_EQ(static_cast<double>(CValue(0.05f)), static_cast<double>(0.05f));
  EXPECT_EQ(static_cast<float>(CValue(XSI::LONG{3})), 3.0f);
  EXPECT_EQ(static_cast<double>(CValue(L"12")), 0.0);
  EXPECT_EQ(static_cast<XSI::LONG>(CValue()), 0);
  EXPECT_TRUE(static_cast<bool>(CValue(XSI::LONG{5})));
  EXPECT_FALSE(static_cast<bool>(CValue(0.0)));
  EXPECT_EQ(static_cast<CString>(CValue(120.0f)), CString(L"120"));
  EXPECT_EQ(static_cast<CString>(CValue(L"text")), CString(L"text"));
}

TEST(CValue, HoldsAReferenceAndShowsTheObjectName) {
  XSI::host::ResetHost();
  auto object = XSI::host::GetScene().AddObject("sphere", nullptr);
  const XSI::CRef ref = XSI::host::MakeObjectRef(object);
  const CValue value(ref);
  EXPECT_EQ(value.GetType(), CValue::siRef);
  EXPECT_EQ(static_cast<XSI::CRef>(value), ref);
  EXPECT_EQ(value.GetAsText().GetUtf8(), "sphere");
  EXPECT_FALSE(static_cast<XSI::CRef>(CValue(1.0)).IsValid());
  XSI::host::ResetHost();
}

TEST(CString, IsEqualNoCaseFoldsLettersOnly) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    bool equal;
  };
  // The accented, Greek and Cyrillic pairs differ by 32 just as ASCII letters do, so folding by
  // that offset must first check that the character is a letter. U+00D7 and U+00F7 sit in the
  // middle of the accented Latin ranges, where a plain range test would take them in.
  const Case cases[] = {
      {L"object", L"OBJECT", true},
      {L"Object", L"oBjEcT", true},
      {L"object", L"objects", false},
      {L"", L"", true},
      {L"point", L"object", false},
      {L"\u00C9t\u00C9", L"\u00E9t\u00E9", true},
      {L"\u0394\u0395\u039B\u03A4\u0391", L"\u03B4\u03B5\u03BB\u03C4\u03B1", true},
      {L"\u041E\u0411\u042A\u0415\u041A\u0422", L"\u043E\u0431\u044A\u0435\u043A\u0442", true},
      {L"a1-_", L"A1-_", true},
      {L"[", L"{", false},            // 0x5B and 0x7B differ by 32 but are not letters
      {L"\u00D7", L"\u00F7", false},  // multiplication and division signs
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CString(c.a).IsEqualNoCase(CString(c.b)), c.equal)
        << CString(c.a).GetUtf8() << " / " << CString(c.b).GetUtf8();
    // Both orders are checked, because folding only one side could pass one way and fail the
    // other.
    EXPECT_EQ(CString(c.b).IsEqualNoCase(CString(c.a)), c.equal);
  }
}

TEST(CString, ConcatenatesWithEveryOperator) {
  CString text(L"Opacity ");
  text += CValue(0.05f).GetAsText();
  EXPECT_EQ(text, L"Opacity 0.05");
  EXPECT_EQ(CString(L"Mouse Up: <") + L"120" + CString(L", ") + CString(L"45") + L">",
            L"Mouse Up: <120, 45>");
  EXPECT_EQ(L"Dabwright Plugin" + CString(L" has been unloaded."), L"Dabwright Plugin has been unloaded.");
  CString same(L"ab");
  // Null adds nothing here and builds an empty string below; the cast gives it a type, so that the
  // wide-text overload is chosen.
  same += static_cast<const wchar_t*>(nullptr);
  EXPECT_EQ(same, L"ab");
  EXPECT_EQ(CString(static_cast<const wchar_t*>(nullptr)).Length(), 0u);
}

TEST(CString, Utf8RoundTripKeepsEveryPlane) {
  const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x96\x8C z";  // a, é, €, U+1F58C, space, z
  const CString text = CString::FromUtf8(utf8);
  EXPECT_EQ(text.GetUtf8(), utf8);
  // With a 32-bit wchar_t each of the six characters is one element, so U+1F58C is at index 3.
  // Where wchar_t has 16 bits, as on Windows, that character takes a surrogate pair and the length
  // would be 7.
  if constexpr (sizeof(wchar_t) == 4) {
    EXPECT_EQ(text.Length(), 6u);
    EXPECT_EQ(text.GetStdWString()[3], static_cast<wchar_t>(0x1F58C));
  }
}

TEST(CString, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // A sequence whose lead byte could start one gives a single replacement however many bytes it
  // has: E2 82, ED A0 80 and F4 90 80 80 each give one. C0 can never start a sequence, so C0 and
  // AF are replaced separately. The parenthesis after C3 does not continue it and is kept.
  const Case cases[] = {
      {"stray continuation", "a\x80z", "a" + fffd + "z"}, {"overlong slash", "\xC0\xAF", fffd + fffd},
      {"truncated three-byte", "\xE2\x82", fffd},         {"encoded surrogate", "\xED\xA0\x80", fffd},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd},      {"lead then ASCII", "\xC3(", fffd + "("},
  };
  for (const Case& c : cases) EXPECT_EQ(CString::FromUtf8(c.bytes).GetUtf8(), c.expected) << c.name;
}

TEST(CRefArray, OutOfRangeItemIsEmpty) {
  XSI::CRefArray refs;
  refs.Add(XSI::host::CreateMenu());
  EXPECT_TRUE(refs.GetItem(0).IsValid());
  // Index 1 is just past the single entry and -1 is before it; both give an invalid reference.
  EXPECT_FALSE(refs.GetItem(1).IsValid());
  EXPECT_FALSE(refs[-1].IsValid());
}

TEST(PluginRegistrar, RegistersToolsOnceEachAndRejectsEmptyNames) {
  XSI::PluginRegistrar registrar;
  EXPECT_EQ(registrar.RegisterTool(L"Dabwright"), XSI::CStatus::OK);
  EXPECT_EQ(registrar.RegisterTool(L""), XSI::CStatus::Fail);
  EXPECT_EQ(registrar.RegisterTool(L"Dabwright"), XSI::CStatus::Fail);
  // The two refused calls must leave the list unchanged. ASSERT stops the test here, before
  // element 0 of a list that may be empty is read.
  ASSERT_EQ(registrar.GetTools().size(), 1u);
  EXPECT_EQ(registrar.GetTools()[0], L"Dabwright");
}

}  // namespace
