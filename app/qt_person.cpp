/*
 * Shows the person's real Qt dialogs: message boxes, yes/no questions and open, save and folder
 * choosers. Each of these first checks for a test script and answers from it when one is set. Real
 * boxes and file dialogs get their parent from DialogOwner, so a box opened from the always-on-top
 * continuation dialog appears above it. Log, gauge, status, clipboard, breathe and view-change
 * calls go to the window behaviour's person. The continuation question goes to the window itself.
 */
#include "app/qt_person.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include "app/main_window.h"

namespace sorrelon::app {
namespace {

// Conversion uses the view's explicit size, so the text need not be null-terminated.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
std::string S(const QString& s) { return s.toStdString(); }

// Icon::None, and any value not listed, gives a box with no icon.
QMessageBox::Icon BoxIcon(Icon icon) {
  switch (icon) {
    case Icon::Information: return QMessageBox::Information;
    case Icon::Warning: return QMessageBox::Warning;
    case Icon::Error: return QMessageBox::Critical;
    case Icon::None: break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

// The window becomes the QObject parent, so Qt deletes this object together with the window.
QtPerson::QtPerson(TForm1& window) : QObject(&window), window_(window) {}
QtPerson::~QtPerson() = default;

QString QtPerson::QtFilter(std::string_view filter) {
  QStringList parts = Q(filter).split(QLatin1Char('|'));
  QStringList out;
  // Reads the filter as name/pattern pairs; a trailing name with no pattern after it is dropped.
  // Example: "Images|*.img;*.dd|All|*" becomes "Images (*.img *.dd);;All (*)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString name = parts[i];
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    // Qt takes the last bracketed group as the patterns. The name keeps its
    // own text ("所有文件(*.*)", which the dialog shows with the details
    // hidden) and the patterns follow it: "*.*" would match only names with a
    // dot here, the filter's "*" matches every file.
    out << name + QStringLiteral(" (") + patterns + QLatin1Char(')');
  }
  return out.join(QStringLiteral(";;"));
}

QWidget* QtPerson::DialogOwner() const {
  // An open modal dialog wins, so a box opened from it is not hidden behind it.
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != &window_ && w->isVisible() && (w->windowFlags() & Qt::WindowStaysOnTopHint)) return w;
  return &window_;
}

void QtPerson::Message(std::string_view text, std::string_view caption, Icon icon) {
  if (script_) return script_->Message(text, caption, icon);
  QMessageBox box(BoxIcon(icon), Q(caption), Q(text), QMessageBox::Ok, DialogOwner());
  box.setTextFormat(Qt::PlainText);  // text read from a disk is never markup
  box.exec();
}

bool QtPerson::Ask(std::string_view text, std::string_view caption) {
  if (script_) return script_->Ask(text, caption);
  // Plain text, for the same reason as in Message.
  QMessageBox box(QMessageBox::Question, Q(caption), Q(text), QMessageBox::Yes | QMessageBox::No, DialogOwner());
  box.setTextFormat(Qt::PlainText);
  // Any way of closing other than Yes, Escape included, counts as no.
  return box.exec() == QMessageBox::Yes;
}

std::optional<std::string> QtPerson::ChooseOpenFile(std::string_view title, std::string_view filter) {
  if (script_) return Scripted(title, filter);
  QString name = QFileDialog::getOpenFileName(DialogOwner(), Q(title), QString(), QtFilter(filter), nullptr,
                                              QFileDialog::HideNameFilterDetails);
  // An empty name means the dialog was cancelled.
  if (name.isEmpty()) return std::nullopt;
  return S(name);
}

std::optional<std::string> QtPerson::ChooseSaveFile(std::string_view title, std::string_view defaultName) {
  if (script_) return Scripted(title, defaultName);
  // An empty default keeps the name the dialog last had.
  static QString lastName;
  QString name = QFileDialog::getSaveFileName(DialogOwner(), Q(title), defaultName.empty() ? lastName : Q(defaultName));
  if (name.isEmpty()) return std::nullopt;
  lastName = name;
  return S(name);
}

std::optional<std::string> QtPerson::ChooseFolder(std::string_view title) {
  if (script_) return Scripted(title, {});
  // An empty result means the user cancelled the folder choice.
  QString dir = QFileDialog::getExistingDirectory(DialogOwner(), Q(title), QString());
  if (dir.isEmpty()) return std::nullopt;
  return S(dir);
}

// Logs, gauge, status and clipboard go through the window's hand-over, in
// order with what the worker queued.
void QtPerson::AddLog(Log log, std::string_view line) { window_.behaviour().person().AddLog(log, line); }
void QtPerson::ClearLog(Log log) { window_.behaviour().person().ClearLog(log); }
void QtPerson::SetGauge(int percent) { window_.behaviour().person().SetGauge(percent); }
void QtPerson::SetStatus(std::string_view text) { window_.behaviour().person().SetStatus(text); }
void QtPerson::SetClipboard(std::string_view text) { window_.behaviour().person().SetClipboard(text); }
void QtPerson::Breathe() { window_.behaviour().person().Breathe(); }
void QtPerson::Changed(View view) { window_.behaviour().person().Changed(view); }

std::optional<size_t> QtPerson::AskContinuation(const std::vector<CandidateRow>& candidates,
                                                const CandidateRow& current, int& chosenRow) {
  // The dialog is built and run by the window.
  return window_.AskContinuation(candidates, current, chosenRow);
}

std::optional<std::string> QtPerson::Scripted(std::string_view title, std::string_view shown) {
  // The shown default or filter is recorded before the answer is taken, so the entries in
  // dialogDefaults line up one-to-one with the scripted choosers in call order.
  script_->dialogDefaults.emplace_back(shown);
  return script_->ChooseFile(title);
}

}  // namespace sorrelon::app
