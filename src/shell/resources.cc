#include "shell/resources.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QImageWriter>
#include <QLocale>
#include <QPixmap>
#include <QTemporaryFile>
#include <QWidget>
#include <array>
#include <filesystem>
#include <system_error>

#include "base/log.h"
#include "widgets/i18n.h"
#include "widgets/icons.h"

namespace tarnwick::shell {
namespace {

// The drawings behind the icon names, in registration order. Every drawing
// but the logo is recoloured to the palette's text colour.
struct IconSource {
  const char* name;
  const char* file;  // in ":/icons"
};

constexpr std::array<IconSource, 50> kIcons = {{
    {"capture", "inbox.svg"},
    {"clarify", "category.svg"},
    {"organize", "account_tree.svg"},
    {"reflect", "eye.svg"},
    {"engage", "flash_on.svg"},
    {"calendar", "calendar.svg"},
    {"delegate", "account-multiple.svg"},
    {"project", "folder-outline.svg"},
    {"archive", "inventory_2.svg"},
    {"maybe", "sleep.svg"},
    {"finish", "flag-checkered.svg"},
    {"document", "file-document-outline.svg"},
    {"search", "magnify.svg"},
    {"settings", "cog.svg"},
    {"clear", "close.svg"},
    {"back", "arrow-left.svg"},
    {"save", "content-save.svg"},
    {"attach", "paperclip.svg"},
    {"delete", "delete-outline.svg"},
    {"next", "arrow-right.svg"},
    {"defer", "forward.svg"},
    {"trash", "delete.svg"},
    {"tickler", "preview.svg"},
    {"deactivate", "folder-pause-outline.svg"},
    {"activate", "folder-play-outline.svg"},
    {"sort-battery-asc", "battery-arrow-up-outline.svg"},
    {"sort-battery-desc", "battery-arrow-down-outline.svg"},
    {"sort-clock-asc", "sort-clock-ascending-outline.svg"},
    {"sort-clock-desc", "sort-clock-descending-outline.svg"},
    {"circle-outline", "circle-outline.svg"},
    {"circle-slice-1", "circle-slice-1.svg"},
    {"circle-slice-2", "circle-slice-2.svg"},
    {"circle-slice-3", "circle-slice-3.svg"},
    {"circle-slice-4", "circle-slice-4.svg"},
    {"circle-slice-5", "circle-slice-5.svg"},
    {"circle-slice-6", "circle-slice-6.svg"},
    {"circle-slice-7", "circle-slice-7.svg"},
    {"circle-slice-8", "circle-slice-8.svg"},
    {"lightbulb-0", "lightbulb-0.svg"},
    {"lightbulb-1", "lightbulb-1.svg"},
    {"lightbulb-2", "lightbulb-2.svg"},
    {"lightbulb-3", "lightbulb-3.svg"},
    {"lightbulb-4", "lightbulb-4.svg"},
    {"lightbulb-5", "lightbulb-5.svg"},
    {"tarnwick-co-qr", "tarnwick-co-qr.svg"},
    {"unfold-more-horizontal", "unfold-more-horizontal.svg"},
    {"unfold-less-horizontal", "unfold-less-horizontal.svg"},
    {"edit", "pencil.svg"},
    {"confirm", "check.svg"},
    {"tarnwick-logo", "tarnwick-logo.svg"},
}};

constexpr char kLogoName[] = "tarnwick-logo";
constexpr char kScreenshotFolder[] = "screenshots";

bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Replaces every run of bytes other than ASCII letters, digits, "_" and "-"
// by one "-" and removes one leading and one trailing "-".
std::string FileNamePart(std::string_view text) {
  std::string part;
  part.reserve(text.size());
  bool in_run = false;
  for (char c : text) {
    if (IsNameByte(c)) {
      part.push_back(c);
      in_run = false;
    } else if (!in_run) {
      part.push_back('-');
      in_run = true;
    }
  }
  if (part.starts_with('-')) part.erase(0, 1);
  if (part.ends_with('-')) part.pop_back();
  return part;
}

}  // namespace

void SetApplicationMetadata() {
  // The identifier names the preference store and the per-application
  // storage folder (~/.local/share/co.tarnwick.app on Linux); there is
  // deliberately no organisation name, which would add a folder level.
  QCoreApplication::setApplicationName(kAppId);
  QCoreApplication::setApplicationVersion(kAppVersion);
  // The display name is left unset: once set, Qt appends it to every window
  // title on Linux, and the titles already start with the product name.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    QGuiApplication::setDesktopFileName(kAppId);
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/favicon-192x192.png")));
  }
}

void InitIcons() {
  for (const IconSource& icon : kIcons) {
    widgets::IconKind kind = std::string_view(icon.name) == kLogoName ? widgets::IconKind::kPlain
                                                                      : widgets::IconKind::kThemed;
    widgets::RegisterIcon(icon.name, QStringLiteral(":/icons/") + QLatin1String(icon.file), kind);
  }
}

Status LoadTranslations() {
  widgets::Catalogue& catalogue = widgets::Translations();
  Status loaded = catalogue.LoadFolder(":/translations");
  catalogue.ChooseLanguage(QLocale::system().uiLanguages());
  return loaded;
}

std::string ScreenshotName(std::string_view title) {
  return FileNamePart(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()))
                          .toLower()
                          .toStdString());
}

void MakeScreenshot(QWidget* window, const std::filesystem::path& dir, bool desktop,
                    const QString& theme_name) {
  QImage image = window->grab().toImage();

  const std::filesystem::path folder = dir / kScreenshotFolder;
  QTemporaryFile file(QString::fromStdString((folder / "screenshot-XXXXXX.png").string()));
  file.setAutoRemove(false);
  if (!file.open()) {
    Logf("failed to create temporary file: {}", file.errorString().toStdString());
    return;
  }
  QImageWriter writer(&file, "png");
  if (!writer.write(image)) {
    Logf("failed to encode image: {}", writer.errorString().toStdString());
    return;
  }
  bool flushed = file.flush();
  file.close();
  if (!flushed || file.error() != QFileDevice::NoError) {
    Logf("failed to close file: {}", file.errorString().toStdString());
    return;
  }

  // The theme name comes from the preference store, which the user can
  // edit: it goes through the same filter as the title so that it can never
  // name a path outside the folder.
  std::string name =
      fmt::format("{}-{}-{}.png", ScreenshotName(window->windowTitle().toStdString()),
                  desktop ? "desktop" : "mobile", FileNamePart(theme_name.toStdString()));
  std::error_code error;
  // rename(2) replaces a file of the same name in one step.
  std::filesystem::rename(file.fileName().toStdString(), folder / name, error);
  if (error) {
    Logf("failed to rename file: {}", error.message());
    return;
  }
  // Logged relative to the data directory.
  Logf("screenshot: {}", (std::filesystem::path(kScreenshotFolder) / name).string());
}

}  // namespace tarnwick::shell
