// CString: the host's wide-character text value.
#pragma once

#include <string>

#include "xsi_decl.h"

namespace XSI {

class SICPPSDKDECL CString {
 public:
  CString() = default;
  CString(const wchar_t* text);
  CString(const std::wstring& text);
  CString(const CString&) = default;
  CString& operator=(const CString&) = default;

  // Builds from UTF-8 bytes; invalid sequences become U+FFFD.
  static CString FromUtf8(const std::string& utf8);
  // The text as UTF-8, for output to terminals and files.
  std::string GetUtf8() const;

  const wchar_t* GetWideString() const { return m_text.c_str(); }
  const std::wstring& GetStdWString() const { return m_text; }
  ULONG Length() const { return static_cast<ULONG>(m_text.size()); }
  bool IsEmpty() const { return m_text.empty(); }

  // Compares ignoring the case of letters (simple case folding).
  bool IsEqualNoCase(const CString& other) const;

  CString& operator+=(const CString& other);
  CString& operator+=(const wchar_t* other);
  bool operator==(const CString& other) const { return m_text == other.m_text; }
  bool operator!=(const CString& other) const { return m_text != other.m_text; }
  bool operator==(const wchar_t* other) const { return m_text == other; }
  bool operator!=(const wchar_t* other) const { return m_text != other; }

 private:
  std::wstring m_text;
};

SICPPSDKDECL CString operator+(const CString& a, const CString& b);
SICPPSDKDECL CString operator+(const CString& a, const wchar_t* b);
SICPPSDKDECL CString operator+(const wchar_t* a, const CString& b);

}  // namespace XSI
