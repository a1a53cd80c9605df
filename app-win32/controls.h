// The Windows window's controls: their ids and names as in the form. A
// control's id is how the window, its menus and a test reach it.
#pragma once

namespace sorrelon::win32 {

enum ControlId : int {
  kPageControl1 = 100,
  kG1,
  kStat1,
  kButton7,
  // tab 1
  kGrp1,
  kEdtDataStr,
  kLabel5,
  kBtnscan,
  kBtnstop,
  kPnl2,
  kChkfreespace,
  kLabel1,
  kEdtbegin,
  kLabel2,
  kEdtend,
  kLabel3,
  kEdtsecs,
  kCheckBox1,
  kEdtmaxpageid,
  kLabel9,
  kEdit2,
  kPnl1,
  kMemo1,
  kLabel7,
  kLbl1,
  // tab 2
  kListView2,
  kGroupBox1,
  kRb3,
  kRb1,
  kLabel4,
  kEdit1,
  kLabel8,
  kEdtendid,
  kRb2,
  kEdtpgid,
  kEdtfilter,
  kBtnsave,
  kButton3,
  kGroupBox3,
  kLabel10,
  kEdtlen,
  kLabel11,
  kEdtpagelen,
  kButton8,
  // tab 3
  kListView3,
  kButton1,
  kChkauto,
  kChkdeep,
  kMemo2,
  // tab 4
  kListView4,
  kButton6,
  kButton5,
  kButton2,
  kMemo3,
  kControlEnd,

  // menu items
  kN2 = 200,  // 开始扫描(SCAN)
  kN3,        // 停止扫描(STOP)
  kNResume,   // 继续扫描(CONTINUE SCAN)
  kNExportTables,  // 导出表数据(EXPORT TABLES)
  kN5,        // 退出 (no action)
  kN6,        // 关于(ABOUT)
  kN7,        // 打开镜像文件
  kN9,
  kN10,
  kN14,
  kN15,
  kN11,  // 碎片过滤 (no action)
  kN12,
  kN13,
  kN16,
  kN17,
  kN18,
  kDiskItem = 300,   // + disk index
  kDriveItem = 400,  // + drive index
};

// The window class of the main window (a test finds the window by it).
inline constexpr const wchar_t* kMainClass = L"TForm1";

}  // namespace sorrelon::win32
