// Menu and MenuItem, and the host side that creates menus and reads what a tool put in them.
#include "host_objects.h"
#include "xsi_menu.h"

namespace XSI {

namespace {

// The cast gives null for a reference to nothing or to another kind of object. A Menu made from
// such a reference then answers its add calls with Fail.
std::shared_ptr<detail::MenuObject> MenuOf(const CRef& ref) {
  return std::dynamic_pointer_cast<detail::MenuObject>(ref.GetHostObject());
}

}  // namespace

// An item holds its menu and an index, not a pointer to the entry, so it still finds its entry
// after later additions have moved the vector's storage.
CStatus MenuItem::PutChecked(bool checked) {
  if (!m_menu) return CStatus::Fail;
  m_menu->entries[static_cast<std::size_t>(m_index)].checked = checked;
  return CStatus::OK;
}

bool MenuItem::GetChecked() const {
  return m_menu && m_menu->entries[static_cast<std::size_t>(m_index)].checked;
}

CString MenuItem::GetName() const {
  return m_menu ? m_menu->entries[static_cast<std::size_t>(m_index)].label : CString();
}

CString MenuItem::GetCallback() const {
  return m_menu ? m_menu->entries[static_cast<std::size_t>(m_index)].callback : CString();
}

Menu::Menu(const CRef& ref) : m_menu(MenuOf(ref)) {}

Menu& Menu::operator=(const CRef& ref) {
  m_menu = MenuOf(ref);
  return *this;
}

// The out item is written only on success. Its index is the entry's place among all entries,
// separators included: after one item and one separator, the next item gets index 2.
CStatus Menu::AddCallbackItem(const CString& label, const CString& callback, MenuItem& out) {
  if (!m_menu) return CStatus::Fail;
  detail::MenuObject::Entry entry;
  entry.label = label;
  entry.callback = callback;
  m_menu->entries.push_back(entry);
  out.m_menu = m_menu;
  out.m_index = static_cast<LONG>(m_menu->entries.size() - 1);
  return CStatus::OK;
}

CStatus Menu::AddSeparatorItem() {
  if (!m_menu) return CStatus::Fail;
  detail::MenuObject::Entry entry;
  entry.separator = true;
  m_menu->entries.push_back(entry);
  return CStatus::OK;
}

namespace host {

CRef CreateMenu() { return CRef(std::make_shared<detail::MenuObject>()); }

// Returns copies in the order of insertion, with the texts as UTF-8, so later changes to the menu
// do not show in them. A reference that is no menu gives an empty list, just as a menu without
// entries does.
std::vector<MenuEntry> GetMenuEntries(const CRef& menu) {
  std::vector<MenuEntry> result;
  const std::shared_ptr<detail::MenuObject> object = MenuOf(menu);
  if (!object) return result;
  for (const detail::MenuObject::Entry& entry : object->entries) {
    result.push_back(
        MenuEntry{entry.separator, entry.label.GetUtf8(), entry.callback.GetUtf8(), entry.checked});
  }
  return result;
}

}  // namespace host
}  // namespace XSI
