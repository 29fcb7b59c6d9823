// CValue: the host's variant value (empty, pointer, integer, float, double, text, reference).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "xsi_decl.h"
#include "xsi_ref.h"
#include "xsi_string.h"

namespace XSI {

class SICPPSDKDECL CValue {
 public:
  using siPtrType = void*;

  enum DataType : LONG {
    siEmpty = 0,
    siPtr = 1,
    siInt4 = 2,
    siFloat = 3,
    siDouble = 4,
    siString = 5,
    siRef = 6,
    siBool = 7,
  };

  CValue() = default;
  CValue(siPtrType pointer);
  // A null pointer (plain nullptr would otherwise be ambiguous between pointer and text).
  CValue(std::nullptr_t);
  CValue(LONG number);
  CValue(float number);
  CValue(double number);
  CValue(bool flag);
  CValue(const CString& text);
  CValue(const wchar_t* text);
  CValue(const CRef& ref);

  DataType GetType() const { return m_type; }
  bool IsEmpty() const { return m_type == siEmpty; }

  // Text form: integers in decimal; a float or double as the shortest text that reads back
  // to the same value ("0.05", "120", "1e-07"; "nan", "inf", "-inf" when not finite); a pointer
  // in hexadecimal ("0x1f2e"); "true" or "false"; a reference as the object's name; empty gives "".
  CString GetAsText() const;

  // The held pointer; null when the value holds no pointer.
  operator siPtrType() const;
  // Numeric conversions; text, pointers, references and empty give 0. To LONG a real number is
  // truncated toward zero and clamped to the LONG range (NaN gives 0).
  operator LONG() const;
  operator float() const;
  operator double() const;
  operator bool() const;
  // The held text, or the text form of a number.
  operator CString() const;
  // The held reference; empty when the value holds none.
  operator CRef() const;

 private:
  DataType m_type = siEmpty;
  union {
    siPtrType m_ptr = nullptr;
    LONG m_long;
    float m_float;
    double m_double;
    bool m_bool;
  };
  CString m_text;
  CRef m_ref;
};

// An ordered list of values, used for command arguments.
class SICPPSDKDECL CValueArray {
 public:
  CValueArray() = default;
  explicit CValueArray(LONG count) : m_items(count > 0 ? count : 0) {}

  LONG GetCount() const { return static_cast<LONG>(m_items.size()); }
  void Add(const CValue& value) { m_items.push_back(value); }
  void Clear() { m_items.clear(); }
  void Resize(LONG count) { m_items.resize(count > 0 ? count : 0); }
  // Item i; i must be in [0, GetCount()).
  CValue& operator[](LONG i) { return m_items[static_cast<size_t>(i)]; }
  const CValue& operator[](LONG i) const { return m_items[static_cast<size_t>(i)]; }

 private:
  std::vector<CValue> m_items;
};

}  // namespace XSI
