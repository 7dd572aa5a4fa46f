// The C entry points of libzepproc-qt.so (see progress/qt_module.h).
#include <dlfcn.h>

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qt_view.h"
#include "zepproc/view_module.hpp"

namespace zep::progress::qt {

namespace {

// True only when the variable exists and is not empty, so DISPLAY= counts as unset.
bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// Whether the X server that DISPLAY names answers. Qt aborts the process
// when its X platform cannot connect, so a stale DISPLAY (a closed ssh
// forwarding, say) must be found out before Qt starts. Asked of libxcb, which
// Qt's X platform loads anyway.
bool XServerAnswers() {
  // RTLD_LOCAL keeps libxcb's symbols out of the global namespace; without libxcb the X server is
  // taken as not answering.
  void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (xcb == nullptr) return false;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
  auto has_error = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
  bool ok = false;
  if (connect != nullptr && has_error != nullptr && disconnect != nullptr) {
    // A null name makes xcb_connect use DISPLAY; a refused connection shows as a nonzero
    // has_error, and the connection is closed either way.
    void* c = connect(nullptr, nullptr);
    ok = c != nullptr && has_error(c) == 0;
    if (c != nullptr) disconnect(c);
  }
  // libxcb stays loaded: Qt uses it next.
  return ok;
}

// Whether starting Qt now would find a platform to show windows on.
bool PlatformReachable() {
  if (EnvSet("QT_QPA_PLATFORM")) return true;  // the host chose, offscreen included
  if (EnvSet("DISPLAY")) return XServerAnswers();
  // A Wayland session without X: Qt needs its Wayland platform for that.
  if (!EnvSet("WAYLAND_DISPLAY")) return false;
  // RTLD_NOLOAD first looks for a copy already loaded, and only then is the library loaded; either
  // way it stays loaded for Qt.
  void* wayland = dlopen("libQt6WaylandClient.so.6", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (wayland == nullptr) wayland = dlopen("libQt6WaylandClient.so.6", RTLD_LAZY | RTLD_LOCAL);
  return wayland != nullptr;
}

}  // namespace

QApplication* EnsureApplication() {
  // A QCoreApplication made elsewhere that is not a QApplication gives null, since no widgets can
  // be shown under it.
  if (QCoreApplication* core = QCoreApplication::instance()) {
    return qobject_cast<QApplication*>(core);
  }
  if (!DisplayAvailable() || !PlatformReachable()) return nullptr;
  // QApplication keeps references to argc and argv, so they are static to outlive it.
  static int argc = 1;
  static char arg0[] = "zepproc";
  static char* argv[] = {arg0, nullptr};
  // Made once and kept until the process ends: Qt cannot start again.
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

namespace {

// Views not made by this module fail the cast and give null, which each entry point below turns
// into its failure answer.
TaskForm* FormOf(TaskView* view) {
  auto* qt_view = dynamic_cast<QtTaskView*>(view);
  return qt_view != nullptr ? qt_view->form() : nullptr;
}

void CopyRect(const QRect& r, int32_t out[4]) {
  out[0] = r.x();
  out[1] = r.y();
  out[2] = r.width();
  out[3] = r.height();
}

}  // namespace

}  // namespace zep::progress::qt

using zep::progress::QtSnapshot;
using zep::progress::TaskView;
using zep::progress::qt::EnsureApplication;
using zep::progress::qt::FormOf;

extern "C" {

// Exceptions must not cross the C boundary, so any failure becomes null, as does a platform that
// cannot be reached.
__attribute__((visibility("default"))) TaskView* zep_qt_create_view() {
  try {
    if (EnsureApplication() == nullptr) return nullptr;
    return new zep::progress::qt::QtTaskView();
  } catch (...) {
    return nullptr;
  }
}

__attribute__((visibility("default"))) zep::shell::UserInterface* zep_qt_user_interface() {
  if (EnsureApplication() == nullptr) return nullptr;
  // Made once, on the first call that finds Qt running; later calls return the same object.
  static auto* ui = new zep::progress::qt::QtUserInterface();
  return ui;
}

// Returns -1 when the view has no form, the grab is empty, the PNG cannot be written or the pixel
// buffer cannot be allocated, else 0; out is zeroed first, and its malloc'd pixels belong to the
// caller until zep_qt_free_snapshot.
__attribute__((visibility("default"))) int zep_qt_snapshot(TaskView* view, const char* png_path,
                                                           QtSnapshot* out) {
  zep::progress::qt::TaskForm* form = FormOf(view);
  if (form == nullptr) return -1;
  // Pending events are handled first so the grab shows the form's latest state.
  QCoreApplication::processEvents();
  QImage image = form->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  if (image.isNull()) return -1;
  if (png_path != nullptr && !image.save(QString::fromUtf8(png_path), "PNG")) return -1;
  if (out != nullptr) {
    std::memset(out, 0, sizeof *out);
    out->width = image.width();
    out->height = image.height();
    // Width times height in size_t, so a large image cannot overflow int before the byte count is
    // taken.
    const size_t count = static_cast<size_t>(image.width()) * static_cast<size_t>(image.height());
    out->pixels = static_cast<uint32_t*>(std::malloc(count * sizeof(uint32_t)));
    if (out->pixels == nullptr) return -1;
    // Copied scan line by scan line, giving width 32-bit ARGB values per row with no padding
    // between rows.
    for (int y = 0; y < image.height(); ++y) {
      std::memcpy(out->pixels + static_cast<size_t>(y) * static_cast<size_t>(image.width()),
                  image.constScanLine(y), static_cast<size_t>(image.width()) * sizeof(uint32_t));
    }
    // grab() paints at the device pixel ratio; the parts' places follow it.
    const qreal ratio = image.devicePixelRatio();
    // A widget at (10, 20) of 100 by 30 in the form, at ratio 2, gives the rect {20, 40, 200, 60}.
    auto place = [&](QWidget* w, int32_t rect[4]) {
      QRect r(w->mapTo(form, QPoint(0, 0)), w->size());
      zep::progress::qt::CopyRect(
          QRect(static_cast<int>(r.x() * ratio), static_cast<int>(r.y() * ratio),
                static_cast<int>(r.width() * ratio), static_cast<int>(r.height() * ratio)),
          rect);
    };
    place(form->heading(), out->heading);
    place(form->list(), out->list);
    place(form->status_bar(), out->status);
  }
  return 0;
}

// Null is accepted; pixels is reset so a second call frees nothing.
__attribute__((visibility("default"))) void zep_qt_free_snapshot(QtSnapshot* snapshot) {
  if (snapshot == nullptr) return;
  std::free(snapshot->pixels);
  snapshot->pixels = nullptr;
}

__attribute__((visibility("default"))) void zep_qt_press_key(TaskView* view, int qt_key) {
  zep::progress::qt::TaskForm* form = FormOf(view);
  if (form == nullptr) return;
  QCoreApplication::processEvents();
  // Sent to the widget with focus, else the list; press and release are delivered synchronously
  // and without modifiers.
  QWidget* target = form->focusWidget() != nullptr ? form->focusWidget() : form->list();
  QKeyEvent press(QEvent::KeyPress, qt_key, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, qt_key, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &release);
}

__attribute__((visibility("default"))) int zep_qt_click_close(TaskView* view) {
  zep::progress::qt::TaskForm* form = FormOf(view);
  if (form == nullptr) return 0;
  QCoreApplication::processEvents();
  // 1 when the form accepted its close event, else 0, which is also the answer for a foreign view.
  return form->close() ? 1 : 0;
}

__attribute__((visibility("default"))) void zep_qt_close_later(TaskView* view, int ms) {
  auto* qt_view = dynamic_cast<zep::progress::qt::QtTaskView*>(view);
  if (qt_view == nullptr) return;
  qt_view->set_wait_unseen(true);
  zep::progress::qt::TaskForm* form = qt_view->form();
  // The form is the timer's context, so the close is dropped if the form is gone before ms elapse.
  QTimer::singleShot(ms, form, [form] { form->close(); });
}

// Writes at most size - 1 bytes plus a terminator and returns the full UTF-8 length, or -1 for a
// foreign view or unknown key; for "Done" and size 3, out holds "Do" and 4 comes back, so a result
// of size or more means the text was cut.
__attribute__((visibility("default"))) int zep_qt_panel_text(TaskView* view, const char* key,
                                                             char* out, int size) {
  zep::progress::qt::TaskForm* form = FormOf(view);
  if (form == nullptr || key == nullptr) return -1;
  QCoreApplication::processEvents();
  QString text;
  // The key "progress" reads the progress widget's text; any other key must name a label panel.
  if (std::string(key) == "progress") {
    text = form->progress()->text();
  } else if (QLabel* label = form->panel(key)) {
    text = label->text();
  } else {
    return -1;
  }
  const QByteArray utf8 = text.toUtf8();
  if (out != nullptr && size > 0) {
    const int n = std::min(static_cast<int>(utf8.size()), size - 1);
    std::memcpy(out, utf8.constData(), static_cast<size_t>(n));
    out[n] = '\0';
  }
  return static_cast<int>(utf8.size());
}

}  // extern "C"
