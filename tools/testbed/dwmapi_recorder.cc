// A recording stand-in for the system's dwmapi.dll, loaded in its place
// through Wine's DLL overrides (dwmapi=n,b) by tests that must observe the
// frame theme a window asks for: each DwmSetWindowAttribute call appends
// "DwmSetWindowAttribute <window class> <attribute> <value> <size>" to the
// file named by TILLVO_DWM_RECORD, the class telling which window it was.
// Wine's own implementation changes nothing visible.
#include <windows.h>

#include <cstring>
#include <fstream>

extern "C" __declspec(dllexport) HRESULT WINAPI
    DwmSetWindowAttribute(HWND window, DWORD attribute, LPCVOID value,
                          DWORD size) {
  char path[MAX_PATH];
  DWORD length = GetEnvironmentVariableA("TILLVO_DWM_RECORD", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return S_OK;
  DWORD number = 0;
  if (value && size >= sizeof(number)) {
    std::memcpy(&number, value, sizeof(number));
  }
  char window_class[256] = "(no window)";
  GetClassNameA(window, window_class, sizeof(window_class));
  std::ofstream(path, std::ios::app)
      << "DwmSetWindowAttribute " << window_class << " " << attribute << " "
      << number << " " << size << "\n";
  return S_OK;
}
