/*
 * The Qt side of the progress window and the desktop user-interface service. TaskListModel holds
 * the list lines and marks one current row in bold, and TaskForm builds the widgets around it.
 * TaskForm also sends Escape and close requests to the TaskViewEvents it was given. QtTaskView
 * implements TaskView: it applies titles and panels at once, but queues lines, the current mark
 * and progress, then applies them together in one Flush posted to the event loop. QtUserInterface
 * shows message boxes, or writes them to stderr where nobody can see them, keeps one application
 * override cursor, and limits how often pending events are processed.
 */
#include "qt_view.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

namespace zep::progress::qt {

namespace {

// Sizes of the classic form, in pixels at 96 dpi (15 twips to the pixel):
// client area 5070 x 4470 twips, status panels 2600, 1200 and 1200 twips.
constexpr int kClientWidth = 338;
constexpr int kClientHeight = 298;
constexpr int kTextPanelWidth = 173;
constexpr int kTimePanelWidth = 80;
// Yield lets the window handle its events at most this often: enough to
// repaint smoothly and notice a key at once, cheap beside the tasks.
constexpr qint64 kYieldIntervalMs = 33;

// Converts a 96-dpi size to the widget's logical dpi by multiplying before dividing; at 144 dpi,
// 338 becomes 338 * 144 / 96 = 507.
int Scaled(const QWidget& w, int px96) { return px96 * w.logicalDpiX() / 96; }

QString FromUtf8(const std::string& s) {
  // Passing the size converts the whole string, embedded NUL bytes included, rather than stopping
  // at the first one.
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The window's icon, drawn rather than shipped: a blue card with three list
// lines, the first ticked.
QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  // The transparent fill keeps the corners outside the rounded card clear.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Every length is a fraction of the size, so the 16 and 32 pixel icons share one shape; at 32
  // the border pen is 2 pixels wide.
  const qreal s = size;
  p.setPen(QPen(QColor(20, 60, 140), s / 16));
  p.setBrush(QColor(50, 110, 210));
  p.drawRoundedRect(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88), s * 0.15, s * 0.15);
  p.setPen(QPen(Qt::white, s / 10, Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i < 3; ++i) {
    // The three list lines sit at 0.3, 0.5 and 0.7 of the height; the tick below is drawn left of
    // the first one.
    const qreal y = s * (0.3 + 0.2 * i);
    p.drawLine(QPointF(s * 0.42, y), QPointF(s * 0.78, y));
  }
  p.setPen(QPen(QColor(120, 230, 120), s / 10, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(s * 0.18, s * 0.3), QPointF(s * 0.25, s * 0.37));
  p.drawLine(QPointF(s * 0.25, s * 0.37), QPointF(s * 0.36, s * 0.22));
  return pixmap;
}

QIcon WindowIcon() {
  QIcon icon;
  icon.addPixmap(DrawIcon(32));
  icon.addPixmap(DrawIcon(16));
  return icon;
}

// The classic modifier mask of a key event: 1 Shift, 2 Ctrl, 4 Alt.
int ShiftMask(Qt::KeyboardModifiers m) {
  // Each modifier sets its own bit, so Ctrl+Shift gives 1 | 2 = 3.
  return (m & Qt::ShiftModifier ? 1 : 0) | (m & Qt::ControlModifier ? 2 : 0) |
         (m & Qt::AltModifier ? 4 : 0);
}

}  // namespace

// ---- the list ----------------------------------------------------------------------

int TaskListModel::rowCount(const QModelIndex& parent) const {
  // A flat table: only the invisible root has rows, so the view never looks for children.
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

int TaskListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant TaskListModel::data(const QModelIndex& index, int role) const {
  // Guards against a view asking for a row the vector does not hold.
  if (!index.isValid() || index.row() >= static_cast<int>(lines_.size())) return {};
  const Line& line = lines_[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return FromUtf8(index.column() == 0 ? line.name : line.description);
    case Qt::FontRole:
      // current_ is -1 when no line is marked, which matches no row.
      if (index.row() == current_) {
        QFont bold;
        bold.setBold(true);
        return bold;
      }
      return {};
    default:
      return {};
  }
}

QVariant TaskListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return section == 0 ? QStringLiteral("Task") : QStringLiteral("Description");
}

void TaskListModel::Append(std::vector<Line> lines) {
  // Returning on an empty batch keeps beginInsertRows from being given a last row before its
  // first.
  if (lines.empty()) return;
  const int first = static_cast<int>(lines_.size());
  // With 5 lines held and 3 appended, rows 5 to 7 are announced.
  beginInsertRows({}, first, first + static_cast<int>(lines.size()) - 1);
  lines_.insert(lines_.end(), std::make_move_iterator(lines.begin()),
                std::make_move_iterator(lines.end()));
  endInsertRows();
}

void TaskListModel::SetCurrent(int row) {
  // The new row is stored before the comparison; marking the same row again emits nothing.
  const int old = std::exchange(current_, row);
  if (old == row) return;
  // Only the font changes, so just the old and new rows are repainted, both columns each.
  if (old >= 0) emit dataChanged(index(old, 0), index(old, 1), {Qt::FontRole});
  if (row >= 0) emit dataChanged(index(row, 0), index(row, 1), {Qt::FontRole});
}

// ---- the window ------------------------------------------------------------------

TaskForm::TaskForm() {
  QFont font(QStringLiteral("Tahoma"));
  font.setPointSizeF(8.25);
  setFont(font);
  setWindowIcon(WindowIcon());

  heading_ = new QLabel(this);
  QFont bold = heading_->font();
  bold.setBold(true);
  heading_->setFont(bold);
  // Plain text, so task names that look like markup show as typed.
  heading_->setTextFormat(Qt::PlainText);

  model_ = new TaskListModel();
  // Parented to the form, so the model is destroyed with it.
  model_->setParent(this);
  list_ = new QTreeView(this);
  list_->setModel(model_);
  list_->setRootIsDecorated(false);
  list_->setItemsExpandable(false);
  list_->setUniformRowHeights(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->header()->setStretchLastSection(true);
  // The list takes key presses while it has the focus, so it is filtered as well as the form.
  list_->installEventFilter(this);

  status_bar_ = new QStatusBar(this);
  status_bar_->setSizeGripEnabled(false);
  // The time panels are widened to their text when the font is wider than
  // the classic one; the window widens with them.
  const int time_width =
      std::max(Scaled(*this, kTimePanelWidth),
               fontMetrics().horizontalAdvance(QStringLiteral("00/00/0000 00:00:00")) + 10);
  auto panel = [this](int width, int stretch) {
    auto* label = new QLabel(status_bar_);
    label->setTextFormat(Qt::PlainText);
    label->setMinimumWidth(width);
    // Time panels are fixed at their width; only the text panel, with stretch 1, grows.
    if (stretch == 0) label->setMaximumWidth(width);
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    status_bar_->addWidget(label, stretch);
    return label;
  };
  // Where the list being run is, and for how long the run has gone.
  progress_ = new QProgressBar(this);
  // A 0 to 1 range at value 0 shows an empty bar until the first SetProgress.
  progress_->setRange(0, 1);
  progress_->setValue(0);
  progress_->setFormat(QStringLiteral("0 of 0"));
  progress_->setTextVisible(true);
  elapsed_ = new QLabel(this);
  elapsed_->setTextFormat(Qt::PlainText);
  elapsed_->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("000:00:00")) + 6);
  elapsed_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* progress_row = new QHBoxLayout();
  progress_row->setSpacing(Scaled(*this, 6));
  progress_row->addWidget(progress_, 1);
  progress_row->addWidget(elapsed_);

  text_panel_ = panel(Scaled(*this, kTextPanelWidth), 1);
  start_panel_ = panel(time_width, 0);
  end_panel_ = panel(time_width, 0);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Scaled(*this, 6), Scaled(*this, 6), Scaled(*this, 6), 0);
  layout->setSpacing(Scaled(*this, 4));
  layout->addWidget(heading_);
  layout->addWidget(list_, 1);
  layout->addLayout(progress_row);
  layout->addWidget(status_bar_);

  installEventFilter(this);
  // At 96 dpi with time panels of 80, this is 173 + 160 + 24 = 357, which is wider than the 338
  // classic client width, so it sets the width.
  const int panels_width = Scaled(*this, kTextPanelWidth) + 2 * time_width + Scaled(*this, 24);
  resize(std::max(Scaled(*this, kClientWidth), panels_width), Scaled(*this, kClientHeight));
}

QLabel* TaskForm::panel(const std::string& key) const {
  if (key == kPanelText) return text_panel_;
  if (key == kPanelStart) return start_panel_;
  if (key == kPanelEnd) return end_panel_;
  if (key == kPanelElapsed) return elapsed_;
  // SetPanel ignores keys that map to no label.
  return nullptr;
}

void TaskForm::CloseForOwner() {
  if (closed_) return;
  // closed_ is set before close(), so closeEvent accepts without asking the logic and without
  // calling Closed or on_closed_.
  closed_ = true;
  closing_for_owner_ = true;
  close();
}

void TaskForm::closeEvent(QCloseEvent* event) {
  // An owner's close, a repeated close or a form without logic is accepted without asking anyone.
  if (closing_for_owner_ || closed_ || events_ == nullptr) {
    closed_ = true;
    event->accept();
    return;
  }
  if (!events_->QueryClose(CloseReason::kUser)) {
    // A refused close leaves the window up; TaskWindow refuses while tasks run, after cancelling
    // them.
    event->ignore();
    return;
  }
  closed_ = true;
  event->accept();
  // The logic learns of the close first, then on_closed_ runs, which ends the loop in
  // WaitUntilClosed.
  events_->Closed();
  if (on_closed_) on_closed_();
}

bool TaskForm::eventFilter(QObject* watched, QEvent* event) {
  // Keys reach the form before the control that has the focus, so that
  // Escape cancels whichever part of the window is active.
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
      if (events_ != nullptr) events_->KeyDown(27, ShiftMask(key->modifiers()));
      // Returning true consumes the key, so the focused control never sees Escape.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- the view ----------------------------------------------------------------------

QtTaskView::QtTaskView() : form_(new TaskForm()) {}

QtTaskView::~QtTaskView() {
  // With the events pointer cleared, any close the form handles from here on takes the branch that
  // accepts without calling the logic.
  form_->set_events(nullptr);
  delete form_;
}

void QtTaskView::SetEvents(TaskViewEvents* events) { form_->set_events(events); }

void QtTaskView::SetTitle(const std::string& title) { form_->setWindowTitle(FromUtf8(title)); }

void QtTaskView::SetHeading(const std::string& text) {
  form_->heading()->setText(FromUtf8(text));
  // Repainting now shows the heading even when the run does not yield soon.
  if (form_->isVisible()) form_->heading()->repaint();
}

void QtTaskView::SetPanel(const std::string& key, const std::string& text) {
  if (QLabel* label = form_->panel(key)) label->setText(FromUtf8(text));
}

void QtTaskView::AddItem(const std::string& name, const std::string& description) {
  pending_lines_.push_back({name, description});
  // The line waits in pending_lines_ until the posted Flush moves it into the model.
  PostFlush();
}

void QtTaskView::SetCurrentItem(int32_t position) {
  // Only the last mark before a flush counts; 0 means no new mark.
  pending_current_ = position;
  PostFlush();
}

void QtTaskView::PostFlush() {
  // At most one flush is queued, however many calls come before the event loop runs.
  if (flush_posted_) return;
  flush_posted_ = true;
  // A zero-time single shot runs at the next event processing; with form_ as its context it is
  // dropped if the form is destroyed first.
  QTimer::singleShot(0, form_, [this] { Flush(); });
}

void QtTaskView::Flush() {
  // Cleared first, so calls made during Flush post a fresh flush.
  flush_posted_ = false;
  if (pending_progress_) {
    const auto [position, total] = *std::exchange(pending_progress_, std::nullopt);
    QProgressBar* bar = form_->progress();
    // A list of no tasks is as done as it will be: a full bar.
    bar->setRange(0, std::max(total, 1));
    // A total of 0 gives range 0 to 1 at value 1, a full bar reading "0 of 0"; position 12 of 10
    // shows a full bar but still reads "12 of 10".
    bar->setValue(total > 0 ? std::clamp(position, 0, total) : 1);
    bar->setFormat(QString::number(position) + QStringLiteral(" of ") + QString::number(total));
  }
  TaskListModel* model = form_->model();
  // Lines are appended before the mark is applied, so a mark for a line queued in the same batch
  // finds its row.
  if (!pending_lines_.empty()) model->Append(std::exchange(pending_lines_, {}));
  const int32_t position = std::exchange(pending_current_, 0);
  // Positions count from 1, so position 1 selects row 0; a mark beyond the rows held is dropped.
  if (position < 1 || position > model->rowCount({})) return;
  model->SetCurrent(position - 1);
  const QModelIndex index = model->index(position - 1, 0);
  form_->list()->setCurrentIndex(index);
  form_->list()->scrollTo(index);
}

void QtTaskView::SetBusyCursor(bool busy) {
  if (busy) {
    form_->setCursor(Qt::WaitCursor);
  } else {
    form_->unsetCursor();
  }
}

void QtTaskView::SetProgress(int32_t position, int32_t total) {
  pending_progress_ = {position, total};
  PostFlush();
}

void QtTaskView::WaitUntilClosed() {
  // There is nothing to wait for on a window that is closed or was never shown.
  if (form_->closed() || !form_->isVisible()) return;
  if (NobodyCanSee() && !wait_unseen_) return;
  QEventLoop loop;
  // The lambda refers to the local loop, so it is cleared once the loop returns.
  form_->set_on_closed([&loop] { loop.quit(); });
  loop.exec();
  form_->set_on_closed(nullptr);
}

void QtTaskView::Show() {
  if (form_->closed()) return;
  form_->show();
  form_->raise();
  form_->activateWindow();
  // Let the window appear now: the run may not yield for a while.
  QCoreApplication::processEvents();
}

void QtTaskView::Close() { form_->CloseForOwner(); }

// ---- the user-interface service ------------------------------------------------------

bool NobodyCanSee() {
  const QString platform = QGuiApplication::platformName();
  // These two Qt platform names draw nothing on a screen.
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

namespace {

QMessageBox::StandardButton ButtonOf(int answer) {
  using B = QMessageBox::StandardButton;
  switch (answer) {
    case shell::box::kOk:
      return B::Ok;
    case shell::box::kCancel:
      return B::Cancel;
    case shell::box::kAbort:
      return B::Abort;
    case shell::box::kRetry:
      return B::Retry;
    case shell::box::kIgnore:
      return B::Ignore;
    case shell::box::kYes:
      return B::Yes;
    case shell::box::kNo:
      return B::No;
    default:
      // An unknown default button gives NoButton, so the box marks no default.
      return B::NoButton;
  }
}

int AnswerOf(int button) {
  using B = QMessageBox::StandardButton;
  switch (button) {
    case B::Ok:
      return shell::box::kOk;
    case B::Cancel:
      return shell::box::kCancel;
    case B::Abort:
      return shell::box::kAbort;
    case B::Retry:
      return shell::box::kRetry;
    case B::Ignore:
      return shell::box::kIgnore;
    case B::Yes:
      return shell::box::kYes;
    case B::No:
      return shell::box::kNo;
    default:
      // Any button not listed is reported as Cancel.
      return shell::box::kCancel;
  }
}

}  // namespace

int QtUserInterface::MessageBox(const std::string& text, int style, const std::string& title) {
  if (NobodyCanSee()) {
    std::string line = shell::MessageLine(text, title) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    // No one could answer, so the style's default button is the answer.
    return shell::DefaultButton(style);
  }
  using B = QMessageBox::StandardButton;
  static const QMessageBox::StandardButtons kButtonSets[] = {
      B::Ok,
      B::Ok | B::Cancel,
      B::Abort | B::Retry | B::Ignore,
      B::Yes | B::No | B::Cancel,
      B::Yes | B::No,
      B::Retry | B::Cancel,
  };
  // The low four bits pick the button set: 0 is OK, 3 is Yes/No/Cancel, and 6 to 15 fall back to
  // OK.
  const unsigned set = static_cast<unsigned>(style) & 0xFu;
  QMessageBox::StandardButtons buttons = set < std::size(kButtonSets) ? kButtonSets[set] : B::Ok;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (style & 0x70) {
    case shell::box::kCritical:
      icon = QMessageBox::Critical;
      break;
    case shell::box::kQuestion:
      icon = QMessageBox::Question;
      break;
    case shell::box::kExclamation:
      icon = QMessageBox::Warning;
      break;
    case shell::box::kInformation:
      icon = QMessageBox::Information;
      break;
    default:
      break;
  }
  QMessageBox box(icon, FromUtf8(title), FromUtf8(text), buttons);
  box.setDefaultButton(ButtonOf(shell::DefaultButton(style)));
  // The pointer over a message box is the normal one, whatever the run set.
  const bool was_busy = busy_;
  // The override cursor is lifted for the box and pushed again after it, leaving busy_ as it was.
  if (was_busy) SetPointer(shell::Pointer::kDefault);
  const int answer = AnswerOf(box.exec());
  if (was_busy) SetPointer(shell::Pointer::kBusy);
  return answer;
}

void QtUserInterface::SetPointer(shell::Pointer p) {
  const bool busy = p == shell::Pointer::kBusy;
  // busy_ keeps each setOverrideCursor matched by one restoreOverrideCursor; repeating the same
  // pointer does nothing.
  if (busy == busy_) return;
  if (busy) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QGuiApplication::restoreOverrideCursor();
  }
  busy_ = busy;
}

shell::Pointer QtUserInterface::GetPointer() const {
  return busy_ ? shell::Pointer::kBusy : shell::Pointer::kDefault;
}

void QtUserInterface::Yield() {
  // The clock is shared by every instance and starts on the first call; last_yield_ms_ of -1 makes
  // that first call always process events.
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  const qint64 now = clock.elapsed();
  // With the last yield at 100 ms, a call at 120 returns at once, and a call at 140 processes
  // events.
  if (last_yield_ms_ >= 0 && now - last_yield_ms_ < kYieldIntervalMs) return;
  last_yield_ms_ = now;
  QCoreApplication::processEvents();
}

}  // namespace zep::progress::qt
