/*
 * The Windows main window: it builds the form's controls, menus and three virtual lists, and it
 * implements window::View for the core's MainWindow, which it creates and owns. Messages go Proc →
 * Handle → Command, Notify or ListNotify, which call MainWindow; MainWindow answers through the
 * View methods here (SetText, ReloadList, GrowList, PostToUi and others). The lists store no data:
 * each row's text, icon and check mark are read from the catalogue under its mutex when the list
 * asks, and counts_ keeps the row count each list was last told. Work from other threads reaches
 * the window thread through PostToUi's queue and the kRunPosted message.
 */
#include "app-win32/win32_window.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>

#include "catalogue/lists.h"
#include "window/columns.h"

namespace sorrelon::win32 {
namespace {

// One of these is posted per queued task. A value in the WM_APP range cannot clash with system or
// control messages.
constexpr UINT kRunPosted = WM_APP + 1;
// The only timer the window sets; WM_TIMER with any other id is ignored.
constexpr UINT_PTR kGrowTimer = 1;
// The client size in 96-dpi units; Px scales it to the screen when the frame is sized.
constexpr int kClientWidth = 1014;
constexpr int kClientHeight = 615;  // below the menu bar

// The recovery steps, shown by "使  用  说 明".
constexpr const wchar_t* kHowTo =
    L"恢复步骤\r\n"
    L"1 选择恢复的数据源 点右键选取分区硬盘或镜像\r\n"
    L"           文件\r\n"
    L"  扫描设置:删除默认,格式化把只扫描空闲簇去掉\r\n"
    L"           其它选项适专业人员选择\r\n"
    L"\r\n"
    L"2 碎片列表\r\n"
    L"  可以进行扫描信息保存,二次\r\n"
    L"           引用\r\n"
    L"\r\n"
    L"3    分析碎片,选中要恢复的数据库名,点分析按键,\r\n"
    L"              提示分析完成后,转到碎片合成页面\r\n"
    L"\r\n"
    L"4 碎片合成\r\n"
    L"  可进先二次碎片查找,提示找到0个碎\r\n"
    L"  片时,进行MDF合并";

// Maps the core's fields to control ids; any value the switch does not list gives 0.
int FieldId(window::Field field) {
  using F = window::Field;
  switch (field) {
    case F::edtDataStr: return kEdtDataStr;
    case F::label5: return kLabel5;
    case F::edtbegin: return kEdtbegin;
    case F::edtend: return kEdtend;
    case F::edtsecs: return kEdtsecs;
    case F::edtmaxpageid: return kEdtmaxpageid;
    case F::Edit2: return kEdit2;
    case F::Edit1: return kEdit1;
    case F::edtendid: return kEdtendid;
    case F::edtpgid: return kEdtpgid;
    case F::edtlen: return kEdtlen;
    case F::edtpagelen: return kEdtpagelen;
  }
  return 0;
}

int ToggleId(window::Toggle toggle) {
  using T = window::Toggle;
  switch (toggle) {
    case T::chkfreespace: return kChkfreespace;
    case T::CheckBox1: return kCheckBox1;
    case T::chkauto: return kChkauto;
    case T::chkdeep: return kChkdeep;
    case T::rb3: return kRb3;
    case T::rb1: return kRb1;
    case T::rb2: return kRb2;
  }
  return 0;
}

int ControlIdOf(window::Control control) {
  using C = window::Control;
  switch (control) {
    case C::btnscan: return kBtnscan;
    case C::chkfreespace: return kChkfreespace;
    case C::edtbegin: return kEdtbegin;
    case C::edtend: return kEdtend;
    case C::edtsecs: return kEdtsecs;
    case C::CheckBox1: return kCheckBox1;
    case C::edtmaxpageid: return kEdtmaxpageid;
    case C::Button1: return kButton1;
    case C::chkauto: return kChkauto;
    case C::chkdeep: return kChkdeep;
    case C::Button6: return kButton6;
    case C::Button5: return kButton5;
    case C::Button2: return kButton2;
  }
  return 0;
}

// Scan goes to kMemo1 and Analysis to kMemo2; every other log goes to kMemo3.
int MemoId(Log log) { return log == Log::Scan ? kMemo1 : log == Log::Analysis ? kMemo2 : kMemo3; }

std::wstring WindowText(HWND h) {
  const int n = GetWindowTextLengthW(h);
  // One extra character for the NUL that GetWindowTextW writes; the resize then drops it.
  std::wstring w(size_t(n) + 1, L'\0');
  GetWindowTextW(h, w.data(), n + 1);
  w.resize(size_t(n));
  return w;
}

// Line ends as an edit control wants them.
std::wstring EditText(std::string_view text) {
  // Example: "a\nb" becomes "a\r\nb". A "\r\n" already present becomes "\r\r\n", because only the
  // '\n' is looked at.
  std::wstring w = W(text), out;
  out.reserve(w.size());
  for (wchar_t c : w) {
    if (c == L'\n') out += L'\r';
    out += c;
  }
  return out;
}

// The first installed of the fonts that show the Chinese captions.
std::wstring CjkFontFamily() {
  HDC dc = GetDC(nullptr);
  std::wstring found;
  // Families are tried in this order. The enumeration callback sets the flag and returns 0, which
  // stops the enumeration at the first match. If none is installed the result is SimSun.
  for (const wchar_t* family : {L"SimSun", L"宋体", L"Microsoft YaHei", L"WenQuanYi Micro Hei", L"Noto Sans CJK SC"}) {
    LOGFONTW want{};
    want.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(want.lfFaceName, family, LF_FACESIZE);
    bool present = false;
    EnumFontFamiliesExW(
        dc, &want, [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM seen) -> int {
          *reinterpret_cast<bool*>(seen) = true;
          return 0;
        },
        LPARAM(&present), 0);
    if (present) {
      found = family;
      break;
    }
  }
  ReleaseDC(nullptr, dc);
  return found.empty() ? L"SimSun" : found;
}

// The rows' icons: 0 an ordinary fragment, 1 one that begins with a
// file-header page (a sheet with a navy title band and a gold seal).
HIMAGELIST RowIcons(int size) {
  // Two images are added, index 0 then index 1, with magenta as the mask colour. at() scales the
  // 16-unit drawing grid to size; at size 24, at(10) = 15.
  HIMAGELIST icons = ImageList_Create(size, size, ILC_COLOR24 | ILC_MASK, 2, 0);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  const COLORREF clear = RGB(255, 0, 255);
  auto at = [size](int v) { return MulDiv(v, size, 16); };
  // The loop index is also the image index: 0 is the ordinary sheet and 1 is the header sheet that
  // ListNotify chooses.
  for (int headerPage = 0; headerPage < 2; ++headerPage) {
    HBITMAP bmp = CreateCompatibleBitmap(screen, size, size);
    HGDIOBJ oldBitmap = SelectObject(dc, bmp);
    HBRUSH background = CreateSolidBrush(clear);
    RECT all{0, 0, size, size};
    FillRect(dc, &all, background);
    DeleteObject(background);
    HPEN outline = CreatePen(PS_SOLID, 1, RGB(60, 60, 60));
    HBRUSH paper = CreateSolidBrush(RGB(250, 250, 245));
    HGDIOBJ oldPen = SelectObject(dc, outline), oldBrush = SelectObject(dc, paper);
    const POINT sheet[5] = {{at(2), at(1)}, {at(10), at(1)}, {at(13), at(4)}, {at(13), at(14)}, {at(2), at(14)}};
    Polygon(dc, sheet, 5);
    MoveToEx(dc, at(10), at(1), nullptr);
    LineTo(dc, at(10), at(4));
    LineTo(dc, at(13), at(4));
    HPEN text = CreatePen(PS_SOLID, 1, RGB(130, 130, 130));
    SelectObject(dc, text);
    if (headerPage) {
      RECT band{at(3), at(2), at(10), at(5)};
      HBRUSH navy = CreateSolidBrush(RGB(20, 40, 120));
      FillRect(dc, &band, navy);
      DeleteObject(navy);
      for (int y : {7, 9, 11}) {
        MoveToEx(dc, at(4), at(y), nullptr);
        LineTo(dc, at(y == 7 ? 10 : 7), at(y));
      }
      HBRUSH gold = CreateSolidBrush(RGB(230, 170, 20));
      HPEN none = CreatePen(PS_NULL, 0, 0);
      SelectObject(dc, gold);
      SelectObject(dc, none);
      Ellipse(dc, at(8), at(9), at(14), at(15));
      // The brush and pen are restored before gold and none are deleted, because a GDI object
      // still selected into a DC must not be deleted.
      SelectObject(dc, oldBrush);
      SelectObject(dc, oldPen);
      DeleteObject(gold);
      DeleteObject(none);
    } else {
      for (int y = 5; y <= 11; y += 2) {
        MoveToEx(dc, at(4), at(y), nullptr);
        LineTo(dc, at(11), at(y));
      }
    }
    // Everything is deselected before deletion, and the bitmap is deselected before
    // ImageList_AddMasked reads it.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldBitmap);
    DeleteObject(text);
    DeleteObject(outline);
    DeleteObject(paper);
    ImageList_AddMasked(icons, bmp, clear);
    // The image list keeps its own copy of the image, so the bitmap can be deleted once it has
    // been added.
    DeleteObject(bmp);
  }
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return icons;
}

// The edit of the data source opens the data-source menu on a right click.
LRESULT CALLBACK SourceEditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
  // data is the data-source menu that Build passed in when it subclassed the edit.
  if (message == WM_CONTEXTMENU) {
    POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    // A keyboard request (Shift+F10 or the menu key) sends (-1, -1). The menu then opens under the
    // edit's lower-left corner.
    if (at.x == -1 && at.y == -1) {
      RECT r;
      GetWindowRect(hwnd, &r);
      at = {r.left, r.bottom};
    }
    // The menu's owner is the root window, so a choice comes back as WM_COMMAND to Command (for
    // example kDiskItem plus the disk's index).
    TrackPopupMenu(HMENU(data), TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, GetAncestor(hwnd, GA_ROOT), nullptr);
    return 0;
  }
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

}  // namespace

bool Win32Window::Register(HINSTANCE instance) {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES |
                                           ICC_STANDARD_CLASSES};
  // The common control classes must be registered before Build creates tabs, lists, the progress
  // bar and the status bar. A failure here, or in registering the window class, returns false.
  if (!InitCommonControlsEx(&icc)) return false;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hbrBackground = HBRUSH(COLOR_BTNFACE + 1);
  wc.lpszClassName = kMainClass;
  return RegisterClassExW(&wc) != 0;
}

// The constructor passes this as the creation parameter. Proc stores it on WM_NCCREATE, and
// WM_CREATE, which runs inside CreateWindowExW, builds the behaviour and every control. When the
// constructor returns, the window is complete, or hwnd_ is null because CreateWindowExW failed.
Win32Window::Win32Window(HINSTANCE instance, std::optional<SourceMenu> sources)
    : instance_(instance), sources_(std::move(sources)) {
  // No WS_CLIPCHILDREN: group boxes do not paint their inside, the window does.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  // The layout is in pixels at 96 dots per inch, scaled to the screen's.
  HDC screen = GetDC(nullptr);
  // dpi_ has to be read first: the frame size below and every layout value in Build go through Px.
  dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  RECT frame{0, 0, Px(kClientWidth), Px(kClientHeight)};
  // With the menu flag set, the outer size grows by the caption, the borders and the menu bar, so
  // the client area keeps the 96-dpi layout size after scaling.
  AdjustWindowRectEx(&frame, style, TRUE, 0);
  hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, kMainClass, L"Sorrelon Recover for SQLSERVER", style, Px(2), Px(115),
                          frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, this);
}

// The order matters. The behaviour is shut down first. GWLP_USERDATA is then cleared, so the
// messages DestroyWindow sends go to DefWindowProcW and not to Handle. The font and row icons are
// freed only after the controls that use them are gone.
Win32Window::~Win32Window() {
  if (behaviour_) behaviour_->Shutdown();
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  behaviour_.reset();
  if (font_) DeleteObject(font_);
  if (rowIcons_) ImageList_Destroy(rowIcons_);
}

LRESULT CALLBACK Win32Window::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE comes before WM_CREATE; the few messages sent before it find no pointer and go to
  // DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, LONG_PTR(self));
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
  return self->Handle(message, wParam, lParam);
}

// ---------------------------------------------------------------- building

HWND Win32Window::Make(int id, const wchar_t* cls, const std::wstring& text, DWORD style, int x, int y, int width,
                       int height, int tab, DWORD exStyle) {
  // A tab of -1 means main-window client coordinates, and such a control belongs to no page, so
  // ShowPage never hides it.
  int ox = 0, oy = 0;
  if (tab >= 0) {
    // Page coordinates: inside the tab control's display area.
    RECT r;
    // The tab control's screen rectangle is mapped into client coordinates and shrunk to its
    // display area. This needs kPageControl1 to exist already, which is why Build makes it before
    // any page control.
    GetWindowRect(Control(kPageControl1), &r);
    MapWindowPoints(HWND_DESKTOP, hwnd_, reinterpret_cast<POINT*>(&r), 2);
    TabCtrl_AdjustRect(Control(kPageControl1), FALSE, &r);
    ox = r.left;
    oy = r.top;
  }
  HWND h = CreateWindowExW(exStyle, cls, text.c_str(), WS_CHILD | style, ox + Px(x), oy + Px(y), Px(width),
                           Px(height), hwnd_, HMENU(INT_PTR(id)), instance_, nullptr);
  // font_ must be created before the first Make; Build does that first.
  SendMessageW(h, WM_SETFONT, WPARAM(font_), FALSE);
  // Recording the control in pages_ is what lets ShowPage show and hide it with its tab.
  if (tab >= 0) pages_[tab].push_back(h);
  return h;
}

void Win32Window::MakeList(int id, int tab, int x, int y, int w, int h, window::ListId list) {
  // LVS_OWNERDATA makes the list virtual: it holds only a count, and ListNotify supplies each cell
  // when the list asks for it.
  HWND v = Make(id, WC_LISTVIEWW, L"",
                WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS, x, y, w, h,
                tab);
  DWORD ex = LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER;
  if (list == window::ListId::Fragments) ex |= LVS_EX_CHECKBOXES;
  ListView_SetExtendedListViewStyle(v, ex);
  // The three lists share one image list, built on the first MakeList call.
  if (!rowIcons_) rowIcons_ = RowIcons(Px(16));
  ListView_SetImageList(v, rowIcons_, LVSIL_SMALL);
  // The check boxes of a list in virtual mode are the core's check marks.
  if (list == window::ListId::Fragments) ListView_SetCallbackMask(v, LVIS_STATEIMAGEMASK);
  // Each list gets window::kListColumns columns, with captions and 96-dpi widths taken from the
  // core's column table.
  const window::ListColumn* columns = window::Columns(list);
  for (int c = 0; c < window::kListColumns; ++c) {
    const std::wstring caption = W(columns[c].caption);
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.pszText = const_cast<wchar_t*>(caption.c_str());
    col.cx = Px(columns[c].width);
    ListView_InsertColumn(v, c, &col);
  }
}

// The order matters: the font first, then the menus (the source edit's subclass needs pm1_), then
// the status bar (its height sizes the tab control), then the tab control (Make places page
// controls inside it), and then the pages.
void Win32Window::Build() {
  // 宋体 at 12 pixels, as the form has it; where it is missing, another
  // font with the Chinese captions.
  font_ = CreateFontW(-Px(12), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                      CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, CjkFontFamily().c_str());
  SendMessageW(hwnd_, WM_SETFONT, WPARAM(font_), FALSE);

  BuildMenus();
  HWND status = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, hwnd_,
                                HMENU(INT_PTR(kStat1)), instance_, nullptr);
  SendMessageW(status, WM_SETFONT, WPARAM(font_), FALSE);
  int parts[2] = {Px(200), -1};
  SendMessageW(status, SB_SETPARTS, 2, LPARAM(parts));
  RECT sr;
  GetWindowRect(status, &sr);
  // The status bar's pixel height is converted back to 96-dpi units. At 144 dpi a 33-pixel bar
  // counts as 22, which leaves 593 for the tabs, gauge and buttons.
  const int centralHeight = kClientHeight - MulDiv(sr.bottom - sr.top, 96, dpi_);

  HWND tabs = Make(kPageControl1, WC_TABCONTROLW, L"", WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP, 2, 2,
                   kClientWidth - 4, centralHeight - 40, -1);
  const wchar_t* captions[4] = {L"  Ⅰ  选择数据源(DATA SOURCE)     ", L"  Ⅱ  碎片列表(FRAGMENT LIST )        ",
                                L"  Ⅲ  分析碎片(FILTER)       ", L"   Ⅳ  组合MDF(CREATE MDF)     "};
  for (int i = 0; i < 4; ++i) {
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<wchar_t*>(captions[i]);
    TabCtrl_InsertItem(tabs, i, &item);
  }
  HWND g1 = Make(kG1, PROGRESS_CLASSW, L"", WS_VISIBLE, 6, centralHeight - 32, 786, 20, -1);
  // A range of 0–100 matches the clamp in SetGauge.
  SendMessageW(g1, PBM_SETRANGE32, 0, 100);
  Make(kButton7, L"BUTTON", L"业务联系专业恢复(ABOUT)", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 800,
       centralHeight - 36, 208, 30, -1);

  const DWORD edit = WS_TABSTOP | ES_AUTOHSCROLL;
  const DWORD button = WS_TABSTOP | BS_PUSHBUTTON;
  const DWORD check = WS_TABSTOP | BS_AUTOCHECKBOX;
  const DWORD memo = WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL;
  // tab 1
  Make(kGrp1, L"BUTTON", L"  数据源(DATASOURCE)  ", BS_GROUPBOX, 6, 4, 992, 66, 0);
  // Read-only: only the core writes the data source, through Field::edtDataStr.
  HWND source = Make(kEdtDataStr, L"EDIT", L"", edit | ES_READONLY, 16, 30, 560, 28, 0, WS_EX_CLIENTEDGE);
  Make(kLabel5, L"STATIC", L"", SS_LEFT, 586, 34, 64, 22, 0);
  Make(kBtnscan, L"BUTTON", L"开始扫描(SCAN)", button, 658, 28, 158, 32, 0);
  Make(kBtnstop, L"BUTTON", L"停止扫描(STOP)", button, 828, 28, 158, 32, 0);
  Make(kPnl2, L"STATIC", L"扫描设置:(非专业人员建议不选择) OPTIONS", SS_LEFT | SS_CENTERIMAGE, 6, 76, 482, 24, 0);
  Make(kChkfreespace, L"BUTTON", L"只扫描空闲簇(FREE SPACE ONLY)", check, 16, 106, 300, 24, 0);
  Make(kLabel1, L"STATIC", L"开始扇区", SS_LEFT, 16, 140, 100, 24, 0);
  Make(kEdtbegin, L"EDIT", L"", edit, 120, 136, 200, 26, 0, WS_EX_CLIENTEDGE);
  Make(kLabel2, L"STATIC", L"结束扇区", SS_LEFT, 16, 172, 100, 24, 0);
  Make(kEdtend, L"EDIT", L"", edit, 120, 168, 200, 26, 0, WS_EX_CLIENTEDGE);
  Make(kLabel3, L"STATIC", L"每簇扇区数", SS_LEFT, 16, 204, 100, 24, 0);
  Make(kEdtsecs, L"EDIT", L"", edit, 120, 200, 200, 26, 0, WS_EX_CLIENTEDGE);
  Make(kCheckBox1, L"BUTTON", L"开始页面号小于", check, 16, 234, 130, 24, 0);
  Make(kEdtmaxpageid, L"EDIT", L"", edit, 150, 232, 170, 26, 0, WS_EX_CLIENTEDGE);
  Make(kLabel9, L"STATIC", L"文件ID", SS_LEFT, 16, 268, 100, 24, 0);
  Make(kEdit2, L"EDIT", L"1", edit, 120, 264, 80, 26, 0, WS_EX_CLIENTEDGE);
  Make(kPnl1, L"STATIC", L"         扫描图分区信息;                    ", SS_LEFT | SS_CENTERIMAGE, 6, 298, 482, 24, 0);
  Make(kMemo1, L"EDIT", L"", memo, 6, 322, 482, 196, 0, WS_EX_CLIENTEDGE);
  // An unnamed vertical divider; with id 0 nothing refers to it.
  Make(0, L"STATIC", L"", SS_ETCHEDVERT, 496, 76, 2, 442, 0);
  Make(kLabel7, L"STATIC", L"使  用  说 明", SS_LEFT | SS_NOTIFY, 510, 78, 200, 24, 0);
  // This label holds kHowTo; on tab 0 it is shown only while howToText_ is set.
  Make(kLbl1, L"STATIC", kHowTo, SS_LEFT, 510, 106, 488, 412, 0);
  // tab 2
  MakeList(kListView2, 1, 4, 4, 994, 380, window::ListId::Fragments);
  Make(kGroupBox1, L"BUTTON", L"开始页面号范围", BS_GROUPBOX, 4, 390, 454, 128, 1);
  // WS_GROUP on rb3 starts the radio group, and WS_GROUP on edtpgid closes it, so rb3, rb1 and rb2
  // clear one another when one is clicked.
  Make(kRb3, L"BUTTON", L"全部显示", WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 14, 412, 130, 24, 1);
  Make(kRb1, L"BUTTON", L"开始页面号范围", BS_AUTORADIOBUTTON, 14, 444, 130, 24, 1);
  Make(kLabel4, L"STATIC", L">=", SS_LEFT, 150, 448, 22, 22, 1);
  Make(kEdit1, L"EDIT", L"edtbeginid", edit, 174, 442, 110, 26, 1, WS_EX_CLIENTEDGE);
  Make(kLabel8, L"STATIC", L"<", SS_LEFT, 294, 448, 14, 22, 1);
  Make(kEdtendid, L"EDIT", L"edtendid", edit, 310, 442, 110, 26, 1, WS_EX_CLIENTEDGE);
  Make(kRb2, L"BUTTON", L"含如ID的碎片", BS_AUTORADIOBUTTON, 14, 478, 130, 24, 1);
  Make(kEdtpgid, L"EDIT", L"edtpgid", edit | WS_GROUP, 174, 476, 110, 26, 1, WS_EX_CLIENTEDGE);
  Make(kEdtfilter, L"BUTTON", L"过滤", button, 310, 474, 110, 30, 1);
  Make(kBtnsave, L"BUTTON", L"保存此次扫描信息(SAVE)", button, 468, 398, 236, 38, 1);
  Make(kButton3, L"BUTTON", L"打开扫描信息文件(OPEN)", button, 468, 450, 236, 38, 1);
  Make(kGroupBox3, L"BUTTON", L"自动下勾选选项", BS_GROUPBOX, 714, 390, 284, 128, 1);
  Make(kLabel10, L"STATIC", L"往下范围", SS_LEFT, 724, 422, 70, 22, 1);
  Make(kEdtlen, L"EDIT", L"5", edit, 796, 418, 70, 26, 1, WS_EX_CLIENTEDGE);
  Make(kLabel11, L"STATIC", L"页码范围", SS_LEFT, 724, 462, 70, 22, 1);
  Make(kEdtpagelen, L"EDIT", L"128", edit, 796, 458, 70, 26, 1, WS_EX_CLIENTEDGE);
  Make(kButton8, L"BUTTON", L"自动勾选", button, 878, 434, 108, 34, 1);
  // tab 3
  MakeList(kListView3, 2, 4, 4, 994, 350, window::ListId::DatabaseFiles);
  Make(kButton1, L"BUTTON", L"分析该碎片(FILTER)", button, 10, 362, 220, 36, 2);
  Make(kChkauto, L"BUTTON", L"自动模式", check, 250, 368, 120, 24, 2);
  Make(kChkdeep, L"BUTTON", L"深度恢复(DEEP)", check, 380, 368, 180, 24, 2);
  Make(kMemo2, L"EDIT", L"", memo, 4, 406, 994, 112, 2, WS_EX_CLIENTEDGE);
  // tab 4
  MakeList(kListView4, 3, 4, 4, 994, 350, window::ListId::Assembly);
  Make(kButton6, L"BUTTON", L"查找遗漏碎片(SEARCH MORE)", button, 10, 362, 250, 36, 3);
  Make(kButton5, L"BUTTON", L"检查遗漏页(CHECK)", button, 276, 362, 200, 36, 3);
  Make(kButton2, L"BUTTON", L"组合MDF(CREATE MDF)", button, 492, 362, 200, 36, 3);
  Make(kMemo3, L"EDIT", L"", memo, 4, 406, 994, 112, 3, WS_EX_CLIENTEDGE);

  // A limit of 0 raises the edit's default text limit to its maximum, so long logs keep growing.
  for (int id : {kMemo1, kMemo2, kMemo3}) SendMessageW(Control(id), EM_SETLIMITTEXT, 0, 0);
  // Free-space-only and automatic mode start checked.
  Button_SetCheck(Control(kChkfreespace), BST_CHECKED);
  Button_SetCheck(Control(kChkauto), BST_CHECKED);
  // Group boxes and the tab control stay behind the controls drawn on them.
  for (int id : {kGrp1, kGroupBox1, kGroupBox3, kPageControl1})
    SetWindowPos(Control(id), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // The subclass receives pm1_, which BuildMenus created earlier in this method.
  SetWindowSubclass(source, SourceEditProc, 1, DWORD_PTR(pm1_));
  // Page controls are created without WS_VISIBLE; this call shows tab 0's controls.
  ShowPage(0);
}

// This reads behaviour_->sources(), so the behaviour must exist before Build runs. WM_CREATE
// creates it first.
void Win32Window::BuildMenus() {
  HMENU mm1 = CreateMenu();
  HMENU n1 = CreatePopupMenu();
  AppendMenuW(n1, MF_STRING, kN2, L"开始扫描(SCAN)");
  AppendMenuW(n1, MF_STRING, kN3, L"停止扫描(STOP)");
  AppendMenuW(n1, MF_STRING, kNResume, L"继续扫描(CONTINUE SCAN)");
  AppendMenuW(n1, MF_STRING, kNExportTables, L"导出表数据(EXPORT TABLES)");
  AppendMenuW(n1, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(n1, MF_STRING, kN5, L"退出");
  AppendMenuW(mm1, MF_POPUP, UINT_PTR(n1), L"操作(OPERATION)");
  AppendMenuW(mm1, MF_STRING, kN6, L"关于(ABOUT)");
  SetMenu(hwnd_, mm1);

  // The data-source menu: "打开镜像文件", "-", the disks, "-", the logical drives.
  pm1_ = CreatePopupMenu();
  AppendMenuW(pm1_, MF_STRING, kN7, L"打开镜像文件");
  AppendMenuW(pm1_, MF_SEPARATOR, 0, nullptr);
  // Disk i gets the id kDiskItem + i and drive i gets kDriveItem + i; Command subtracts the same
  // bases to get the index back.
  const SourceMenu& sources = behaviour_->sources();
  for (size_t i = 0; i < sources.disks.size(); ++i)
    AppendMenuW(pm1_, MF_STRING, kDiskItem + UINT_PTR(i), W(sources.disks[i].caption).c_str());
  AppendMenuW(pm1_, MF_SEPARATOR, 0, nullptr);
  for (size_t i = 0; i < sources.drives.size(); ++i)
    AppendMenuW(pm1_, MF_STRING, kDriveItem + UINT_PTR(i), W(sources.drives[i].caption).c_str());

  // The fragment list's context menu.
  popupMenu1_ = CreatePopupMenu();
  // kN11 is listed here, but Command's default branch gives it no action.
  const std::pair<int, const wchar_t*> items[] = {
      {kN9, L"提取勾选碎片到文件"},
      {kN10, L"全部选择"},
      {kN14, L"全部取消选择"},
      {kN15, L"反向选择"},
      {kN11, L"碎片过滤"},
      {kN12, L"统计勾选的碎片信息"},
      {kN13, L"复制此碎片的开始扇区号到剪贴板"},
      {kN16, L"把选择的碎片加入组合"},
      {kN17, L"取勾选碎片的文件名"},
      {kN18, L"取更新信息"},
  };
  for (const auto& [id, caption] : items) AppendMenuW(popupMenu1_, MF_STRING, UINT_PTR(id), caption);
}

// Each control in pages_ is shown only when it belongs to the chosen tab; a tab outside 0–3 hides
// all of them.
void Win32Window::ShowPage(int tab) {
  for (int t = 0; t < 4; ++t)
    for (HWND h : pages_[t]) ShowWindow(h, t == tab ? SW_SHOW : SW_HIDE);
  if (tab == 0) {
    // The how-to label is in page 0's list, so the loop has just shown it; this line hides it
    // again when it is toggled off.
    ShowWindow(Control(kLbl1), howToText_ ? SW_SHOW : SW_HIDE);
  }
}

void Win32Window::ToggleHowTo() {
  howToText_ = !howToText_;
  ShowWindow(Control(kLbl1), howToText_ ? SW_SHOW : SW_HIDE);
}

void Win32Window::About() {
  const std::wstring text = L"Sorrelon Recover for SQLSERVER\r\n版本 " + W(SORRELON_VERSION) +
                            L"\r\n\r\nSQL Server 数据文件(MDF)碎片恢复\r\n数据源只以只读方式打开，从不写入。";
  // The text goes through person_, so with a test script set it is recorded in the script's
  // messages rather than shown.
  person_.Message(U(text), "关于", Icon::Information);
}

// ---------------------------------------------------------------- messages

LRESULT Win32Window::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // The owner is set before the behaviour exists, so any box shown during construction or Start
    // is owned by the main window.
    case WM_CREATE:
      person_.SetOwner(hwnd_);
    {
      window::View& view = *this;
      // The given sources are moved out when present; otherwise the machine's disks and drives are
      // enumerated.
      behaviour_ = std::make_unique<window::MainWindow>(view, sources_ ? std::move(*sources_) : EnumerateSources());
    }
      // The forward and reader settings must point at the new behaviour before any dialog can use
      // them. Start comes last, after every control it may touch has been built.
      person_.SetForward(&behaviour_->person());
      person_.SetReader(&behaviour_->session().fragments);
      Build();
      behaviour_->Start();
      return 0;
    case WM_COMMAND:
      // The low word is the id and the high word the notification code, which is 0 for a menu
      // choice.
      Command(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_NOTIFY:
      return Notify(reinterpret_cast<NMHDR*>(lParam));
    case WM_TIMER:
      // Ticks are passed on only for kGrowTimer and only once the behaviour exists.
      if (wParam == kGrowTimer && behaviour_) behaviour_->TimerTick();
      return 0;
    case kRunPosted:
      RunPosted();
      return 0;
    // Read-only edits also send this message; they and every static without a case fall through to
    // the default colours.
    case WM_CTLCOLORSTATIC: {
      const int id = GetDlgCtrlID(HWND(lParam));
      HDC dc = HDC(wParam);
      if (id == kPnl1 || id == kPnl2) {
        // A title bar above a group of controls.
        static HBRUSH navy = CreateSolidBrush(RGB(58, 110, 165));
        SetTextColor(dc, RGB(255, 255, 255));
        SetBkColor(dc, RGB(58, 110, 165));
        return LRESULT(navy);
      }
      if (id == kLabel7) {
        SetTextColor(dc, RGB(0, 0, 128));
        SetBkMode(dc, TRANSPARENT);
        return LRESULT(GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    }
    case WM_CLOSE:
      // Close() returning false keeps the window open. Otherwise it is hidden and the quit message
      // ends RunUntilQuit; the window itself is destroyed in the destructor.
      if (behaviour_ && !behaviour_->Close()) return 0;  // closes when the running command ends
      ShowWindow(hwnd_, SW_HIDE);
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

void Win32Window::Command(int id, int code) {
  if (!behaviour_) return;
  window::MainWindow& b = *behaviour_;
  // Disk ids run from 300 to 399 and drive ids from 400 to 499. For example, id 302 chooses disk
  // 2.
  if (id >= kDiskItem && id < kDriveItem) return b.ChooseDiskItem(size_t(id - kDiskItem));
  if (id >= kDriveItem && id < kDriveItem + 100) return b.ChooseDriveItem(size_t(id - kDriveItem));
  // The label has SS_NOTIFY, so a click arrives as STN_CLICKED and toggles the how-to text.
  if (id == kLabel7) {
    if (code == STN_CLICKED) ToggleHowTo();
    return;
  }
  // For ids below the menu range only BN_CLICKED passes, which drops edit notifications such as
  // EN_CHANGE. Menu ids pass with any code.
  if (id < kN2 && code != BN_CLICKED) return;  // an edit's notifications
  switch (id) {
    case kBtnscan: return b.ScanButton();
    case kN2: return b.Scan();
    case kBtnstop:
    case kN3: return b.Stop();
    case kNResume: return b.ContinueScan();
    case kNExportTables: return b.ExportTables();
    case kN6:
    case kButton7: return About();
    case kN7: return b.OpenImageFile();
    case kCheckBox1: return b.LimitStartPageToggled();
    case kChkdeep: return b.DeepToggled(Button_GetCheck(Control(kChkdeep)) == BST_CHECKED);
    case kEdtfilter: return b.Filter();
    case kBtnsave: return b.SaveScanInfo();
    case kButton3: return b.OpenScanInfo();
    case kButton8: return b.AutoCheck();
    case kButton1: return b.Search();
    case kButton6: return b.SearchMore();
    case kButton5: return b.Check();
    case kButton2: return b.CreateMdf();
    case kN9: return b.ExportChecked();
    case kN10: return b.CheckAll();
    case kN14: return b.UncheckAll();
    case kN15: return b.InvertChecks();
    case kN12: return b.Statistics();
    case kN13: return b.CopyStartSector();
    case kN16: return b.AddToAssembly();
    case kN17: return b.FileNames();
    case kN18: return b.UpdateInfo();
    default: return;  // 退出 and 碎片过滤 do nothing
  }
}

LRESULT Win32Window::Notify(NMHDR* header) {
  if (!behaviour_) return 0;
  switch (header->idFrom) {
    case kPageControl1:
      if (header->code == TCN_SELCHANGE) {
        const int tab = TabCtrl_GetCurSel(header->hwndFrom);
        ShowPage(tab);
        // The page is switched before the core hears of the change, so the core already sees the
        // new page's controls.
        behaviour_->TabChanged(tab);
      }
      return 0;
    case kListView2: return ListNotify(window::ListId::Fragments, header);
    case kListView3: return ListNotify(window::ListId::DatabaseFiles, header);
    case kListView4: return ListNotify(window::ListId::Assembly, header);
  }
  return 0;
}

LRESULT Win32Window::ListNotify(window::ListId list, NMHDR* header) {
  switch (header->code) {
    // The catalogue mutex is held while the rows and the store are read, because the core may
    // change them on another thread.
    case LVN_GETDISPINFOW: {
      LVITEMW& item = reinterpret_cast<NMLVDISPINFOW*>(header)->item;
      Catalogue& cat = behaviour_->session().catalogue;
      std::lock_guard<std::mutex> lock(cat.mutex);
      const RowList& rows = Rows(list);
      // The core may have rebuilt the rows a moment before the list hears of it.
      if (item.iItem < 0 || size_t(item.iItem) >= rows.size() ||
          size_t(rows.rows[size_t(item.iItem)].fragment) >= cat.store.size())
        return 0;
      const ListRow& row = rows.rows[size_t(item.iItem)];
      if (item.mask & LVIF_TEXT) {
        // The text is kept in cell_, which lives past the return so the list can read it. The next
        // request overwrites it.
        cell_ = W(CellText(cat.store, row, window::CoreColumn(list, item.iSubItem)));
        item.pszText = cell_.data();
      }
      if ((item.mask & LVIF_IMAGE) && item.iSubItem == 0)
        item.iImage = list == window::ListId::DatabaseFiles || cat.store[size_t(row.fragment)].startPage == 0 ? 1 : 0;
      if ((item.mask & LVIF_STATE) && list == window::ListId::Fragments) {
        // The check box comes from row.checked (image 2 checked, 1 unchecked), because the
        // callback mask makes the list ask rather than store it.
        item.state = INDEXTOSTATEIMAGEMASK(row.checked ? 2 : 1);
        item.stateMask = LVIS_STATEIMAGEMASK;
      }
      return 0;
    }
    case LVN_ITEMCHANGED: {
      auto* change = reinterpret_cast<NMLISTVIEW*>(header);
      // quietList_ mutes this message while ReloadList resets the count. Only changes of focus are
      // reported, as the new current row.
      if (quietList_ || !(change->uChanged & LVIF_STATE)) return 0;
      if ((change->uNewState ^ change->uOldState) & LVIS_FOCUSED)
        behaviour_->CurrentRowChanged(list, ListCurrentRow(list));
      return 0;
    }
    case LVN_COLUMNCLICK:
      // The core decides how a header click sorts; the list learns of the result through
      // ReloadList or RedrawList.
      behaviour_->ColumnClick(list, reinterpret_cast<NMLISTVIEW*>(header)->iSubItem);
      return 0;
    case NM_CLICK:
    case NM_DBLCLK:
      if (list == window::ListId::Fragments) {
        LVHITTESTINFO hit{};
        hit.pt = reinterpret_cast<NMITEMACTIVATE*>(header)->ptAction;
        ListView_SubItemHitTest(header->hwndFrom, &hit);
        // Only a click on the state icon, the check box, toggles it; a click anywhere else on the
        // row only selects it.
        if (hit.iItem >= 0 && (hit.flags & LVHT_ONITEMSTATEICON)) ToggleCheck(hit.iItem);
      }
      return 0;
    case LVN_KEYDOWN:
      if (list == window::ListId::Fragments && reinterpret_cast<NMLVKEYDOWN*>(header)->wVKey == VK_SPACE) {
        const int row = ListCurrentRow(list);
        // Space toggles the focused row, which does nothing when no row has focus (-1).
        if (row >= 0) ToggleCheck(row);
      }
      return 0;
    case NM_RCLICK:
      if (list == window::ListId::Fragments) {
        POINT at;
        GetCursorPos(&at);
        // The cursor position is used for placing the menu, and its commands go to the main
        // window's Command.
        TrackPopupMenu(popupMenu1_, TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd_, nullptr);
      }
      return 0;
    case NM_CUSTOMDRAW: {
      auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
      // Asking for item notifications is what lets each row get its own background colour below.
      if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
      if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        // Row background by display position.
        draw->clrTextBk = draw->nmcd.dwItemSpec % 2 == 0 ? RGB(120, 182, 93) : RGB(120, 221, 139);
        return CDRF_DODEFAULT;
      }
      return CDRF_DODEFAULT;
    }
  }
  return 0;
}

void Win32Window::ToggleCheck(int row) {
  {
    Catalogue& cat = behaviour_->session().catalogue;
    std::lock_guard<std::mutex> lock(cat.mutex);
    RowList& rows = cat.fragmentList;
    // A row past the end, or a negative one, which becomes a huge size_t, is ignored, since the
    // list may have shrunk meanwhile.
    if (size_t(row) >= rows.size()) return;
    rows.rows[size_t(row)].checked = !rows.rows[size_t(row)].checked;
  }
  // The redraw comes after the lock is released, because the repaint's LVN_GETDISPINFOW takes the
  // same mutex.
  ListView_RedrawItems(Control(kListView2), row, row);
}

// Callers must hold the catalogue mutex while they read the rows returned.
RowList& Win32Window::Rows(window::ListId list) {
  Catalogue& cat = behaviour_->session().catalogue;
  switch (list) {
    case window::ListId::Fragments: return cat.fragmentList;
    case window::ListId::DatabaseFiles: return cat.databaseFiles;
    case window::ListId::Assembly: return cat.assemblyList;
  }
  return cat.fragmentList;
}

HWND Win32Window::ListWindow(window::ListId list) const {
  switch (list) {
    case window::ListId::Fragments: return Control(kListView2);
    case window::ListId::DatabaseFiles: return Control(kListView3);
    case window::ListId::Assembly: return Control(kListView4);
  }
  return Control(kListView2);
}

// ---------------------------------------------------------------- window::View

void Win32Window::SetText(window::Field field, std::string_view text) {
  SetWindowTextW(Control(FieldId(field)), W(text).c_str());
}

// The control's UTF-16 text is converted back to UTF-8 for the core.
std::string Win32Window::Text(window::Field field) const { return U(WindowText(Control(FieldId(field)))); }

void Win32Window::SetChecked(window::Toggle toggle, bool checked) {
  Button_SetCheck(Control(ToggleId(toggle)), checked ? BST_CHECKED : BST_UNCHECKED);
}

bool Win32Window::Checked(window::Toggle toggle) const {
  return Button_GetCheck(Control(ToggleId(toggle))) == BST_CHECKED;
}

void Win32Window::Enable(window::Control control, bool enabled) {
  EnableWindow(Control(ControlIdOf(control)), enabled);
}

void Win32Window::Focus(window::Field field) { SetFocus(Control(FieldId(field))); }

void Win32Window::AppendLog(Log log, std::string_view text) {
  HWND memo = Control(MemoId(log));
  // The caret is moved to the end and the selection replaced, so text is appended without
  // rewriting the memo. The line break goes in only when the memo already has text, so the first
  // line has none.
  const int length = GetWindowTextLengthW(memo);
  const std::wstring line = (length > 0 ? L"\r\n" : L"") + EditText(text);
  SendMessageW(memo, EM_SETSEL, WPARAM(length), LPARAM(length));
  SendMessageW(memo, EM_REPLACESEL, FALSE, LPARAM(line.c_str()));
}

void Win32Window::ClearLog(Log log) { SetWindowTextW(Control(MemoId(log)), L""); }

// Out-of-range values are clamped: -5 shows as 0 and 150 as 100.
void Win32Window::SetGauge(int percent) { SendMessageW(Control(kG1), PBM_SETPOS, WPARAM(std::clamp(percent, 0, 100)), 0); }

void Win32Window::SetStatus(std::string_view text) {
  SendMessageW(Control(kStat1), SB_SETTEXTW, 0, LPARAM(W(text).c_str()));
}

void Win32Window::SetClipboard(std::string_view text) {
  const std::wstring w = W(text);
  // If the clipboard cannot be opened, nothing is copied.
  if (!OpenClipboard(hwnd_)) return;
  EmptyClipboard();
  if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (w.size() + 1) * sizeof(wchar_t))) {
    // The terminating NUL is copied too, as CF_UNICODETEXT requires.
    std::copy_n(w.c_str(), w.size() + 1, static_cast<wchar_t*>(GlobalLock(mem)));
    GlobalUnlock(mem);
    // On success the clipboard owns the memory; it is freed here only when SetClipboardData fails.
    if (!SetClipboardData(CF_UNICODETEXT, mem)) GlobalFree(mem);
  }
  CloseClipboard();
}

// This is the count the list was last given, which can lag behind the catalogue until the next
// reload or growth.
int Win32Window::ListRowCount(window::ListId list) const { return counts_[int(list)]; }

int Win32Window::ListCurrentRow(window::ListId list) const {
  // The result is -1 when no row has focus.
  return int(SendMessageW(ListWindow(list), LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED));
}

int Win32Window::ListSelectedRow(window::ListId list) const {
  return int(SendMessageW(ListWindow(list), LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
}

void Win32Window::ReloadList(window::ListId list) {
  size_t n;
  {
    Catalogue& cat = behaviour_->session().catalogue;
    std::lock_guard<std::mutex> lock(cat.mutex);
    // Only the count is read under the lock; the list is updated after it is released.
    n = Rows(list).size();
  }
  HWND v = ListWindow(list);
  // The list starts again from the top, without selection or focus (emptied
  // first: deselecting two million rows one by one takes seconds); the core
  // keeps its current row.
  quietList_ = true;
  // Zeroing the count first drops the selection and focus in one step, and quietList_ keeps the
  // resulting change messages from reaching the core.
  ListView_SetItemCountEx(v, 0, 0);
  counts_[int(list)] = int(n);
  ListView_SetItemCountEx(v, int(n), 0);
  quietList_ = false;
  // TRUE erases the background, so rows beyond the new count disappear.
  InvalidateRect(v, nullptr, TRUE);
}

void Win32Window::GrowList(window::ListId list) {
  size_t n;
  {
    Catalogue& cat = behaviour_->session().catalogue;
    std::lock_guard<std::mutex> lock(cat.mutex);
    n = Rows(list).size();
  }
  HWND v = ListWindow(list);
  const int before = counts_[int(list)];
  // If the core rebuilt the list smaller, appending cannot describe that change, so the whole list
  // is reloaded.
  if (int(n) < before) return ReloadList(list);  // rebuilt smaller meanwhile
  counts_[int(list)] = int(n);
  // The count grows without repainting everything or scrolling. For example, going from 100 to 250
  // rows adds rows 100 to 249 and redraws row 99.
  ListView_SetItemCountEx(v, int(n), LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
  // The last row shown before may have grown.
  if (before > 0) ListView_RedrawItems(v, before - 1, before - 1);
}

void Win32Window::RedrawList(window::ListId list) { InvalidateRect(ListWindow(list), nullptr, FALSE); }

void Win32Window::SetListCurrentRow(window::ListId list, int row) {
  // A single-selection list lets go of the row selected before by itself.
  HWND v = ListWindow(list);
  // Focus and selection are set together, so LVN_ITEMCHANGED reports the row to the core as
  // current.
  ListView_SetItemState(v, row, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
  ListView_EnsureVisible(v, row, FALSE);
}

void Win32Window::ShowTab(int tab) {
  TabCtrl_SetCurSel(Control(kPageControl1), tab);  // tells no one
  ShowPage(tab);
}

int Win32Window::CurrentTab() const { return TabCtrl_GetCurSel(Control(kPageControl1)); }

// A second call with the same id replaces the running timer rather than adding another.
void Win32Window::StartTimer(int milliseconds) { SetTimer(hwnd_, kGrowTimer, UINT(milliseconds), nullptr); }

void Win32Window::StopTimer() { KillTimer(hwnd_, kGrowTimer); }

void Win32Window::PostToUi(std::function<void()> task) {
  // The task is queued before the message is posted, so the message never arrives ahead of its
  // task.
  posted_.Post(std::move(task));
  PostMessageW(hwnd_, kRunPosted, 0, 0);
}

// One task a message: a task that lets messages through (a question) leaves
// the rest to the messages that follow, in order.
void Win32Window::RunPosted() { posted_.RunOne(); }

// A message for the window or its controls, keyboard navigation first.
void Win32Window::Dispatch(MSG& msg) {
  // IsDialogMessageW handles Tab and arrow navigation among the controls. A message it handles is
  // not dispatched a second time.
  if (!IsDialogMessageW(hwnd_, &msg)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void Win32Window::RunUntilQuit() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) Dispatch(msg);
}

void Win32Window::ProcessEvents() {
  MSG msg;
  // Drains the messages already queued without waiting for more.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The quit is posted again so that the loop which called this also sees it and ends.
      PostQuitMessage(int(msg.wParam));  // for the application's own loop
      return;
    }
    Dispatch(msg);
  }
}

// Posting lets the current handler finish first; the close then follows the usual WM_CLOSE path,
// including the behaviour's Close check.
void Win32Window::CloseLater() { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

void Win32Window::NewContinuationDialog() { person_.NewContinuation(); }

// This ends a pending continuation choice through the person, as when the window closes.
void Win32Window::CancelContinuation() { person_.Cancel(); }

}  // namespace sorrelon::win32
