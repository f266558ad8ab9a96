#include "widgets/icons.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>
#include <map>
#include <memory>
#include <vector>

namespace tarnwick::widgets {
namespace {

// Draws an SVG, recoloured to the palette's text colour when themed. The
// colour is read when painting, so the icon follows the current palette.
// The drawing is parsed once; each pixmap is rendered once per size, mode
// and colour and then served from the engine's cache (an icon is shared by
// every copy of its QIcon, so the rows of a long list draw it from there).
class SvgIconEngine final : public QIconEngine {
 public:
  SvgIconEngine(QString path, IconKind kind) : path_(std::move(path)), kind_(kind) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    painter->drawPixmap(rect,
                        pixmap(rect.size() * painter->device()->devicePixelRatioF(), mode, state));
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State /*state*/) override {
    const QColor color = ColorOf(mode);
    for (const Rendered& r : cache_) {
      if (r.size == size && r.mode == mode && r.rgba == color.rgba()) return r.pixmap;
    }
    QPixmap pixmap = Render(size, color);
    // Sizes, modes and palettes in use are few; a bound keeps a run that
    // goes through many (scales of the theme, say) from growing it.
    if (cache_.size() >= kCacheSize) cache_.erase(cache_.begin());
    cache_.push_back({size, mode, color.rgba(), pixmap});
    return pixmap;
  }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
  QIconEngine* clone() const override { return new SvgIconEngine(path_, kind_); }
  QString key() const override { return QStringLiteral("tarnwick-svg"); }

 private:
  static constexpr size_t kCacheSize = 32;

  struct Rendered {
    QSize size;
    QIcon::Mode mode;
    QRgb rgba;  // the colour of a themed icon; 0 for a plain one
    QPixmap pixmap;
  };

  // The colour a themed icon is drawn in; none (transparent) for a plain
  // icon, which keeps its own colours.
  QColor ColorOf(QIcon::Mode mode) const {
    if (kind_ != IconKind::kThemed) return QColor(Qt::transparent);
    const QPalette palette = QApplication::palette();
    return mode == QIcon::Disabled ? palette.color(QPalette::Disabled, QPalette::WindowText)
                                   : palette.color(QPalette::Active, QPalette::WindowText);
  }

  QPixmap Render(const QSize& size, const QColor& color) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    if (size.isEmpty()) return pixmap;
    if (!renderer_) renderer_ = std::make_unique<QSvgRenderer>(path_);
    if (!renderer_->isValid()) return pixmap;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Keep the drawing's aspect ratio, centred in the square.
    QSizeF view = renderer_->defaultSize();
    QRectF target(QPointF(0, 0), QSizeF(size));
    if (!view.isEmpty()) {
      QSizeF fitted = view.scaled(QSizeF(size), Qt::KeepAspectRatio);
      target = QRectF(
          QPointF((size.width() - fitted.width()) / 2, (size.height() - fitted.height()) / 2),
          fitted);
    }
    renderer_->render(&painter, target);
    if (kind_ == IconKind::kThemed) {
      painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
      painter.fillRect(pixmap.rect(), color);
    }
    return pixmap;
  }

  QString path_;
  IconKind kind_;
  std::unique_ptr<QSvgRenderer> renderer_;
  std::vector<Rendered> cache_;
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
