// A recording stand-in for the system's dwmapi.dll, loaded in its place
// through Wine's DLL overrides (dwmapi=n,b) by tests that must observe the
// frame theme a window asks for: each DwmSetWindowAttribute call appends
// "DwmSetWindowAttribute <attribute> <value> <size>" to the file named by
// TILLVO_DWM_RECORD. Wine's own implementation changes nothing visible.
#include <windows.h>

#include <cstring>
#include <fstream>

extern "C" __declspec(dllexport) HRESULT WINAPI
    DwmSetWindowAttribute(HWND, DWORD attribute, LPCVOID value, DWORD size) {
  char path[MAX_PATH];
  DWORD length = GetEnvironmentVariableA("TILLVO_DWM_RECORD", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return S_OK;
  DWORD number = 0;
  if (value && size >= sizeof(number)) {
    std::memcpy(&number, value, sizeof(number));
  }
  std::ofstream(path, std::ios::app) << "DwmSetWindowAttribute " << attribute
                                     << " " << number << " " << size << "\n";
  return S_OK;
}
