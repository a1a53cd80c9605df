// The continuation dialog (Tfrmuserchoose): the fragment reached so far
// (ListView1) and the candidates (ListView2, with check boxes). It is shown
// without being modal and always on top; the asking analysis waits in a
// message loop of its own until the person decides, so the main window stays
// usable.
#include <windows.h>

#include <commctrl.h>

#include "app-win32/win32_person.h"
#include "assembly/export.h"

namespace sorrelon::win32 {
namespace {

// OK and Cancel use IDOK and IDCANCEL, so Enter and Esc handled by IsDialogMessageW arrive as the
// same commands as the buttons.
enum { kListView1 = 10, kListView2, kBtnok = IDOK, kBtncancel = IDCANCEL, kButton1 = 13, kGroupBox1 = 14 };
constexpr const wchar_t* kChooseClass = L"Tfrmuserchoose";

// Points at AskContinuation's locals; it is reachable from the window only while the dialog's loop
// runs.
struct Choice {
  Win32Person* person = nullptr;
  FragmentReader* reader = nullptr;
  const std::vector<CandidateRow>* candidates = nullptr;
  int* chosenRow = nullptr;
  int* decision = nullptr;
};

// A length at 96 dots per inch on this screen.
int Px(int length) {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return MulDiv(length, dpi, 96);
}

// A single-selection report view with six columns; only the candidate list gets check boxes. The
// first caption differs per list.
HWND MakeList(HWND parent, int id, const wchar_t* firstCaption, int x, int y, int w, int h, HFONT font) {
  HWND list = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
                              Px(x), Px(y), Px(w), Px(h), parent, HMENU(INT_PTR(id)), nullptr, nullptr);
  SendMessageW(list, WM_SETFONT, WPARAM(font), TRUE);
  ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES |
                                              (id == kListView2 ? LVS_EX_CHECKBOXES : 0));
  const wchar_t* captions[6] = {firstCaption, L"碎片大小(KB)", L"开始页面号", L"结束页面号", L"开始扇区", L"结束扇区"};
  const int widths[6] = {100, 80, 80, 80, 100, 100};
  for (int i = 0; i < 6; ++i) {
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH;
    c.pszText = const_cast<wchar_t*>(captions[i]);
    c.cx = Px(widths[i]);
    ListView_InsertColumn(list, i, &c);
  }
  return list;
}

// The first cell shows fragmentIndex + 1. The item must be inserted before its other cells can be
// set.
void AddRow(HWND list, int row, const CandidateRow& c) {
  const std::wstring cells[6] = {std::to_wstring(c.fragmentIndex + 1), std::to_wstring(c.sizeKb),
                                 std::to_wstring(c.startPage),         std::to_wstring(c.endPage),
                                 std::to_wstring(c.startSector),       std::to_wstring(c.endSector)};
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = row;
  item.pszText = const_cast<wchar_t*>(cells[0].c_str());
  ListView_InsertItem(list, &item);
  for (int i = 1; i < 6; ++i) ListView_SetItemText(list, row, i, const_cast<wchar_t*>(cells[i].c_str()));
}

// The Choice pointer is null before it is attached and after it is cleared, so commands and
// notifications then change nothing.
LRESULT CALLBACK ChooseProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* choice = reinterpret_cast<Choice*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_COMMAND:
      if (!choice) break;
      // The first checked row wins; with none checked, the row last selected, or the caller's
      // value, stands. Decision 0 means OK.
      if (LOWORD(wParam) == kBtnok) {
        // The first checked row, from the top, is the choice; with none
        // checked the remembered row stands.
        HWND list = GetDlgItem(hwnd, kListView2);
        const int n = ListView_GetItemCount(list);
        for (int i = 0; i < n; ++i)
          if (ListView_GetCheckState(list, i)) {
            *choice->chosenRow = i;
            break;
          }
        *choice->decision = 0;
      } else if (LOWORD(wParam) == kBtncancel) {
        *choice->decision = 1;
      } else if (LOWORD(wParam) == kButton1 && choice->reader) {
        // Saves the checked candidates without closing; row i matches candidates[i] because rows
        // were added in order.
        HWND list = GetDlgItem(hwnd, kListView2);
        std::vector<CandidateRow> checked;
        for (size_t i = 0; i < choice->candidates->size(); ++i)
          if (ListView_GetCheckState(list, int(i))) checked.push_back((*choice->candidates)[i]);
        SaveFragmentFiles(checked, *choice->reader, *choice->person);
      }
      // Posting WM_NULL wakes GetMessageW so the waiting loop tests the decision again.
      PostMessageW(hwnd, WM_NULL, 0, 0);  // the dialog's loop looks at the decision again
      return 0;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      // A newly selected row becomes the choice, so selecting without checking also picks.
      if (choice && header->idFrom == kListView2 && header->code == LVN_ITEMCHANGED) {
        auto* change = reinterpret_cast<NMLISTVIEW*>(lParam);
        if ((change->uNewState & LVIS_SELECTED) && !(change->uOldState & LVIS_SELECTED) && change->iItem >= 0)
          *choice->chosenRow = change->iItem;
      }
      return 0;
    }
    case WM_CLOSE:
      if (choice) *choice->decision = 1;  // the close box cancels
      PostMessageW(hwnd, WM_NULL, 0, 0);
      return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

// With a script that does not use the real dialog, the next scripted answer is taken; none left
// gives nullopt.
std::optional<size_t> Win32Person::AskContinuation(const std::vector<CandidateRow>& candidates,
                                                   const CandidateRow& current, int& chosenRow) {
  if (script_) ++script_->continuationGroups;
  if (script_ && !script_->realContinuation) {
    if (script_->continuations.empty()) return std::nullopt;
    auto a = script_->continuations.front();
    script_->continuations.pop_front();
    if (a) chosenRow = int(*a);
    return a;
  }
  // A failed registration leaves the flag false, so the next call tries again.
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ChooseProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = HBRUSH(COLOR_BTNFACE + 1);
    wc.lpszClassName = kChooseClass;
    registered = RegisterClassExW(&wc) != 0;
  }
  // -1 means undecided, 0 OK, 1 cancel.
  int decision = -1;
  Choice choice{this, reader_, &candidates, &chosenRow, &decision};
  RECT frame{0, 0, Px(734), Px(450)};
  // Grows the frame so the client area is 734 × 450 at 96 dpi.
  AdjustWindowRectEx(&frame, WS_POPUP | WS_CAPTION | WS_SYSMENU, FALSE, WS_EX_TOPMOST | WS_EX_DLGMODALFRAME);
  HWND dlg = CreateWindowExW(WS_EX_TOPMOST | WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kChooseClass, L"指定接续碎片",
                             WS_POPUP | WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT,
                             frame.right - frame.left, frame.bottom - frame.top, owner_, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
  if (!dlg) return std::nullopt;
  const HFONT font = HFONT(SendMessageW(owner_, WM_GETFONT, 0, 0));
  HWND group = CreateWindowExW(0, L"BUTTON", L"符合超过1个,请选择后续碎片", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, Px(6),
                               Px(4), Px(722), Px(440), dlg, HMENU(INT_PTR(kGroupBox1)), nullptr, nullptr);
  SendMessageW(group, WM_SETFONT, WPARAM(font), TRUE);
  HWND list1 = MakeList(dlg, kListView1, L"上一有效碎片", 16, 28, 702, 64, font);
  HWND list2 = MakeList(dlg, kListView2, L"序号", 16, 100, 702, 282, font);
  struct Button {
    int id;
    const wchar_t* caption;
    int x, w;
  };
  for (const Button& b : {Button{kButton1, L"把勾选的碎片保存为文件", 16, 220}, Button{kBtnok, L"确定", 476, 110},
                          Button{kBtncancel, L"取消", 606, 110}}) {
    HWND h = CreateWindowExW(0, L"BUTTON", b.caption, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, Px(b.x),
                             Px(396), Px(b.w), Px(34), dlg, HMENU(INT_PTR(b.id)), nullptr, nullptr);
    SendMessageW(h, WM_SETFONT, WPARAM(font), TRUE);
  }
  // Moves the group box to the bottom so it does not cover the lists and buttons.
  SetWindowPos(group, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  AddRow(list1, 0, current);
  for (size_t i = 0; i < candidates.size(); ++i) AddRow(list2, int(i), candidates[i]);
  // Attached only after the rows are added, so item-change notifications sent while inserting do
  // not set chosenRow.
  SetWindowLongPtrW(dlg, GWLP_USERDATA, LONG_PTR(&choice));

  choose_ = dlg;
  decision_ = &decision;
  ShowWindow(dlg, SW_SHOW);
  MSG msg;
  // Messages for every window are dispatched here, so the main window keeps working while the
  // question waits.
  while (decision == -1) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // WM_QUIT is posted again for the application's loop; it, or a GetMessageW error, counts as
      // cancel.
      if (got == 0) PostQuitMessage(int(msg.wParam));  // the application's own loop ends it
      decision = 1;
      break;
    }
    if (!IsDialogMessageW(dlg, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  decision_ = nullptr;
  choose_ = nullptr;
  // Cleared before DestroyWindow so messages sent during destruction do not touch this call's
  // locals.
  SetWindowLongPtrW(dlg, GWLP_USERDATA, 0);
  DestroyWindow(dlg);
  // Only OK with a row inside the candidates yields an index.
  if (decision != 0 || chosenRow < 0 || size_t(chosenRow) >= candidates.size()) return std::nullopt;
  return size_t(chosenRow);
}

}  // namespace sorrelon::win32
