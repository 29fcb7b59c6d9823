// Application: the host's log, its commands and its selection.
#pragma once

#include "xsi_decl.h"
#include "xsi_ref.h"
#include "xsi_status.h"
#include "xsi_string.h"
#include "xsi_value.h"

namespace XSI {

// The filter that decides what a click selects ("object", "point", ...).
class SICPPSDKDECL Filter {
 public:
  Filter() = default;
  explicit Filter(const CString& name) : m_name(name) {}
  CString GetName() const { return m_name; }

 private:
  CString m_name;
};

// A snapshot of the scene's selection taken when it was fetched.
class SICPPSDKDECL Selection {
 public:
  Selection() = default;
  explicit Selection(const CRefArray& items, const Filter& filter) : m_items(items), m_filter(filter) {}

  Filter GetFilter() const { return m_filter; }
  LONG GetCount() const { return m_items.GetCount(); }
  CRefArray GetArray() const { return m_items; }
  CRef GetItem(LONG i) const { return m_items.GetItem(i); }

 private:
  CRefArray m_items;
  Filter m_filter;
};

// Handle on the one host application of the process. Every instance talks to the same host.
class SICPPSDKDECL Application {
 public:
  Application() = default;

  // Appends one line to the host log at the given severity. Always succeeds.
  CStatus LogMessage(const CString& message, siSeverityType severity = siInfoMsg) const;

  // Runs a registered command by name. An unknown name logs an error and returns Fail.
  CStatus ExecuteCommand(const CString& name, const CValueArray& args, CValue& returnValue) const;

  // The current selection and filter.
  Selection GetSelection() const;
};

}  // namespace XSI
