// Opens and closes one hidden window, then exits. Run under wine before the tests, it starts wine's
// desktop and service processes with this program's output, so that none of them keeps a test's
// output open for as long as the wine server lives.
#include <windows.h>

int main() {
  const HWND window = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 1, 1, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
  if (window != nullptr) DestroyWindow(window);
  return 0;
}
