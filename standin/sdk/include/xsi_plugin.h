// PluginRegistrar: what a plug-in tells the host about itself while it loads.
#pragma once

#include <memory>
#include <vector>

#include "xsi_decl.h"
#include "xsi_status.h"
#include "xsi_string.h"

namespace XSI {

// Named host object: anything with a name.
class SICPPSDKDECL SIObject {
 public:
  virtual ~SIObject() = default;
  CString GetName() const { return m_name; }
  CStatus PutName(const CString& name) { m_name = name; return CStatus::OK; }

 private:
  CString m_name;
};

class SICPPSDKDECL PluginRegistrar : public SIObject {
 public:
  PluginRegistrar() = default;

  CStatus PutAuthor(const CString& author) { m_author = author; return CStatus::OK; }
  CString GetAuthor() const { return m_author; }
  CStatus PutVersion(LONG major, LONG minor) { m_major = major; m_minor = minor; return CStatus::OK; }
  void GetVersion(LONG& major, LONG& minor) const { major = m_major; minor = m_minor; }
  // Registers an interactive tool by name; an empty name, or one already registered, gives Fail.
  CStatus RegisterTool(const CString& toolName);
  const std::vector<CString>& GetTools() const { return m_tools; }

 private:
  CString m_author;
  LONG m_major = 0;
  LONG m_minor = 0;
  std::vector<CString> m_tools;
};

}  // namespace XSI
