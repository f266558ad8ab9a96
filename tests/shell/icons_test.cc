// The icon registry as start-up fills it, the embedded drawings and the
// application metadata.
#include "widgets/icons.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/resources.h"

namespace tarnwick::shell {
namespace {

// The icon names in registration order.
const std::vector<std::string> kNames = {
    "capture",
    "clarify",
    "organize",
    "reflect",
    "engage",
    "calendar",
    "delegate",
    "project",
    "archive",
    "maybe",
    "finish",
    "document",
    "search",
    "settings",
    "clear",
    "back",
    "save",
    "attach",
    "delete",
    "next",
    "defer",
    "trash",
    "tickler",
    "deactivate",
    "activate",
    "sort-battery-asc",
    "sort-battery-desc",
    "sort-clock-asc",
    "sort-clock-desc",
    "circle-outline",
    "circle-slice-1",
    "circle-slice-2",
    "circle-slice-3",
    "circle-slice-4",
    "circle-slice-5",
    "circle-slice-6",
    "circle-slice-7",
    "circle-slice-8",
    "lightbulb-0",
    "lightbulb-1",
    "lightbulb-2",
    "lightbulb-3",
    "lightbulb-4",
    "lightbulb-5",
    "tarnwick-co-qr",
    "unfold-more-horizontal",
    "unfold-less-horizontal",
    "edit",
    "confirm",
    "tarnwick-logo",
};

// Counts the pixels of `image` that are not fully transparent, and the
// opaque ones whose colour differs from `colour` (edge pixels are left out:
// their colour is rounded when the alpha is taken out).
struct Ink {
  int opaque = 0;
  int other_colour = 0;
};
Ink InkOf(const QImage& image, QColor colour) {
  Ink ink;
  QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y) {
    for (int x = 0; x < argb.width(); ++x) {
      QColor c = argb.pixelColor(x, y);
      if (c.alpha() == 0) continue;
      ++ink.opaque;
      if (c.alpha() < 250) continue;
      if (std::abs(c.red() - colour.red()) > 2 || std::abs(c.green() - colour.green()) > 2 ||
          std::abs(c.blue() - colour.blue()) > 2) {
        ++ink.other_colour;
      }
    }
  }
  return ink;
}

class IconsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitIcons(); }
};

TEST_F(IconsTest, EveryNameIsRegisteredInOrder) { EXPECT_EQ(widgets::IconNames(), kNames); }

// Each icon draws something at the size the toolbar and the lists use; a
// themed one in the palette's text colour only, so it follows the theme,
// the logo in its own colours.
TEST_F(IconsTest, EveryIconDrawsAtTwentyFourPixelsInTheRightColours) {
  QPalette saved = QApplication::palette();
  QPalette palette = saved;
  const QColor text(200, 30, 40);
  palette.setColor(QPalette::Active, QPalette::WindowText, text);
  QApplication::setPalette(palette);
  for (const std::string& name : kNames) {
    SCOPED_TRACE(name);
    QIcon icon = widgets::Icon(name);
    ASSERT_FALSE(icon.isNull());
    Ink ink = InkOf(icon.pixmap(24, 24).toImage(), text);
    EXPECT_GT(ink.opaque, 24) << "draws almost nothing";
    if (name == "tarnwick-logo") {
      EXPECT_GT(ink.other_colour, ink.opaque / 2);
    } else {
      EXPECT_EQ(ink.other_colour, 0);
    }
  }
  QApplication::setPalette(saved);
}

TEST_F(IconsTest, DrawingsHaveTheirViewBoxes) {
  for (const QString& file : QDir(":/icons").entryList({"*.svg"})) {
    SCOPED_TRACE(file.toStdString());
    QSvgRenderer renderer(":/icons/" + file);
    ASSERT_TRUE(renderer.isValid());
    QRectF want(0, 0, 24, 24);
    if (file == "tarnwick-logo.svg") want = QRectF(0, 0, 36, 36);
    if (file == "tarnwick-co-qr.svg") want = QRectF(0, 0, 25, 25);
    EXPECT_EQ(renderer.viewBoxF(), want);
  }
}

// The energy levels grow: each bulb is more lit than the one before.
TEST_F(IconsTest, LightbulbLevelsAreLitMoreAndMore) {
  int previous = 0;
  for (int level = 0; level <= 5; ++level) {
    QImage image = widgets::Icon("lightbulb-" + std::to_string(level)).pixmap(48, 48).toImage();
    int opaque = InkOf(image, Qt::black).opaque;
    EXPECT_GT(opaque, previous) << level;
    previous = opaque;
  }
}

TEST(MetadataTest, NamesTheAppAndItsFoldersAndShowsTheIcon) {
  SetApplicationMetadata();
  EXPECT_EQ(QCoreApplication::applicationName(), "co.tarnwick.app");
  EXPECT_EQ(QCoreApplication::applicationVersion(), "0.96");
  EXPECT_TRUE(QCoreApplication::organizationName().isEmpty());
  EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                  .endsWith("/co.tarnwick.app"));
  EXPECT_FALSE(QApplication::windowIcon().isNull());
  EXPECT_EQ(std::string(kAppName), "Tarnwick");
  EXPECT_EQ(kAppBuild, 5);

  QImage favicon(":/favicon-192x192.png");
  ASSERT_FALSE(favicon.isNull());
  EXPECT_EQ(favicon.size(), QSize(192, 192));
  EXPECT_TRUE(favicon.hasAlphaChannel());
}

TEST(MetadataTest, LicenceTextsAreEmbedded) {
  QStringList texts = QDir(":/licenses").entryList({"*.txt"});
  for (const char* name :
       {"tarnwick.txt", "qt.txt", "libsodium.txt", "argon2.txt", "nlohmann-json.txt", "re2.txt",
        "fmt.txt", "xapian.txt", "curl.txt", "icons.txt"}) {
    EXPECT_TRUE(texts.contains(name)) << name;
  }
}

}  // namespace
}  // namespace tarnwick::shell
