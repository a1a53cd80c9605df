/*
 * Builds the fixed-size main form with the Qt widgets: a four-page tab widget, three list views
 * over RowsModel, edits, check and radio buttons, memos, a progress gauge, the status bar, menus
 * and the About box. Widget signals go straight to behaviour_, a window::MainWindow that holds the
 * session. The form in turn carries out behaviour_'s View calls (SetText, Checked, ReloadList and
 * the rest) by mapping each enum value to its widget in small switch functions. The constructor
 * runs in a set order: behaviour_ and person_ first, then the models over the session's catalogue,
 * the pages, the menus and the source menu, and last behaviour_.Start(). The destructor shuts
 * behaviour_ down before deleting the widgets and the models.
 */
#include "app/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QFont>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "app/continuation_dialog.h"
#include "app/howto.h"
#include "app/list_models.h"
#include "app/qt_person.h"

namespace sorrelon::app {
namespace {

// The constructor lays out the tabs, the gauge and the About button against these sizes, then
// fixes the window to this width and this height plus the menu bar.
constexpr int kClientWidth = 1014;
constexpr int kClientHeight = 615;  // below the menu bar

// Converts using pointer and length, so the view does not need a terminating zero. S converts back
// to UTF-8.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
std::string S(const QString& s) { return s.toStdString(); }

// Sets the object name and returns the same pointer, so a widget can be created and named in one
// expression. Names are read as Latin-1.
template <typename T>
T* Named(T* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

// Plain text, so a caption is never read as rich-text markup.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  auto* l = Named(new QLabel(text, parent), name);
  l->setGeometry(geometry);
  l->setTextFormat(Qt::PlainText);
  return l;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  auto* e = Named(new QLineEdit(text, parent), name);
  e->setGeometry(geometry);
  return e;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  auto* b = Named(new QPushButton(text, parent), name);
  b->setGeometry(geometry);
  return b;
}

QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, QRect geometry) {
  auto* m = Named(new QPlainTextEdit(parent), name);
  m->setGeometry(geometry);
  // Memos are read-only logs, and without wrapping a long line scrolls sideways instead of
  // breaking.
  m->setReadOnly(true);
  m->setLineWrapMode(QPlainTextEdit::NoWrap);
  return m;
}

// A title bar above a group of controls.
QLabel* MakePanel(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  auto* p = MakeLabel(parent, name, text, geometry);
  p->setFrameStyle(QFrame::Panel | QFrame::Raised);
  p->setAutoFillBackground(true);
  // The Window colour shows only because autoFillBackground is set: white bold text on a blue
  // band.
  QPalette pal = p->palette();
  pal.setColor(QPalette::Window, QColor(58, 110, 165));
  pal.setColor(QPalette::WindowText, Qt::white);
  p->setPalette(pal);
  QFont f = p->font();
  f.setBold(true);
  p->setFont(f);
  return p;
}

}  // namespace

// Must be called after the QApplication exists and before any window is built, so the font set
// here reaches every widget.
void SetUpApplication() {
  QCoreApplication::setApplicationName(QStringLiteral("Vellicor"));
  QFont font;
  // 宋体 where it is installed; a CJK sans-serif font otherwise.
  font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("WenQuanYi Micro Hei"),
                    QStringLiteral("Noto Sans CJK SC")});
  // A pixel size rather than a point size, so the text keeps the same height whatever the screen's
  // DPI.
  font.setPixelSize(12);
  QApplication::setFont(font);
  // The toolkit's own buttons and dialogs (OK, 是/否, the file dialogs) in
  // Simplified Chinese, as the window's texts are: a question that asks the
  // person to press 是 or 否 must offer those buttons.
  static QTranslator translator;
  // The translator is static so it outlives its installation. The isEmpty check stops a second
  // call from loading and installing it again. If the qtbase catalogue for Chinese/China is
  // missing from Qt's translations directory, the load fails and the toolkit keeps its own
  // language.
  if (translator.isEmpty() &&
      translator.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(&translator);
}

TForm1::TForm1(std::optional<SourceMenu> sources, QWidget* parent)
    : QMainWindow(parent), person_(new QtPerson(*this)), behaviour_(*this, sources ? std::move(*sources) : EnumerateSources()) {
  setObjectName(QStringLiteral("TForm1"));
  setWindowTitle(QStringLiteral("Sorrelon Recover for SQLSERVER"));
  // The fixed-size hint and the missing maximise flag keep the hand-placed layout at one size.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  move(2, 115);

  // All three models read the catalogue inside behaviour_'s session, which is why behaviour_ is
  // already constructed here.
  Catalogue& catalogue = behaviour_.session().catalogue;
  fragmentModel_ = new RowsModel(window::ListId::Fragments, catalogue, this);
  databaseModel_ = new RowsModel(window::ListId::DatabaseFiles, catalogue, this);
  assemblyModel_ = new RowsModel(window::ListId::Assembly, catalogue, this);

  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("client"));
  setCentralWidget(central);

  PageControl1 = Named(new QTabWidget(central), "PageControl1");
  const char* tabNames[4] = {"TabSheet1", "TabSheet2", "TabSheet3", "TabSheet4"};
  const QString captions[4] = {QStringLiteral("  Ⅰ  选择数据源(DATA SOURCE)     "),
                               QStringLiteral("  Ⅱ  碎片列表(FRAGMENT LIST )        "),
                               QStringLiteral("  Ⅲ  分析碎片(FILTER)       "),
                               QStringLiteral("   Ⅳ  组合MDF(CREATE MDF)     ")};
  QWidget* pages[4];
  for (int i = 0; i < 4; ++i) {
    pages[i] = Named(new QWidget, tabNames[i]);
    PageControl1->addTab(pages[i], captions[i]);
  }
  // The tabs are built before the menus because BuildMenus attaches context menus to edtDataStr
  // and ListView2.
  BuildTab1(pages[0]);
  BuildTab2(pages[1]);
  BuildTab3(pages[2]);
  BuildTab4(pages[3]);

  g1 = Named(new QProgressBar(central), "g1");
  // A range of 0 to 100 matches SetGauge, which clamps to it.
  g1->setRange(0, 100);
  g1->setValue(0);
  // Its geometry is empty until the layout step below places it.
  Button7 = MakeButton(central, "Button7", QStringLiteral("业务联系专业恢复(ABOUT)"), {});

  auto* status = statusBar();
  status->setObjectName(QStringLiteral("stat1"));
  status->setSizeGripEnabled(false);
  stat1Panel = Named(new QLabel(status), "stat1Panel");
  stat1Panel->setFixedWidth(200);
  stat1Panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  status->addWidget(stat1Panel);

  BuildMenus();

  // Fixed size: the client area below the menu bar is 1014 x 615.
  const int menuHeight = menuBar()->sizeHint().height();
  const int statusHeight = status->sizeHint().height();
  const int centralHeight = kClientHeight - statusHeight;
  PageControl1->setGeometry(2, 2, kClientWidth - 4, centralHeight - 40);
  g1->setGeometry(6, centralHeight - 32, 786, 20);
  Button7->setGeometry(800, centralHeight - 36, 208, 30);
  setFixedSize(kClientWidth, menuHeight + kClientHeight);

  // quietTabs_ is set while ShowTab changes the page, so only a tab change the user makes reaches
  // TabChanged.
  connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) {
    if (!quietTabs_) behaviour_.TabChanged(index);
  });
  connect(Button7, &QPushButton::clicked, this, &TForm1::N6Click);

  // 150 ms is only the starting interval; StartTimer replaces it.
  growTimer_.setInterval(150);
  connect(&growTimer_, &QTimer::timeout, this, [this] { behaviour_.TimerTick(); });

  // pm1 exists only after BuildMenus, so the drives are appended here. Start comes last, so
  // behaviour_ finds every widget built when it first calls the View.
  BuildSourceMenu();
  behaviour_.Start();
}

TForm1::~TForm1() {
  // Called while every widget still exists, so View calls made during shutdown still find their
  // controls. The views are then deleted before the models they point to.
  behaviour_.Shutdown();
  // The views and models read the session: they go before it does.
  delete centralWidget();
  delete fragmentModel_;
  delete databaseModel_;
  delete assemblyModel_;
}

// ---------------------------------------------------------------- building

void TForm1::BuildMenus() {
  QMenuBar* mm1 = menuBar();
  mm1->setObjectName(QStringLiteral("mm1"));
  QMenu* N1 = Named(mm1->addMenu(QStringLiteral("操作(OPERATION)")), "N1");
  N1->menuAction()->setObjectName(QStringLiteral("N1Action"));
  QAction* N2 = Named(N1->addAction(QStringLiteral("开始扫描(SCAN)")), "N2");
  QAction* N3 = Named(N1->addAction(QStringLiteral("停止扫描(STOP)")), "N3");
  QAction* NResume = Named(N1->addAction(QStringLiteral("继续扫描(CONTINUE SCAN)")), "NResume");
  QAction* NExportTables = Named(N1->addAction(QStringLiteral("导出表数据(EXPORT TABLES)")), "NExportTables");
  Named(N1->addSeparator(), "N4");
  // The exit item is given no connection.
  Named(N1->addAction(QStringLiteral("退出")), "N5");  // no action
  QAction* N6 = Named(mm1->addAction(QStringLiteral("关于(ABOUT)")), "N6");
  connect(N2, &QAction::triggered, this, [this] { behaviour_.Scan(); });
  connect(N3, &QAction::triggered, this, [this] { behaviour_.Stop(); });
  connect(NResume, &QAction::triggered, this, [this] { behaviour_.ContinueScan(); });
  connect(NExportTables, &QAction::triggered, this, [this] { behaviour_.ExportTables(); });
  connect(N6, &QAction::triggered, this, &TForm1::N6Click);

  // The data-source menu of edtDataStr.
  pm1 = Named(new QMenu(this), "pm1");
  QAction* N7 = Named(pm1->addAction(QStringLiteral("打开镜像文件")), "N7");
  Named(pm1->addSeparator(), "N8");
  connect(N7, &QAction::triggered, this, [this] { behaviour_.OpenImageFile(); });
  edtDataStr->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(edtDataStr, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { pm1->popup(edtDataStr->mapToGlobal(pos)); });

  // The fragment list's context menu.
  PopupMenu1 = Named(new QMenu(this), "PopupMenu1");
  // A table of caption and MainWindow member pointer; an entry with a null handler gets a menu
  // item but no connection.
  struct Item {
    const char* name;
    const char* caption;
    void (window::MainWindow::*handler)();
  };
  const Item items[] = {
      {"N9", "提取勾选碎片到文件", &window::MainWindow::ExportChecked},
      {"N10", "全部选择", &window::MainWindow::CheckAll},
      {"N14", "全部取消选择", &window::MainWindow::UncheckAll},
      {"N15", "反向选择", &window::MainWindow::InvertChecks},
      {"N11", "碎片过滤", nullptr},  // no action
      {"N12", "统计勾选的碎片信息", &window::MainWindow::Statistics},
      {"N13", "复制此碎片的开始扇区号到剪贴板", &window::MainWindow::CopyStartSector},
      {"N16", "把选择的碎片加入组合", &window::MainWindow::AddToAssembly},
      {"N17", "取勾选碎片的文件名", &window::MainWindow::FileNames},
      {"N18", "取更新信息", &window::MainWindow::UpdateInfo},
  };
  for (const Item& it : items) {
    QAction* a = Named(PopupMenu1->addAction(QString::fromUtf8(it.caption)), it.name);
    // The member pointer is captured by value, and each trigger calls it on behaviour_.
    if (it.handler) connect(a, &QAction::triggered, this, [this, h = it.handler] { (behaviour_.*h)(); });
  }
  ListView2->setContextMenuPolicy(Qt::CustomContextMenu);
  // A list view reports the request in viewport coordinates, so the position is mapped from the
  // viewport; the edit above maps from itself.
  connect(ListView2, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { PopupMenu1->popup(ListView2->viewport()->mapToGlobal(pos)); });
}

void TForm1::BuildSourceMenu() {
  // Disks after "打开镜像文件" and "-", then "-", then the logical drives.
  const SourceMenu& sources = behaviour_.sources();
  // Each item captures its index by value, and that index is what ChooseDiskItem and
  // ChooseDriveItem receive, so the menu order must match the order of sources.disks and
  // sources.drives.
  for (size_t i = 0; i < sources.disks.size(); ++i) {
    QAction* a = pm1->addAction(Q(sources.disks[i].caption));
    a->setObjectName(QStringLiteral("pm1Disk%1").arg(i));
    connect(a, &QAction::triggered, this, [this, i] { behaviour_.ChooseDiskItem(i); });
  }
  pm1->addSeparator()->setObjectName(QStringLiteral("pm1Separator"));
  for (size_t i = 0; i < sources.drives.size(); ++i) {
    QAction* a = pm1->addAction(Q(sources.drives[i].caption));
    a->setObjectName(QStringLiteral("pm1Drive%1").arg(i));
    connect(a, &QAction::triggered, this, [this, i] { behaviour_.ChooseDriveItem(i); });
  }
}

namespace {

// A list that keeps its view steady: choosing a row (a click on a wide remark
// cell) scrolls it into view vertically only, so the check boxes and numbers
// stay in sight; and every row has the same height, with or without an icon,
// before and after a refresh.
class SteadyListView : public QTreeView {
 public:
  using QTreeView::QTreeView;
  // The horizontal scroll position is saved before the base class scrolls and put back afterwards,
  // so only the vertical move remains.
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override {
    const int x = horizontalScrollBar()->value();
    QTreeView::scrollTo(index, hint);
    horizontalScrollBar()->setValue(x);
  }
};

class FixedRowHeight : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The height is the larger of kListRowHeight and the font height plus 4. With uniform row
    // heights this one value sets the spacing of every row.
    size.setHeight(std::max(kListRowHeight, option.fontMetrics.height() + 4));
    return size;
  }
};

}  // namespace

QTreeView* TForm1::MakeListView(QWidget* page, const char* name, RowsModel* model, window::ListId list) {
  // The delegate below is parented to the view and is deleted with it.
  auto* v = Named(static_cast<QTreeView*>(new SteadyListView(page)), name);
  v->setItemDelegate(new FixedRowHeight(v));
  v->setModel(model);
  v->setRootIsDecorated(false);
  v->setItemsExpandable(false);
  v->setUniformRowHeights(true);  // rows are laid out by count, not measured one by one
  v->setAllColumnsShowFocus(true);
  v->setSelectionBehavior(QAbstractItemView::SelectRows);
  v->setSelectionMode(QAbstractItemView::SingleSelection);
  v->setEditTriggers(QAbstractItemView::NoEditTriggers);
  v->setIconSize(QSize(16, 16));
  // The selection stays visible when the list loses the focus.
  QPalette pal = v->palette();
  // The inactive highlight colours are copied from the active ones.
  pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
  pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
  v->setPalette(pal);
  QHeaderView* h = v->header();
  h->setStretchLastSection(false);
  h->setSectionsMovable(false);
  h->setSectionsClickable(true);
  h->setSectionResizeMode(QHeaderView::Interactive);
  // Each of the 7 columns is sized from the model's SizeHintRole width; sections stay resizable by
  // hand.
  for (int c = 0; c < 7; ++c) h->resizeSection(c, model->headerData(c, Qt::Horizontal, Qt::SizeHintRole).toSize().width());
  // The list's current row is core data (commands act on it).
  connect(v->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this, list](const QModelIndex& current) {
            // -1 when no row is current. A SetListCurrentRow call from behaviour_ also passes
            // through here, because it moves the current index.
            behaviour_.CurrentRowChanged(list, current.isValid() ? current.row() : -1);
          });
  return v;
}

void TForm1::BuildTab1(QWidget* page) {
  grp1 = Named(new QGroupBox(QStringLiteral("  数据源(DATASOURCE)  "), page), "grp1");
  grp1->setGeometry(6, 4, 992, 66);
  // The path starts from the session's value; the field is read-only, so it changes only through
  // SetText or the data-source menu.
  edtDataStr = MakeEdit(grp1, "edtDataStr", Q(behaviour_.session().fields.dataStr), {10, 26, 560, 28});
  edtDataStr->setReadOnly(true);
  label5 = MakeLabel(grp1, "label5", QString(), {580, 30, 64, 22});
  btnscan = MakeButton(grp1, "btnscan", QStringLiteral("开始扫描(SCAN)"), {652, 24, 158, 32});
  btnstop = MakeButton(grp1, "btnstop", QStringLiteral("停止扫描(STOP)"), {822, 24, 158, 32});

  MakePanel(page, "pnl2", QStringLiteral("扫描设置:(非专业人员建议不选择) OPTIONS"), {6, 76, 482, 24});
  chkfreespace = Named(new QCheckBox(QStringLiteral("只扫描空闲簇(FREE SPACE ONLY)"), page), "chkfreespace");
  chkfreespace->setGeometry(16, 106, 300, 24);
  // Free-space-only scanning starts switched on.
  chkfreespace->setChecked(true);
  MakeLabel(page, "Label1", QStringLiteral("开始扇区"), {16, 138, 100, 24});
  edtbegin = MakeEdit(page, "edtbegin", QString(), {120, 136, 200, 26});
  MakeLabel(page, "Label2", QStringLiteral("结束扇区"), {16, 170, 100, 24});
  edtend = MakeEdit(page, "edtend", QString(), {120, 168, 200, 26});
  MakeLabel(page, "Label3", QStringLiteral("每簇扇区数"), {16, 202, 100, 24});
  edtsecs = MakeEdit(page, "edtsecs", QString(), {120, 200, 200, 26});
  CheckBox1 = Named(new QCheckBox(QStringLiteral("开始页面号小于"), page), "CheckBox1");
  CheckBox1->setGeometry(16, 234, 130, 24);
  edtmaxpageid = MakeEdit(page, "edtmaxpageid", QString(), {150, 232, 170, 26});
  MakeLabel(page, "Label9", QStringLiteral("文件ID"), {16, 266, 100, 24});
  Edit2 = MakeEdit(page, "Edit2", QStringLiteral("1"), {120, 264, 80, 26});

  MakePanel(page, "pnl1", QStringLiteral("         扫描图分区信息;                    "), {6, 298, 482, 24});
  Memo1 = MakeMemo(page, "Memo1", {6, 322, 482, 196});

  auto* pnl3 = Named(new QFrame(page), "pnl3");
  pnl3->setFrameStyle(QFrame::VLine | QFrame::Sunken);
  pnl3->setGeometry(494, 76, 6, 442);

  Label7 = MakeLabel(page, "Label7", QStringLiteral("使  用  说 明"), {510, 78, 200, 24});
  Label7->setCursor(Qt::PointingHandCursor);
  QFont f = Label7->font();
  f.setBold(true);
  f.setItalic(true);
  f.setUnderline(true);
  f.setPixelSize(14);
  Label7->setFont(f);
  QPalette pal = Label7->palette();
  pal.setColor(QPalette::WindowText, QColor(0, 0, 128));  // navy
  Label7->setPalette(pal);
  // A QLabel has no click signal, so the press is caught in eventFilter.
  Label7->installEventFilter(this);

  // The picture and the text share one rectangle. The text starts hidden and Label7Click swaps the
  // two.
  const QRect howTo(510, 106, 488, 412);
  img1 = MakeLabel(page, "img1", QString(), howTo);
  img1->setPixmap(HowToPicture(howTo.width(), howTo.height()));
  lbl1 = MakeLabel(page, "lbl1", HowToText(), howTo);
  lbl1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QFont lf = lbl1->font();
  lf.setPixelSize(14);
  lbl1->setFont(lf);
  lbl1->setVisible(false);

  connect(btnscan, &QPushButton::clicked, this, [this] { behaviour_.ScanButton(); });
  connect(btnstop, &QPushButton::clicked, this, [this] { behaviour_.Stop(); });
  // toggled also fires when SetChecked changes the box from code, so LimitStartPageToggled runs
  // for programmatic changes as well.
  connect(CheckBox1, &QCheckBox::toggled, this, [this] { behaviour_.LimitStartPageToggled(); });
}

void TForm1::BuildTab2(QWidget* page) {
  ListView2 = MakeListView(page, "ListView2", fragmentModel_, window::ListId::Fragments);
  ListView2->setGeometry(4, 4, 994, 380);
  connect(ListView2->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { behaviour_.ColumnClick(window::ListId::Fragments, column); });

  auto* GroupBox1 = Named(new QGroupBox(QStringLiteral("开始页面号范围"), page), "GroupBox1");
  GroupBox1->setGeometry(4, 390, 454, 128);
  // The three radio buttons share GroupBox1 as parent, which makes them exclusive among
  // themselves. None is checked at first.
  rb3 = Named(new QRadioButton(QStringLiteral("全部显示"), GroupBox1), "rb3");
  rb3->setGeometry(10, 22, 130, 24);
  rb1 = Named(new QRadioButton(QStringLiteral("开始页面号范围"), GroupBox1), "rb1");
  rb1->setGeometry(10, 54, 130, 24);
  MakeLabel(GroupBox1, "Label4", QStringLiteral(">="), {146, 56, 22, 22});
  Edit1 = MakeEdit(GroupBox1, "Edit1", QStringLiteral("edtbeginid"), {170, 52, 110, 26});
  MakeLabel(GroupBox1, "Label8", QStringLiteral("<"), {290, 56, 14, 22});
  edtendid = MakeEdit(GroupBox1, "edtendid", QStringLiteral("edtendid"), {306, 52, 110, 26});
  rb2 = Named(new QRadioButton(QStringLiteral("含如ID的碎片"), GroupBox1), "rb2");
  rb2->setGeometry(10, 88, 130, 24);
  edtpgid = MakeEdit(GroupBox1, "edtpgid", QStringLiteral("edtpgid"), {170, 86, 110, 26});
  auto* edtfilter = MakeButton(GroupBox1, "edtfilter", QStringLiteral("过滤"), {306, 84, 110, 30});
  connect(edtfilter, &QPushButton::clicked, this, [this] { behaviour_.Filter(); });

  auto* btnsave = MakeButton(page, "btnsave", QStringLiteral("保存此次扫描信息(SAVE)"), {468, 398, 236, 38});
  auto* Button3 = MakeButton(page, "Button3", QStringLiteral("打开扫描信息文件(OPEN)"), {468, 450, 236, 38});
  connect(btnsave, &QPushButton::clicked, this, [this] { behaviour_.SaveScanInfo(); });
  connect(Button3, &QPushButton::clicked, this, [this] { behaviour_.OpenScanInfo(); });

  auto* GroupBox3 = Named(new QGroupBox(QStringLiteral("自动下勾选选项"), page), "GroupBox3");
  GroupBox3->setGeometry(714, 390, 284, 128);
  MakeLabel(GroupBox3, "Label10", QStringLiteral("往下范围"), {10, 30, 70, 22});
  // The auto-check ranges start at 5 and 128.
  edtlen = MakeEdit(GroupBox3, "edtlen", QStringLiteral("5"), {82, 28, 70, 26});
  MakeLabel(GroupBox3, "Label11", QStringLiteral("页码范围"), {10, 70, 70, 22});
  edtpagelen = MakeEdit(GroupBox3, "edtpagelen", QStringLiteral("128"), {82, 68, 70, 26});
  auto* Button8 = MakeButton(GroupBox3, "Button8", QStringLiteral("自动勾选"), {164, 44, 108, 34});
  connect(Button8, &QPushButton::clicked, this, [this] { behaviour_.AutoCheck(); });
}

void TForm1::BuildTab3(QWidget* page) {
  // This list has no column-click connection, unlike the fragment and assembly lists.
  ListView3 = MakeListView(page, "ListView3", databaseModel_, window::ListId::DatabaseFiles);
  ListView3->setGeometry(4, 4, 994, 350);
  Button1 = MakeButton(page, "Button1", QStringLiteral("分析该碎片(FILTER)"), {10, 362, 220, 36});
  chkauto = Named(new QCheckBox(QStringLiteral("自动模式"), page), "chkauto");
  chkauto->setGeometry(250, 368, 120, 24);
  chkauto->setChecked(true);
  // Deep recovery: off until the user asks for it; the next scan, analysis
  // and CREATE MDF then run with it.
  chkdeep = Named(new QCheckBox(QStringLiteral("深度恢复(DEEP)"), page), "chkdeep");
  chkdeep->setGeometry(380, 368, 180, 24);
  chkdeep->setChecked(false);
  Memo2 = MakeMemo(page, "Memo2", {4, 406, 994, 112});
  connect(Button1, &QPushButton::clicked, this, [this] { behaviour_.Search(); });
  // The new state is passed along, so behaviour_ need not read the box back.
  connect(chkdeep, &QCheckBox::toggled, this, [this](bool on) { behaviour_.DeepToggled(on); });
}

void TForm1::BuildTab4(QWidget* page) {
  ListView4 = MakeListView(page, "ListView4", assemblyModel_, window::ListId::Assembly);
  ListView4->setGeometry(4, 4, 994, 350);
  connect(ListView4->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { behaviour_.ColumnClick(window::ListId::Assembly, column); });
  Button6 = MakeButton(page, "Button6", QStringLiteral("查找遗漏碎片(SEARCH MORE)"), {10, 362, 250, 36});
  Button5 = MakeButton(page, "Button5", QStringLiteral("检查遗漏页(CHECK)"), {276, 362, 200, 36});
  Button2 = MakeButton(page, "Button2", QStringLiteral("组合MDF(CREATE MDF)"), {492, 362, 200, 36});
  Memo3 = MakeMemo(page, "Memo3", {4, 406, 994, 112});
  connect(Button6, &QPushButton::clicked, this, [this] { behaviour_.SearchMore(); });
  connect(Button5, &QPushButton::clicked, this, [this] { behaviour_.Check(); });
  connect(Button2, &QPushButton::clicked, this, [this] { behaviour_.CreateMdf(); });
}

// ---------------------------------------------------------------- this window only

void TForm1::Label7Click() {
  // Whichever of the two is showing is hidden, and the other is shown.
  const bool picture = img1->isVisible();
  img1->setVisible(!picture);
  lbl1->setVisible(picture);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // Only a left-button release on Label7 is consumed; every other event goes on to the base class.
  if (watched == Label7 && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    Label7Click();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TForm1::N6Click() {
  // The dialog lives on the stack. exec() runs a nested event loop until 确定 or the close button
  // ends it, and the labels and button are its children, so they go with it.
  QDialog about(this, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  about.setObjectName(QStringLiteral("AboutBox"));
  about.setWindowTitle(QStringLiteral("关于"));
  about.setModal(true);
  auto* layout = new QVBoxLayout(&about);
  auto* name = new QLabel(QStringLiteral("Sorrelon Recover for SQLSERVER"), &about);
  QFont f = name->font();
  f.setBold(true);
  f.setPixelSize(16);
  name->setFont(f);
  layout->addWidget(name);
  layout->addWidget(new QLabel(QStringLiteral("版本 ") + QStringLiteral(SORRELON_VERSION), &about));
  layout->addWidget(new QLabel(QStringLiteral("SQL Server 数据文件(MDF)碎片恢复\n"
                                              "数据源只以只读方式打开，从不写入。"),
                               &about));
  auto* ok = new QPushButton(QStringLiteral("确定"), &about);
  ok->setObjectName(QStringLiteral("AboutOk"));
  connect(ok, &QPushButton::clicked, &about, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignRight);
  about.setFixedSize(380, 180);
  about.exec();
}

// ---------------------------------------------------------------- closing

void TForm1::closeEvent(QCloseEvent* event) {
  if (!behaviour_.Close()) {
    // Nothing is torn down here; closing is left entirely to behaviour_.
    event->ignore();  // closes when the running command ends
    return;
  }
  // Hidden before the event is accepted, so the window disappears at once.
  hide();
  event->accept();
}

// ---------------------------------------------------------------- continuation dialog

std::optional<size_t> TForm1::AskContinuation(const std::vector<CandidateRow>& candidates,
                                               const CandidateRow& current, int& chosenRow) {
  // The dialog is created on first use and reused after that.
  if (!choose_) NewContinuationDialog();
  QMetaObject::Connection hook;
  // When the person's script answers continuations, the call is counted and the script runs once
  // the dialog signals that it is waiting for a choice.
  if (DialogScript* s = person_->Script(); s && s->onContinuation) {
    ++s->continuations;
    hook = connect(choose_, &Tfrmuserchoose::waitingForChoice, this, [this, s] { s->onContinuation(*choose_); });
  }
  auto choice = choose_->Ask(candidates, current, chosenRow);
  // The hook is removed after each question, so a later question without a script does not trigger
  // an old handler.
  if (hook) disconnect(hook);
  return choice;
}

void TForm1::NewContinuationDialog() {
  // deleteLater defers destruction to the event loop, so a dialog still inside its own call is not
  // destroyed under it.
  if (choose_) choose_->deleteLater();
  choose_ = new Tfrmuserchoose(behaviour_.session().fragments, *person_, this);
}

void TForm1::CancelContinuation() {
  // Without a dialog there is nothing to cancel.
  if (choose_) choose_->Cancel();
}

Person& TForm1::Dialogs() { return *person_; }

// ---------------------------------------------------------------- controls

QLineEdit* TForm1::Edit(window::Field field) const {
  using F = window::Field;
  switch (field) {
    case F::edtDataStr: return edtDataStr;
    // label5 is a QLabel, not an edit, so it maps to null. SetText and Text deal with it before
    // calling here, and Focus skips null.
    case F::label5: return nullptr;
    case F::edtbegin: return edtbegin;
    case F::edtend: return edtend;
    case F::edtsecs: return edtsecs;
    case F::edtmaxpageid: return edtmaxpageid;
    case F::Edit2: return Edit2;
    case F::Edit1: return Edit1;
    case F::edtendid: return edtendid;
    case F::edtpgid: return edtpgid;
    case F::edtlen: return edtlen;
    case F::edtpagelen: return edtpagelen;
  }
  // Reached only with a Field value outside the listed cases.
  return nullptr;
}

QAbstractButton* TForm1::Button(window::Toggle toggle) const {
  using T = window::Toggle;
  // Check boxes and radio buttons are both QAbstractButton, so SetChecked and Checked treat them
  // alike.
  switch (toggle) {
    case T::chkfreespace: return chkfreespace;
    case T::CheckBox1: return CheckBox1;
    case T::chkauto: return chkauto;
    case T::chkdeep: return chkdeep;
    case T::rb3: return rb3;
    case T::rb1: return rb1;
    case T::rb2: return rb2;
  }
  return nullptr;
}

QWidget* TForm1::Widget(window::Control control) const {
  using C = window::Control;
  // chkfreespace, CheckBox1, chkauto and chkdeep are reachable here as well as through Button, for
  // enabling and disabling.
  switch (control) {
    case C::btnscan: return btnscan;
    case C::chkfreespace: return chkfreespace;
    case C::edtbegin: return edtbegin;
    case C::edtend: return edtend;
    case C::edtsecs: return edtsecs;
    case C::CheckBox1: return CheckBox1;
    case C::edtmaxpageid: return edtmaxpageid;
    case C::Button1: return Button1;
    case C::chkauto: return chkauto;
    case C::chkdeep: return chkdeep;
    case C::Button6: return Button6;
    case C::Button5: return Button5;
    case C::Button2: return Button2;
  }
  return nullptr;
}

QTreeView* TForm1::ListView(window::ListId list) const {
  switch (list) {
    case window::ListId::Fragments: return ListView2;
    case window::ListId::DatabaseFiles: return ListView3;
    case window::ListId::Assembly: return ListView4;
  }
  return ListView2;
}

RowsModel* TForm1::Model(window::ListId list) const {
  switch (list) {
    case window::ListId::Fragments: return fragmentModel_;
    case window::ListId::DatabaseFiles: return databaseModel_;
    case window::ListId::Assembly: return assemblyModel_;
  }
  return fragmentModel_;
}

// Scan goes to Memo1 and Analysis to Memo2; any other log goes to Memo3.
QPlainTextEdit* TForm1::Memo(Log log) const { return log == Log::Scan ? Memo1 : log == Log::Analysis ? Memo2 : Memo3; }

void TForm1::SetText(window::Field field, std::string_view text) {
  if (field == window::Field::label5) {
    label5->setText(Q(text));
    return;
  }
  QLineEdit* e = Edit(field);
  e->setText(Q(text));
  if (field == window::Field::edtDataStr) e->setCursorPosition(0);  // the path from its start
}

std::string TForm1::Text(window::Field field) const {
  if (field == window::Field::label5) return S(label5->text());
  return S(Edit(field)->text());
}

void TForm1::SetChecked(window::Toggle toggle, bool checked) { Button(toggle)->setChecked(checked); }
bool TForm1::Checked(window::Toggle toggle) const { return Button(toggle)->isChecked(); }
void TForm1::Enable(window::Control control, bool enabled) { Widget(control)->setEnabled(enabled); }

void TForm1::Focus(window::Field field) {
  if (QLineEdit* e = Edit(field)) e->setFocus();
}

void TForm1::AppendLog(Log log, std::string_view text) { Memo(log)->appendPlainText(Q(text)); }
void TForm1::ClearLog(Log log) { Memo(log)->clear(); }
// For example, 150 shows as 100 and -5 as 0.
void TForm1::SetGauge(int percent) { g1->setValue(std::clamp(percent, 0, 100)); }
void TForm1::SetStatus(std::string_view text) { stat1Panel->setText(Q(text)); }
void TForm1::SetClipboard(std::string_view text) { QGuiApplication::clipboard()->setText(Q(text)); }

// The count the view knows of, which during a scan can be less than the catalogue's rows until
// GrowList is called.
int TForm1::ListRowCount(window::ListId list) const { return Model(list)->rowCount(); }

// The current row (keyboard focus) and the selected row can differ; each gives -1 when there is
// none.
int TForm1::ListCurrentRow(window::ListId list) const {
  const QModelIndex current = ListView(list)->currentIndex();
  return current.isValid() ? current.row() : -1;
}

int TForm1::ListSelectedRow(window::ListId list) const {
  const QModelIndexList selected = ListView(list)->selectionModel()->selectedRows();
  return selected.isEmpty() ? -1 : selected.first().row();
}

void TForm1::ReloadList(window::ListId list) { Model(list)->Reload(); }
void TForm1::GrowList(window::ListId list) { Model(list)->Grow(); }
void TForm1::RedrawList(window::ListId list) { Model(list)->RefreshAll(); }

void TForm1::SetListCurrentRow(window::ListId list, int row) {
  // ClearAndSelect with Rows selects the whole row and makes it current. That fires
  // currentRowChanged, so behaviour_.CurrentRowChanged hears of the change.
  ListView(list)->selectionModel()->setCurrentIndex(Model(list)->index(row, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TForm1::ShowTab(int tab) {
  // setCurrentIndex emits currentChanged synchronously, so the flag is set only for the length of
  // the call. Choosing the tab already shown emits nothing.
  quietTabs_ = true;
  PageControl1->setCurrentIndex(tab);
  quietTabs_ = false;
}

int TForm1::CurrentTab() const { return PageControl1->currentIndex(); }

void TForm1::StartTimer(int milliseconds) {
  growTimer_.setInterval(milliseconds);
  // start() is called only when the timer is idle.
  if (!growTimer_.isActive()) growTimer_.start();
}

void TForm1::StopTimer() { growTimer_.stop(); }

void TForm1::PostToUi(std::function<void()> task) {
  // Dropped with the window if it is gone before the task runs.
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

// Handles pending events at once, so the window can redraw and respond in the middle of a long
// step.
void TForm1::ProcessEvents() { QCoreApplication::processEvents(); }

// A zero-delay timer calls close() from the event loop, and closeEvent then asks
// behaviour_.Close() as usual.
void TForm1::CloseLater() { QTimer::singleShot(0, this, &QWidget::close); }

}  // namespace sorrelon::app
