/*
 * Builds a test window whose six window-context shortcuts bump per-name counters and whose
 * keyPressEvent logs keys that fall through, read back by Fired, KeysReached and Reached. Call
 * ShowWithFocus before sending keys. RegisterTestIcons writes one square SVG and registers three
 * names against it.
 */
#include "widgets/widgets_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "widgets/icons.h"

namespace tarnwick::widgets::testing {

TestWindow::TestWindow() : column_(new QVBoxLayout(this)) {
  for (const char* name : {"Ctrl+S", "Ctrl+F", "Ctrl+Q", "Ctrl+1", "Ctrl+Alt+S", "Ctrl+R"}) {
    auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(name)), this);
    // With window context, a shortcut fires whichever child has focus, provided the window is
    // active.
    shortcut->setContext(Qt::WindowShortcut);
    const QString key = QString::fromLatin1(name);
    connect(shortcut, &QShortcut::activated, this, [this, key] { ++fired_[key]; });
  }
  resize(400, 300);
}

void TestWindow::ShowWithFocus(QWidget* focus) {
  show();
  activateWindow();
  if (!QTest::qWaitForWindowActive(this)) ADD_FAILURE() << "window did not become active";
  if (focus != nullptr) {
    focus->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
  }
}

int TestWindow::Fired(const QString& name) const {
  auto it = fired_.find(name);
  return it == fired_.end() ? 0 : it->second;
}

bool TestWindow::Reached(int key) const {
  return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
}

void TestWindow::keyPressEvent(QKeyEvent* event) {
  // Keys are kept in arrival order, repeats included.
  keys_.push_back(event->key());
  event->accept();
}

void RegisterTestIcons() {
  static bool done = false;
  if (done) return;
  done = true;
  // Static so the directory, and the SVG in it, outlive the call; a local QTemporaryDir would
  // delete the file on return while the icons still point at it.
  static QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("square.svg"));
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    file.write(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" width=\"24\" "
        "height=\"24\"><rect x=\"0\" y=\"0\" width=\"24\" height=\"24\" fill=\"#000\"/></svg>");
    file.close();
  }
  for (const char* name : {"back", "calendar", "test"}) {
    RegisterIcon(name, path, IconKind::kThemed);
  }
}

}  // namespace tarnwick::widgets::testing
