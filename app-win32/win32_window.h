// The main window on Windows: the Win32 controls of the form (a tab control
// with four tabs, report lists in virtual mode, edits, memos, buttons, check
// boxes, the gauge and the status bar, the menus) and the person's dialogs.
// It builds the controls and forwards their events to the window's behaviour
// (window/main_window.h), which holds the session and says what they show.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app-win32/controls.h"
#include "app-win32/win32_person.h"
#include "storage/sources.h"
#include "window/main_window.h"
#include "window/task_queue.h"
#include "window/view.h"

namespace sorrelon::win32 {

class Win32Window : private window::View {
 public:
  // Registers the window classes and loads the common controls.
  static bool Register(HINSTANCE instance);

  explicit Win32Window(HINSTANCE instance, std::optional<SourceMenu> sources = std::nullopt);
  ~Win32Window() override;

  HWND hwnd() const { return hwnd_; }
  // The application's message loop, with the window's keyboard navigation,
  // until WM_QUIT.
  void RunUntilQuit();
  HWND Control(int id) const { return GetDlgItem(hwnd_, id); }
  window::MainWindow& behaviour() { return *behaviour_; }
  Win32Person& person() { return person_; }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void Build();
  HWND Make(int id, const wchar_t* cls, const std::wstring& text, DWORD style, int x, int y, int w, int h,
            int tab, DWORD exStyle = 0);
  void MakeList(int id, int tab, int x, int y, int w, int h, window::ListId list);
  void BuildMenus();
  void ShowPage(int tab);
  void Command(int id, int code);
  LRESULT Notify(NMHDR* header);
  LRESULT ListNotify(window::ListId list, NMHDR* header);
  void RunPosted();
  void Dispatch(MSG& msg);
  void About();
  void ToggleHowTo();

  // window::View
  void SetText(window::Field field, std::string_view text) override;
  std::string Text(window::Field field) const override;
  void SetChecked(window::Toggle toggle, bool checked) override;
  bool Checked(window::Toggle toggle) const override;
  void Enable(window::Control control, bool enabled) override;
  void Focus(window::Field field) override;
  void AppendLog(Log log, std::string_view text) override;
  void ClearLog(Log log) override;
  void SetGauge(int percent) override;
  void SetStatus(std::string_view text) override;
  void SetClipboard(std::string_view text) override;
  int ListRowCount(window::ListId list) const override;
  int ListCurrentRow(window::ListId list) const override;
  int ListSelectedRow(window::ListId list) const override;
  void ReloadList(window::ListId list) override;
  void GrowList(window::ListId list) override;
  void RedrawList(window::ListId list) override;
  void SetListCurrentRow(window::ListId list, int row) override;
  void ShowTab(int tab) override;
  int CurrentTab() const override;
  void StartTimer(int milliseconds) override;
  void StopTimer() override;
  void PostToUi(std::function<void()> task) override;
  void ProcessEvents() override;
  void CloseLater() override;
  void NewContinuationDialog() override;
  void CancelContinuation() override;
  Person& Dialogs() override { return person_; }

  // A length at 96 dots per inch on this screen.
  int Px(int length) const { return MulDiv(length, dpi_, 96); }
  HWND ListWindow(window::ListId list) const;
  RowList& Rows(window::ListId list);
  void ToggleCheck(int row);

  HINSTANCE instance_;
  int dpi_ = 96;
  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;
  HIMAGELIST rowIcons_ = nullptr;
  HMENU pm1_ = nullptr;
  HMENU popupMenu1_ = nullptr;
  Win32Person person_;
  std::unique_ptr<window::MainWindow> behaviour_;
  std::optional<SourceMenu> sources_;
  // The controls of each tab (shown while it is the current tab).
  std::vector<HWND> pages_[4];
  int counts_[3] = {0, 0, 0};
  bool quietList_ = false;  // a reload resets the view, not the core's current row
  std::wstring cell_;       // the text handed to a list for one cell
  bool howToText_ = true;  // the recovery steps; "使  用  说 明" hides and shows them
  window::TaskQueue posted_;
};

}  // namespace sorrelon::win32
