// The Windows window driven through its messages, as a person would drive
// it: the image chosen as with --open-image, SCAN, the analysis tab, SEARCH
// (automatic), a click on the assembly's start-page header, SEARCH MORE,
// CHECK and CREATE MDF to a file. The window runs its message loop on the
// main thread; a second thread sends it the messages a person's clicks send
// and waits for what the window shows. Every control's caption is checked
// against the form's.
// Then SEARCH asking, on ASKING-IMAGE, with the continuation dialog answered.
//   win32_window_test IMAGE OUT.mdf ASKING-IMAGE [PICTURE-FOLDER]
// With a folder it saves a picture of each tab and of the dialog there.
// Exits 0 when every step did what it should; prints what failed.
#include <windows.h>

#include <commctrl.h>
#include <objidl.h>  // before gdiplus.h: WIN32_LEAN_AND_MEAN leaves it out
#include <gdiplus.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "analysis/analysis.h"
#include "catalogue/lists.h"
#include "app-win32/controls.h"
#include "app-win32/win32_window.h"

namespace {

using namespace sorrelon::win32;

int failures = 0;

void Expect(bool ok, const char* what) {
  if (!ok) {
    ++failures;
    std::printf("FAILED: %s\n", what);
  }
}

std::wstring Text(HWND h) {
  wchar_t buf[4096] = {};
  SendMessageW(h, WM_GETTEXT, WPARAM(std::size(buf)), LPARAM(buf));
  return buf;
}

std::wstring StatusText(HWND status) {
  wchar_t buf[512] = {};
  SendMessageW(status, SB_GETTEXTW, 0, LPARAM(buf));
  return buf;
}

bool WaitFor(const std::function<bool()>& done, int seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A click on an enabled button, as its parent hears of it.
bool Click(HWND main, int id) {
  HWND button = GetDlgItem(main, id);
  if (!IsWindowEnabled(button)) return false;
  SendMessageW(main, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(button));
  return true;
}

void ChooseTab(HWND main, int tab) {
  HWND tabs = GetDlgItem(main, kPageControl1);
  SendMessageW(tabs, TCM_SETCURSEL, WPARAM(tab), 0);
  NMHDR header{tabs, UINT_PTR(kPageControl1), UINT(TCN_SELCHANGE)};
  SendMessageW(main, WM_NOTIFY, WPARAM(kPageControl1), LPARAM(&header));
}

void ClickHeader(HWND main, int list, int column) {
  NMLISTVIEW click{};
  click.hdr = {GetDlgItem(main, list), UINT_PTR(list), UINT(LVN_COLUMNCLICK)};
  click.iItem = -1;
  click.iSubItem = column;
  SendMessageW(main, WM_NOTIFY, WPARAM(list), LPARAM(&click));
}

int Rows(HWND main, int list) { return int(SendMessageW(GetDlgItem(main, list), LVM_GETITEMCOUNT, 0, 0)); }

// The window below its title bar (menu, tabs, status bar) as the screen
// shows it, saved as a PNG file by the system's own encoder.
void Screenshot(HWND hwnd, const std::wstring& path) {
  RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  RECT client;
  GetClientRect(hwnd, &client);
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  const int menu = GetMenu(hwnd) ? GetSystemMetrics(SM_CYMENU) : 0;
  const int w = client.right, h = client.bottom + menu;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(dc, bmp);
  BitBlt(dc, 0, 0, w, h, screen, origin.x, origin.y - menu, SRCCOPY);
  SelectObject(dc, old);
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok) {
    Gdiplus::GpBitmap* image = nullptr;
    if (Gdiplus::DllExports::GdipCreateBitmapFromHBITMAP(bmp, nullptr, &image) == Gdiplus::Ok) {
      const CLSID png = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
      if (Gdiplus::DllExports::GdipSaveImageToFile(image, path.c_str(), &png, nullptr) != Gdiplus::Ok)
        std::printf("FAILED: screenshot %s not saved\n", U(path).c_str());
      Gdiplus::DllExports::GdipDisposeImage(image);
    }
    Gdiplus::GdiplusShutdown(token);
  }
  DeleteObject(bmp);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
}

// Two million fragments in a shown list: the time the list takes to load
// them (the core's rows rebuilt, the list told, the visible rows painted) and
// to sort them by a header click. Figures only; nothing is asserted on them.
void TwoMillionRows(HINSTANCE instance) {
  using Clock = std::chrono::steady_clock;
  Win32Window big(instance, sorrelon::SourceMenu{});
  HWND main = big.hwnd();
  ShowWindow(main, SW_SHOW);
  ChooseTab(main, 1);
  sorrelon::Catalogue& cat = big.behaviour().session().catalogue;
  const size_t n = 2000000;
  cat.store.Reserve(n);
  int64_t sector = 2048;
  for (size_t i = 0; i < n; ++i) {
    sorrelon::Fragment f;
    f.number = int32_t(i + 1);
    const int32_t pages = 1 + int32_t((i * 2654435761u) % 64);
    f.startPage = i % 997 == 0 ? 0 : int32_t((i * 40503u) % 20000000);
    f.endPage = f.startPage + pages;
    f.sizeKb = pages * 8;
    f.startSector = sector;
    f.endSector = sector + 16 * int64_t(pages);
    sector = f.endSector + 16;
    cat.store.Append(std::move(f));
  }
  HWND list = GetDlgItem(main, kListView2);
  auto t = Clock::now();
  sorrelon::RebuildFragmentList(cat.store, cat.fragmentList);
  big.behaviour().ViewChanged(sorrelon::View::FragmentList);
  UpdateWindow(list);
  const double load = std::chrono::duration<double>(Clock::now() - t).count();
  Expect(Rows(main, kListView2) == int(n), "the list holds two million rows");
  t = Clock::now();
  ClickHeader(main, kListView2, 2);  // 开始页面号
  UpdateWindow(list);
  const double sort = std::chrono::duration<double>(Clock::now() - t).count();
  std::printf("2000000 rows: load %.2f s, sort by a header %.2f s\n", load, sort);
}

// SEARCH, asking, on an image in which each piece of a database has a twin:
// the continuation dialog shows, the test checks its captions, checks the
// first candidate and presses 确定 until the analysis ends.
void AskingSearch(HINSTANCE instance, const std::wstring& image, const std::wstring& shots) {
  Win32Window window(instance, sorrelon::SourceMenu{});
  HWND main = window.hwnd();
  DialogScript script;
  script.realContinuation = true;
  window.person().SetScript(&script);
  Expect(window.behaviour().OpenImage(U(image), false), "the asking image opens");
  ShowWindow(main, SW_SHOW);
  int dialogs = 0;
  std::thread driver([&] {
    Expect(Click(main, kBtnscan), "SCAN is enabled");
    Expect(WaitFor([&] { return StatusText(GetDlgItem(main, kStat1)) == L"完成" && Rows(main, kListView2) > 0; }),
           "the scan of the asking image ends");
    ChooseTab(main, 2);
    Expect(Rows(main, kListView3) == 2, "both copies are listed");
    LVITEMW state{};
    state.stateMask = state.state = LVIS_FOCUSED | LVIS_SELECTED;
    SendMessageW(GetDlgItem(main, kListView3), LVM_SETITEMSTATE, 0, LPARAM(&state));
    SendMessageW(GetDlgItem(main, kChkauto), BM_SETCHECK, BST_UNCHECKED, 0);
    // Posted: the asking analysis runs on the window's thread until it ends.
    PostMessageW(main, WM_COMMAND, MAKEWPARAM(kButton1, BN_CLICKED), LPARAM(GetDlgItem(main, kButton1)));
    auto done = [&] {
      return IsWindowEnabled(GetDlgItem(main, kButton1)) &&
             Text(GetDlgItem(main, kMemo2)).find(W(sorrelon::kAnalysisDone)) != std::wstring::npos;
    };
    for (;;) {
      HWND dlg = nullptr;
      if (!WaitFor([&] {
            dlg = FindWindowW(L"Tfrmuserchoose", nullptr);
            return (dlg && IsWindowVisible(dlg)) || done();
          }) ||
          !dlg)
        break;
      if (dialogs++ == 0) {
        Expect(Text(dlg) == L"指定接续碎片", "the continuation dialog's title");
        Expect(GetWindowLongW(dlg, GWL_EXSTYLE) & WS_EX_TOPMOST, "the continuation dialog stays on top");
        Expect(Text(GetDlgItem(dlg, IDOK)) == L"确定" && Text(GetDlgItem(dlg, IDCANCEL)) == L"取消" &&
                   Text(GetDlgItem(dlg, 13)) == L"把勾选的碎片保存为文件",
               "the continuation dialog's buttons");
        Expect(SendMessageW(GetDlgItem(dlg, 10), LVM_GETITEMCOUNT, 0, 0) == 1, "the fragment reached so far");
        if (!shots.empty()) Screenshot(dlg, shots + L"/window-win-5-continuation.png");
      }
      HWND candidates = GetDlgItem(dlg, 11);
      Expect(SendMessageW(candidates, LVM_GETITEMCOUNT, 0, 0) >= 2, "at least two candidates");
      LVITEMW check{};
      check.stateMask = LVIS_STATEIMAGEMASK;
      check.state = INDEXTOSTATEIMAGEMASK(2);
      SendMessageW(candidates, LVM_SETITEMSTATE, 0, LPARAM(&check));
      SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(dlg, IDOK)));
      WaitFor([&] { return FindWindowW(L"Tfrmuserchoose", nullptr) != dlg; });
    }
    Expect(dialogs > 0, "the asking SEARCH asked");
    Expect(done(), "the asking SEARCH ends with its closing line");
    Expect(Rows(main, kListView4) > 0, "the asking SEARCH fills the assembly");
    PostMessageW(main, WM_CLOSE, 0, 0);
  });
  window.RunUntilQuit();
  driver.join();
  std::printf("asking SEARCH: %d continuation dialogs answered\n", dialogs);
}

struct Caption {
  int id;
  const wchar_t* text;
};

// The controls' captions as the form has them.
const Caption kCaptions[] = {
    {kButton7, L"业务联系专业恢复(ABOUT)"},
    {kGrp1, L"  数据源(DATASOURCE)  "},
    {kBtnscan, L"开始扫描(SCAN)"},
    {kBtnstop, L"停止扫描(STOP)"},
    {kPnl2, L"扫描设置:(非专业人员建议不选择) OPTIONS"},
    {kChkfreespace, L"只扫描空闲簇(FREE SPACE ONLY)"},
    {kLabel1, L"开始扇区"},
    {kLabel2, L"结束扇区"},
    {kLabel3, L"每簇扇区数"},
    {kCheckBox1, L"开始页面号小于"},
    {kLabel9, L"文件ID"},
    {kEdit2, L"1"},
    {kLabel7, L"使  用  说 明"},
    {kGroupBox1, L"开始页面号范围"},
    {kRb3, L"全部显示"},
    {kRb1, L"开始页面号范围"},
    {kEdit1, L"edtbeginid"},
    {kEdtendid, L"edtendid"},
    {kRb2, L"含如ID的碎片"},
    {kEdtpgid, L"edtpgid"},
    {kEdtfilter, L"过滤"},
    {kBtnsave, L"保存此次扫描信息(SAVE)"},
    {kButton3, L"打开扫描信息文件(OPEN)"},
    {kGroupBox3, L"自动下勾选选项"},
    {kLabel10, L"往下范围"},
    {kEdtlen, L"5"},
    {kLabel11, L"页码范围"},
    {kEdtpagelen, L"128"},
    {kButton8, L"自动勾选"},
    {kButton1, L"分析该碎片(FILTER)"},
    {kChkauto, L"自动模式"},
    {kChkdeep, L"深度恢复(DEEP)"},
    {kButton6, L"查找遗漏碎片(SEARCH MORE)"},
    {kButton5, L"检查遗漏页(CHECK)"},
    {kButton2, L"组合MDF(CREATE MDF)"},
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    std::printf("usage: win32_window_test IMAGE OUT.mdf ASKING-IMAGE [PICTURE-FOLDER]\n");
    return 2;
  }
  const std::wstring image = argv[1], out = argv[2], askImage = argv[3], shots = argc > 4 ? argv[4] : L"";
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!Win32Window::Register(instance)) return 1;
  Win32Window window(instance, sorrelon::SourceMenu{});
  HWND main = window.hwnd();
  if (!main) {
    std::printf("FAILED: the window was not created (error %lu)\n", GetLastError());
    return 1;
  }
  DialogScript script;
  script.files = {U(out)};  // CREATE MDF's save dialog
  window.person().SetScript(&script);
  Expect(window.behaviour().OpenImage(U(image), false), "the image opens as a disk image");
  ShowWindow(main, SW_SHOW);
  UpdateWindow(main);

  // The form as laid out: captions, first states.
  for (const Caption& c : kCaptions) {
    const std::wstring text = Text(GetDlgItem(main, c.id));
    if (text != c.text) {
      ++failures;
      std::printf("FAILED: control %d shows \"%s\"\n", c.id, U(text).c_str());
    }
  }
  Expect(Text(main) == L"Sorrelon Recover for SQLSERVER", "window title");
  // The menu bar and its operation menu ("-": a separator).
  auto menuTexts = [](HMENU menu) {
    std::wstring all;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      wchar_t item[128] = {};
      if (!GetMenuStringW(menu, UINT(i), item, int(std::size(item)), MF_BYPOSITION)) lstrcpyW(item, L"-");
      all += std::wstring(i ? L"|" : L"") + item;
    }
    return all;
  };
  HMENU bar = GetMenu(main);
  Expect(menuTexts(bar) == L"操作(OPERATION)|关于(ABOUT)", "menu bar");
  Expect(menuTexts(GetSubMenu(bar, 0)) == L"开始扫描(SCAN)|停止扫描(STOP)|继续扫描(CONTINUE SCAN)|导出表数据(EXPORT TABLES)|-|退出", "operation menu");
  const wchar_t* tabs[4] = {L"  Ⅰ  选择数据源(DATA SOURCE)     ", L"  Ⅱ  碎片列表(FRAGMENT LIST )        ",
                            L"  Ⅲ  分析碎片(FILTER)       ", L"   Ⅳ  组合MDF(CREATE MDF)     "};
  for (int i = 0; i < 4; ++i) {
    wchar_t caption[128] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = caption;
    item.cchTextMax = int(std::size(caption));
    SendMessageW(GetDlgItem(main, kPageControl1), TCM_GETITEMW, WPARAM(i), LPARAM(&item));
    Expect(std::wstring(caption) == tabs[i], "tab caption");
  }
  HWND list4 = GetDlgItem(main, kListView4);
  wchar_t column[64] = {};
  LVCOLUMNW col{};
  col.mask = LVCF_TEXT;
  col.pszText = column;
  col.cchTextMax = int(std::size(column));
  SendMessageW(list4, LVM_GETCOLUMNW, 2, LPARAM(&col));
  Expect(std::wstring(column) == L"起始页面号", "the assembly's third column");
  Expect(Text(GetDlgItem(main, kEdtDataStr)) == image, "edtDataStr shows the image");
  Expect(!IsWindowEnabled(GetDlgItem(main, kButton2)) && !IsWindowEnabled(GetDlgItem(main, kButton5)),
         "CHECK and CREATE MDF wait for a sorted assembly");

  std::thread driver([&] {
    auto shot = [&](const wchar_t* name) {
      if (!shots.empty()) Screenshot(main, shots + L"/" + name);
    };
    shot(L"window-win-1-source.png");
    const auto start = std::chrono::steady_clock::now();
    Expect(Click(main, kBtnscan), "SCAN is enabled");
    Expect(!IsWindowEnabled(GetDlgItem(main, kBtnscan)), "SCAN disabled once the scan runs");
    Expect(WaitFor([&] { return StatusText(GetDlgItem(main, kStat1)) == L"完成" && Rows(main, kListView2) > 0; }),
           "the scan ends with 完成 and lists fragments");
    const double scanSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("scan: %d fragments in %.2f s\n", Rows(main, kListView2), scanSeconds);
    ChooseTab(main, 1);
    shot(L"window-win-2-fragments.png");

    ChooseTab(main, 2);
    Expect(Rows(main, kListView3) >= 1, "the analysis tab lists the database file");
    HWND list3 = GetDlgItem(main, kListView3);
    LVITEMW state{};
    state.stateMask = state.state = LVIS_FOCUSED | LVIS_SELECTED;
    SendMessageW(list3, LVM_SETITEMSTATE, 0, LPARAM(&state));
    Expect(Click(main, kButton1), "SEARCH is enabled");
    Expect(WaitFor([&] {
             const std::wstring memo = Text(GetDlgItem(main, kMemo2));
             return IsWindowEnabled(GetDlgItem(main, kButton1)) &&
                    memo.size() >= 4 && memo.find(W(sorrelon::kAnalysisDone)) != std::wstring::npos;
           }),
           "SEARCH (automatic) ends with its closing line");
    shot(L"window-win-3-analysis.png");
    Expect(Rows(main, kListView4) > 0, "the assembly list has rows");

    ChooseTab(main, 3);
    ClickHeader(main, kListView4, 2);  // 起始页面号
    Expect(Click(main, kButton6), "SEARCH MORE is enabled after the start-page sort");
    Expect(Click(main, kButton5), "CHECK is enabled after the start-page sort");
    Expect(Click(main, kButton2), "CREATE MDF is enabled after the start-page sort");
    shot(L"window-win-4-assembly.png");
    PostMessageW(main, WM_CLOSE, 0, 0);
  });

  window.RunUntilQuit();
  driver.join();
  for (const auto& m : script.messages) std::printf("message: %s | %s\n", m.caption.c_str(), m.text.c_str());
  Expect(script.files.empty(), "CREATE MDF asked for the file name");
  TwoMillionRows(instance);
  AskingSearch(instance, askImage, shots);
  std::printf("win32 window test: %s\n", failures ? "FAILED" : "ok");
  return failures ? 1 : 0;
}
