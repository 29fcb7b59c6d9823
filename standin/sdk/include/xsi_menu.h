// Menu and MenuItem: context menus a tool fills in its MenuInit callback.
#pragma once

#include <memory>

#include "xsi_decl.h"
#include "xsi_ref.h"
#include "xsi_status.h"
#include "xsi_string.h"

namespace XSI {

namespace detail {
class MenuObject;
}  // namespace detail

// One entry of a menu; empty until a Menu::Add...Item call hands it an entry.
class SICPPSDKDECL MenuItem {
 public:
  MenuItem() = default;
  bool IsValid() const { return static_cast<bool>(m_menu); }
  // Shows or hides the entry's check mark; Fail on an empty item.
  CStatus PutChecked(bool checked);
  bool GetChecked() const;
  CString GetName() const;
  CString GetCallback() const;

 private:
  friend class Menu;
  std::shared_ptr<detail::MenuObject> m_menu;
  LONG m_index = -1;
};

class SICPPSDKDECL Menu {
 public:
  Menu() = default;
  explicit Menu(const CRef& ref);
  Menu& operator=(const CRef& ref);

  bool IsValid() const { return static_cast<bool>(m_menu); }
  // Appends an entry that calls the plug-in callback of that name; out receives the entry.
  CStatus AddCallbackItem(const CString& label, const CString& callback, MenuItem& out);
  CStatus AddSeparatorItem();

 private:
  std::shared_ptr<detail::MenuObject> m_menu;
};

}  // namespace XSI
