// CStatus: the result code every SDK call and tool callback returns.
#pragma once

#include "xsi_decl.h"

namespace XSI {

class CStatus {
 public:
  enum Code : ULONG {
    OK = 0,
    False = 1,
    Fail = 0x80004005u,
    InvalidArgument = 0x80070057u,
    MemoryError = 0x8007000Eu,
  };

  // A status of OK.
  CStatus() = default;
  CStatus(Code code) : m_code(code) {}
  // Any raw code; the host keeps it as given.
  explicit CStatus(ULONG raw) : m_code(static_cast<Code>(raw)) {}

  Code GetCode() const { return m_code; }
  // True for OK and False, which are both successes.
  bool Succeeded() const { return (static_cast<ULONG>(m_code) & 0x80000000u) == 0; }
  void PutCode(Code code) { m_code = code; }

  bool operator==(const CStatus& other) const { return m_code == other.m_code; }
  bool operator!=(const CStatus& other) const { return m_code != other.m_code; }
  bool operator==(Code code) const { return m_code == code; }
  bool operator!=(Code code) const { return m_code != code; }

 private:
  Code m_code = OK;
};

}  // namespace XSI
