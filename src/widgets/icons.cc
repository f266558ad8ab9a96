#include "widgets/icons.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>
#include <map>
#include <memory>

namespace tarnwick::widgets {
namespace {

// Draws an SVG, recoloured to the palette's text colour when themed. The
// colour is read when painting, so the icon follows the current palette.
class SvgIconEngine final : public QIconEngine {
 public:
  SvgIconEngine(QString path, IconKind kind) : path_(std::move(path)), kind_(kind) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    painter->drawPixmap(rect,
                        pixmap(rect.size() * painter->device()->devicePixelRatioF(), mode, state));
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State /*state*/) override {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    if (size.isEmpty()) return pixmap;
    QSvgRenderer renderer(path_);
    if (!renderer.isValid()) return pixmap;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Keep the drawing's aspect ratio, centred in the square.
    QSizeF view = renderer.defaultSize();
    QRectF target(QPointF(0, 0), QSizeF(size));
    if (!view.isEmpty()) {
      QSizeF fitted = view.scaled(QSizeF(size), Qt::KeepAspectRatio);
      target = QRectF(
          QPointF((size.width() - fitted.width()) / 2, (size.height() - fitted.height()) / 2),
          fitted);
    }
    renderer.render(&painter, target);
    if (kind_ == IconKind::kThemed) {
      QPalette palette = QApplication::palette();
      QColor color = mode == QIcon::Disabled
                         ? palette.color(QPalette::Disabled, QPalette::WindowText)
                         : palette.color(QPalette::Active, QPalette::WindowText);
      painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
      painter.fillRect(pixmap.rect(), color);
    }
    return pixmap;
  }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
  QIconEngine* clone() const override { return new SvgIconEngine(path_, kind_); }
  QString key() const override { return QStringLiteral("tarnwick-svg"); }

 private:
  QString path_;
  IconKind kind_;
};

struct Registry {
  std::map<std::string, QIcon, std::less<>> icons;
  std::vector<std::string> order;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void RegisterIcon(const std::string& name, const QString& svg_path, IconKind kind) {
  Registry& r = TheRegistry();
  if (!r.icons.contains(name)) r.order.push_back(name);
  r.icons[name] = QIcon(new SvgIconEngine(svg_path, kind));
}

QIcon Icon(std::string_view name) {
  const Registry& r = TheRegistry();
  auto it = r.icons.find(name);
  return it == r.icons.end() ? QIcon() : it->second;
}

bool HasIcon(std::string_view name) {
  return TheRegistry().icons.find(name) != TheRegistry().icons.end();
}

std::vector<std::string> IconNames() { return TheRegistry().order; }

}  // namespace tarnwick::widgets
