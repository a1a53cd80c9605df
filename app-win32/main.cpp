// The desktop program on Windows. `--open-image PATH [--disk|--partition]`
// starts with that image already chosen (without the open dialog and the
// question), as on Linux.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <optional>
#include <string>

#include "app-win32/win32_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  using namespace sorrelon::win32;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring image;
  std::optional<bool> partition;
  for (int i = 1; i < argc; ++i) {
    const std::wstring a = argv[i];
    if (a == L"--open-image" && i + 1 < argc) {
      image = argv[++i];
    } else if (a == L"--disk") {
      partition = false;
    } else if (a == L"--partition") {
      partition = true;
    } else {
      MessageBoxW(nullptr, L"sorrelon-gui [--open-image PATH [--disk|--partition]]", L"sorrelon-gui", MB_OK);
      return 2;
    }
  }
  LocalFree(argv);

  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // the folder dialog
  if (!Win32Window::Register(instance)) return 1;
  Win32Window window(instance);
  if (!window.hwnd()) return 1;
  if (!image.empty()) window.behaviour().OpenImage(U(image), partition);
  ShowWindow(window.hwnd(), show);
  UpdateWindow(window.hwnd());

  window.RunUntilQuit();
  CoUninitialize();
  return 0;
}
