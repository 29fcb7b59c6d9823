// CRef: a counted reference to any host object (context, scene object, menu, ...).
#pragma once

#include <memory>
#include <vector>

#include "xsi_decl.h"

namespace XSI {

namespace detail {
// Base of every object the host hands out by reference; defined on the host side.
class HostObject;
}  // namespace detail

class SICPPSDKDECL CRef {
 public:
  CRef() = default;
  explicit CRef(std::shared_ptr<detail::HostObject> object) : m_object(std::move(object)) {}

  // False for an empty reference.
  bool IsValid() const { return static_cast<bool>(m_object); }
  bool operator==(const CRef& other) const { return m_object == other.m_object; }
  bool operator!=(const CRef& other) const { return m_object != other.m_object; }

  // The object behind the reference; null when empty. Host side only.
  const std::shared_ptr<detail::HostObject>& GetHostObject() const { return m_object; }

 private:
  std::shared_ptr<detail::HostObject> m_object;
};

// An ordered list of references (a selection, for example).
class SICPPSDKDECL CRefArray {
 public:
  CRefArray() = default;

  LONG GetCount() const { return static_cast<LONG>(m_items.size()); }
  void Add(const CRef& ref) { m_items.push_back(ref); }
  // Item i, or an empty reference when i is out of range.
  CRef GetItem(LONG i) const;
  CRef operator[](LONG i) const { return GetItem(i); }

 private:
  std::vector<CRef> m_items;
};

}  // namespace XSI
