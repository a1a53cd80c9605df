/*
 * Converts between UTF-8 and UTF-16 and shows the person's dialogs for the Windows window. Each
 * dialog method first hands the call to a test's DialogScript when one is set; otherwise it opens
 * the real Windows dialog, owned by DialogOwner, so a box opened while the continuation dialog
 * shows sits above that dialog. Message boxes get their button captions rewritten by a one-shot
 * CBT hook set on the calling thread just before MessageBoxW. Cancel works with the continuation
 * dialog through the shared choose_ and decision_ fields.
 */
#include "app-win32/win32_person.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shlobj.h>

#include <string>

namespace sorrelon::win32 {

// Two passes: the first call, with no buffer, measures the UTF-16 length, and the second fills a
// string of exactly that size. An empty input returns at once. A failed measure (n of 0) yields an
// empty string.
std::wstring W(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

// The same two passes in the other direction; an empty input or a failed measure gives an empty
// string.
std::string U(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

namespace {

// The captions of a message box's buttons: the system's texts, whatever the
// language of Windows itself (the question asks for 是 or 否 by name).
struct ButtonCaptions {
  const wchar_t* ok = L"确定";
  const wchar_t* yes = L"是";
  const wchar_t* no = L"否";
};
// Each thread that calls Box keeps its own handle, so BoxHook removes only the hook its own thread
// installed.
thread_local HHOOK boxHook = nullptr;

// The hook sees the box being activated before it is shown. It sets the caption of whichever of
// the OK, Yes and No buttons exist, then unhooks itself so that later windows of the thread keep
// their own texts.
LRESULT CALLBACK BoxHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    const HWND box = reinterpret_cast<HWND>(wParam);
    const ButtonCaptions captions;
    if (HWND b = GetDlgItem(box, IDOK)) SetWindowTextW(b, captions.ok);
    if (HWND b = GetDlgItem(box, IDYES)) SetWindowTextW(b, captions.yes);
    if (HWND b = GetDlgItem(box, IDNO)) SetWindowTextW(b, captions.no);
    UnhookWindowsHookEx(boxHook);
    boxHook = nullptr;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The hook is set for this thread only, just around the MessageBoxW call. If the box was never
// activated the hook is still in place, and it is removed here, so no hook outlives the call.
int Box(HWND owner, std::string_view text, std::string_view caption, UINT type) {
  boxHook = SetWindowsHookExW(WH_CBT, BoxHook, nullptr, GetCurrentThreadId());
  const int answer = MessageBoxW(owner, W(text).c_str(), W(caption).c_str(), type);
  if (boxHook) {
    UnhookWindowsHookEx(boxHook);
    boxHook = nullptr;
  }
  return answer;
}

// Icon::None gives 0, which adds no icon flag to the box type.
UINT BoxIcon(Icon icon) {
  switch (icon) {
    case Icon::Information: return MB_ICONINFORMATION;
    case Icon::Warning: return MB_ICONWARNING;
    case Icon::Error: return MB_ICONERROR;
    case Icon::None: break;
  }
  return 0;
}

// The core's filter "desc|patterns|desc|patterns" as the dialog's list of
// pairs, each ending with a NUL, the list with a second NUL.
std::wstring DialogFilter(std::string_view filter) {
  // Example: "Images|*.img" becomes "Images\0*.img\0\0", so the last pair ends with one NUL and
  // the list with a second.
  std::wstring w = W(filter);
  for (wchar_t& c : w)
    if (c == L'|') c = L'\0';
  w.push_back(L'\0');
  w.push_back(L'\0');
  return w;
}

}  // namespace

// The continuation dialog owns new dialogs only while it exists and is visible; a hidden one
// leaves the main window as owner.
HWND Win32Person::DialogOwner() const {
  if (choose_ && IsWindowVisible(choose_)) return choose_;
  return owner_;
}

void Win32Person::Message(std::string_view text, std::string_view caption, Icon icon) {
  if (script_) return script_->Message(text, caption, icon);
  Box(DialogOwner(), text, caption, MB_OK | BoxIcon(icon));
}

bool Win32Person::Ask(std::string_view text, std::string_view caption) {
  if (script_) return script_->Ask(text, caption);
  // Only the Yes button counts as true; closing the box counts as No.
  return Box(DialogOwner(), text, caption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

std::optional<std::string> Win32Person::ChooseOpenFile(std::string_view title, std::string_view filter) {
  if (script_) return script_->ChooseFile(title);
  // The buffer starts empty, so the dialog opens with no file name filled in.
  wchar_t name[MAX_PATH * 4] = {};
  const std::wstring t = W(title), f = DialogFilter(filter);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = DialogOwner();
  ofn.lpstrFilter = f.c_str();
  ofn.lpstrFile = name;
  ofn.nMaxFile = DWORD(std::size(name));
  ofn.lpstrTitle = t.empty() ? nullptr : t.c_str();
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
  // A cancel and a failed dialog both come back as nullopt.
  if (!GetOpenFileNameW(&ofn)) return std::nullopt;
  return U(name);
}

std::optional<std::string> Win32Person::ChooseSaveFile(std::string_view title, std::string_view defaultName) {
  if (script_) return script_->ChooseFile(title);
  // An empty default keeps the name the dialog last had.
  static std::wstring lastName;
  wchar_t name[MAX_PATH * 4] = {};
  // lastName is a function-level static shared by every Win32Person, and it changes only after a
  // successful choice.
  const std::wstring start = defaultName.empty() ? lastName : W(defaultName);
  // lstrcpynW cuts an over-long start name to the buffer's size and always ends it with a NUL.
  lstrcpynW(name, start.c_str(), int(std::size(name)));
  const std::wstring t = W(title);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = DialogOwner();
  ofn.lpstrFile = name;
  ofn.nMaxFile = DWORD(std::size(name));
  ofn.lpstrTitle = t.empty() ? nullptr : t.c_str();
  ofn.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
  if (!GetSaveFileNameW(&ofn)) return std::nullopt;
  lastName = name;
  return U(name);
}

std::optional<std::string> Win32Person::ChooseFolder(std::string_view title) {
  // The script answers a folder choice with its next file name, just as it answers the file
  // choosers.
  if (script_) return script_->ChooseFile(title);
  const std::wstring t = W(title);
  BROWSEINFOW bi{};
  bi.hwndOwner = DialogOwner();
  bi.lpszTitle = t.c_str();
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&bi);
  if (!list) return std::nullopt;
  wchar_t path[MAX_PATH] = {};
  // This fails for a chosen item that is not a file-system folder, and that gives nullopt. The
  // item list is freed in either case.
  const bool ok = SHGetPathFromIDListW(list, path);
  CoTaskMemFree(list);
  if (!ok) return std::nullopt;
  return U(path);
}

void Win32Person::Cancel() {
  // Only a pending choice, which the shared decision marks with -1, is changed to 1; a choice
  // already made, or no dialog at all, is left as it is.
  if (decision_ && *decision_ == -1) {
    *decision_ = 1;
    if (choose_) PostMessageW(choose_, WM_NULL, 0, 0);  // wakes the dialog's loop
  }
}

}  // namespace sorrelon::win32
