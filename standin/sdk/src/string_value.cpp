// CString, CValue and CRefArray: the SDK's text, variant and reference-list values.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "host_objects.h"
#include "xsi_ref.h"
#include "xsi_string.h"
#include "xsi_value.h"

namespace XSI {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Surrogates are halves of a UTF-16 pair and may not be encoded on their own in UTF-8.
bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void AppendCodePoint(std::wstring& out, char32_t c) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (c >= 0x10000) {
      // A 16-bit wchar_t needs two units here. U+1F600 less 0x10000 is 0xF600; its upper ten bits
      // 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
      c -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
      return;
    }
  }
  out.push_back(static_cast<wchar_t>(c));
}

void AppendUtf8(std::string& out, char32_t c) {
  // Unpaired surrogates, and values past the Unicode range that a 32-bit wchar_t can hold, become
  // U+FFFD here, so the bytes written are valid UTF-8.
  if (c > 0x10FFFF || IsSurrogate(c)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC, for example, becomes E2 82 AC: its top four bits go into the lead byte and six bits
    // into each byte that follows.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Simple (one-to-one) case folding of the Latin, Greek and Cyrillic letters and of the
// full-width Latin letters; anything else folds to itself.
char32_t FoldCase(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (c == 0xB5) return 0x3BC;  // micro sign
  // 0xD7 is the multiplication sign, which sits among the capitals but has no small form.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  // In these ranges the capital is even and its small letter is the next number, so setting the
  // lowest bit folds both to the small one: 0x100 and 0x101 give 0x101. The dotted and dotless i
  // at 0x130 and 0x131 are left out and fold to themselves.
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
  // Here the capitals are the odd numbers, so 0x139 becomes 0x13A while an even number is already
  // small.
  if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && (c & 1)) return c + 1;
  if (c == 0x178) return 0xFF;
  if (c == 0x17F) return 's';
  // 0x3A2 is an unassigned gap among the Greek capitals.
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  if (c == 0x3C2) return 0x3C3;  // final sigma
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c == 0x1E9E) return 0xDF;  // capital sharp s
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
  return c;
}

// Code points of a wide string, pairing surrogates where wchar_t is 16 bits wide.
template <class Visit>
void ForEachCodePoint(const std::wstring& text, Visit&& visit) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Going through the unsigned type keeps a 16-bit unit from being sign-extended where wchar_t
    // is signed.
    char32_t c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
    if constexpr (sizeof(wchar_t) == 2) {
      // Only a high half followed by a low half is joined, and the extra step of i skips the low
      // one. An unpaired half is visited as it stands, and what becomes of it is up to the
      // visitor.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
        const char32_t low = static_cast<char16_t>(text[i + 1]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
    }
    visit(c);
  }
}

// to_chars without a precision writes the fewest digits that read back as the same value of this
// very type. That is why the type is a template parameter: the float 0.1f gives "0.1", but widened
// to double it would give "0.10000000149011612".
template <class Number>
std::string ShortestText(Number value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

std::string PointerText(const void* pointer) {
  // Room for "0x" and two hex digits per byte. to_chars writes no terminating zero, so the text is
  // built from the range up to result.ptr. A null pointer reads "0x0".
  char buffer[2 + 2 * sizeof(std::uintptr_t)];
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof(buffer), reinterpret_cast<std::uintptr_t>(pointer), 16);
  return "0x" + std::string(buffer, result.ptr);
}

// Narrows a real number to a LONG: truncated toward zero, clamped to the LONG range, NaN as 0.
LONG ToLong(double value) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  // The limits are tested before the cast because casting a double outside the range of LONG is
  // undefined. Values in between lose their fraction, so -2.7 gives -2.
  if (value >= static_cast<double>(std::numeric_limits<LONG>::max())) return std::numeric_limits<LONG>::max();
  if (value <= static_cast<double>(std::numeric_limits<LONG>::min())) return std::numeric_limits<LONG>::min();
  return static_cast<LONG>(value);
}

}  // namespace

// ---------------------------------------------------------------- CString

CString::CString(const wchar_t* text) : m_text(text ? text : L"") {}
CString::CString(const std::wstring& text) : m_text(text) {}

// Decoding does not fail on malformed input: each bad sequence becomes U+FFFD and reading goes on
// after it.
CString CString::FromUtf8(const std::string& utf8) {
  std::wstring out;
  // No sequence yields more wide units than it has bytes, so this reservation is enough.
  out.reserve(utf8.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t size = utf8.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      out.push_back(static_cast<wchar_t>(lead));
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    // The leads 0xC0 and 0xC1 are excluded because they could only begin an overlong form of an
    // ASCII character. Longer overlong forms are caught by the minimum: E0 80 AF decodes to 0x2F,
    // which is below 0x800.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
      AppendCodePoint(out, kReplacement);  // a stray continuation byte or an impossible lead
      ++i;
      continue;
    }
    // k counts the bytes taken, lead included, and stops at the first byte that does not continue
    // the sequence. For E2 82 41 it ends at 2, so one replacement is written and 41 is then read
    // as "A".
    std::size_t k = 1;
    for (; k < length && i + k < size && (bytes[i + k] & 0xC0) == 0x80; ++k)
      c = (c << 6) | (bytes[i + k] & 0x3F);
    if (k < length || c < minimum || c > 0x10FFFF || IsSurrogate(c)) {
      // One replacement for the lead byte and the continuation bytes it took.
      AppendCodePoint(out, kReplacement);
      i += k;
      continue;
    }
    AppendCodePoint(out, c);
    i += length;
  }
  return CString(out);
}

std::string CString::GetUtf8() const {
  std::string out;
  out.reserve(m_text.size());
  ForEachCodePoint(m_text, [&](char32_t c) { AppendUtf8(out, c); });
  return out;
}

// Both texts are folded one code point at a time, without regard to the locale. Since no letter
// folds to two, a sharp s equals its capital form but not "ss".
bool CString::IsEqualNoCase(const CString& other) const {
  std::u32string a;
  std::u32string b;
  ForEachCodePoint(m_text, [&](char32_t c) { a.push_back(FoldCase(c)); });
  ForEachCodePoint(other.m_text, [&](char32_t c) { b.push_back(FoldCase(c)); });
  return a == b;
}

CString& CString::operator+=(const CString& other) {
  m_text += other.m_text;
  return *this;
}

CString& CString::operator+=(const wchar_t* other) {
  // A null pointer counts as empty text, as it does in the constructor.
  if (other) m_text += other;
  return *this;
}

CString operator+(const CString& a, const CString& b) {
  CString result(a);
  result += b;
  return result;
}

CString operator+(const CString& a, const wchar_t* b) {
  CString result(a);
  result += b;
  return result;
}

CString operator+(const wchar_t* a, const CString& b) {
  CString result(a);
  result += b;
  return result;
}

// ---------------------------------------------------------------- CValue

CValue::CValue(siPtrType pointer) : m_type(siPtr), m_ptr(pointer) {}
// Without this overload a plain nullptr would match both the pointer and the text constructor.
CValue::CValue(std::nullptr_t) : m_type(siPtr), m_ptr(nullptr) {}
CValue::CValue(LONG number) : m_type(siInt4), m_long(number) {}
CValue::CValue(float number) : m_type(siFloat), m_float(number) {}
CValue::CValue(double number) : m_type(siDouble), m_double(number) {}
CValue::CValue(bool flag) : m_type(siBool), m_bool(flag) {}
CValue::CValue(const CString& text) : m_type(siString), m_text(text) {}
// Without this overload a wide literal would become a boolean: the built-in conversion from
// pointer to bool ranks above the one to CString.
CValue::CValue(const wchar_t* text) : m_type(siString), m_text(text) {}
CValue::CValue(const CRef& ref) : m_type(siRef), m_ref(ref) {}

CString CValue::GetAsText() const {
  switch (m_type) {
    case siEmpty:
      return CString();
    case siPtr:
      return CString::FromUtf8(PointerText(m_ptr));
    case siInt4:
      return CString::FromUtf8(std::to_string(m_long));
    case siFloat:
      return CString::FromUtf8(ShortestText(m_float));
    case siDouble:
      return CString::FromUtf8(ShortestText(m_double));
    case siBool:
      return m_bool ? CString(L"true") : CString(L"false");
    case siString:
      return m_text;
    case siRef: {
      // A reference reads as its object's display text, which for a scene object is its name; an
      // empty reference gives empty text.
      const std::shared_ptr<detail::HostObject>& object = m_ref.GetHostObject();
      return object ? object->GetDisplayText() : CString();
    }
  }
  return CString();
}

CValue::operator siPtrType() const { return m_type == siPtr ? m_ptr : nullptr; }

CValue::operator LONG() const {
  switch (m_type) {
    case siInt4:
      return m_long;
    case siFloat:
      return ToLong(m_float);
    case siDouble:
      return ToLong(m_double);
    case siBool:
      return m_bool ? 1 : 0;
    // Text is not parsed, so the text "12" gives 0, as do pointers, references and the empty
    // value.
    default:
      return 0;
  }
}

CValue::operator float() const {
  switch (m_type) {
    case siInt4:
      return static_cast<float>(m_long);
    case siFloat:
      return m_float;
    case siDouble:
      return static_cast<float>(m_double);
    case siBool:
      return m_bool ? 1.0f : 0.0f;
    default:
      return 0.0f;
  }
}

CValue::operator double() const {
  switch (m_type) {
    case siInt4:
      return m_long;
    case siFloat:
      return m_float;
    case siDouble:
      return m_double;
    case siBool:
      return m_bool ? 1.0 : 0.0;
    default:
      return 0.0;
  }
}

CValue::operator bool() const {
  switch (m_type) {
    case siPtr:
      return m_ptr != nullptr;
    case siInt4:
      return m_long != 0;
    case siFloat:
      return m_float != 0.0f;
    case siDouble:
      return m_double != 0.0;
    case siBool:
      return m_bool;
    // Text and references count as false whatever they hold, even the text "true".
    default:
      return false;
  }
}

CValue::operator CString() const { return m_type == siString ? m_text : GetAsText(); }

CValue::operator CRef() const { return m_type == siRef ? m_ref : CRef(); }

// ---------------------------------------------------------------- CRefArray

CRef CRefArray::GetItem(LONG i) const {
  // An index outside the list gives an empty reference instead of an error.
  if (i < 0 || static_cast<std::size_t>(i) >= m_items.size()) return CRef();
  return m_items[static_cast<std::size_t>(i)];
}

}  // namespace XSI
