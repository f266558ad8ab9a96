// The theme: both palettes at every scale, the default theme, and the
// restyling of widgets that are already shown.
#include "widgets/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "widgets/contrast.h"
#include "widgets/datetime.h"
#include "widgets/datetime_entry.h"
#include "widgets/focus_pixels.h"
#include "widgets/icons.h"
#include "widgets/importance.h"
#include "widgets/labels.h"
#include "widgets/widgets_fixture.h"

namespace tarnwick::widgets {
namespace {

using testing::TestWindow;

// The application's font and icon size at scale 1.
struct Unscaled {
  double point_size;
  int icon;
  int button_icon;
};

Unscaled Measure() {
  ApplyTheme("light", 1.0);
  return {QApplication::font().pointSizeF(),
          QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize),
          QApplication::style()->pixelMetric(QStyle::PM_ButtonIconSize)};
}

class ThemeTest : public ::testing::Test {
 protected:
  void TearDown() override { ApplyTheme("light", 1.0); }
};

struct ThemeCase {
  std::string name;
  double scale;
};

void PrintTo(const ThemeCase& c, std::ostream* out) { *out << c.name << " " << c.scale; }

class ThemeScaleTest : public ::testing::TestWithParam<ThemeCase> {
 protected:
  void TearDown() override { ApplyTheme("light", 1.0); }
};

TEST_P(ThemeScaleTest, FixedVariantAtEveryScale) {
  const ThemeCase& c = GetParam();
  const Unscaled base = Measure();
  ApplyTheme(c.name, c.scale);

  const bool dark = c.name == "dark";
  EXPECT_EQ(CurrentTheme().variant, dark ? ThemeVariant::kDark : ThemeVariant::kLight);
  EXPECT_DOUBLE_EQ(ThemeScale(), c.scale);
  const QPalette palette = QApplication::palette();
  EXPECT_EQ(palette.color(QPalette::Window).lightnessF() < 0.5, dark);
  EXPECT_EQ(palette.color(QPalette::WindowText).lightnessF() < 0.5, !dark);
  EXPECT_NEAR(QApplication::font().pointSizeF(), base.point_size * c.scale, 0.01);
  EXPECT_EQ(QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize),
            std::lround(base.icon * c.scale));
  EXPECT_EQ(QApplication::style()->pixelMetric(QStyle::PM_ButtonIconSize),
            std::lround(base.button_icon * c.scale));
  EXPECT_TRUE(qApp->styleSheet().contains("importance"));
}

std::vector<ThemeCase> AllThemeCases() {
  std::vector<ThemeCase> out;
  for (const char* name : {"light", "dark"}) {
    for (double scale : {0.6, 0.8, 1.0, 1.2, 1.4}) out.push_back({name, scale});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Themes, ThemeScaleTest, ::testing::ValuesIn(AllThemeCases()),
                         [](const auto& info) {
                           return info.param.name + "_" +
                                  std::to_string(std::lround(info.param.scale * 10));
                         });

TEST_F(ThemeTest, StyleIsFusion) {
  ApplyTheme("dark", 1.2);
  // Without the style sheet the application style is the scaled proxy.
  qApp->setStyleSheet(QString());
  const auto* proxy = qobject_cast<const QProxyStyle*>(QApplication::style());
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->baseStyle()->name().toLower(), "fusion");
}

TEST_F(ThemeTest, DefaultFollowsTheSystemAndIgnoresTheScale) {
  const Unscaled base = Measure();
  ApplyTheme("default", 1.4);
  EXPECT_EQ(CurrentTheme().variant, SystemVariant());
  EXPECT_FALSE(CurrentTheme().fixed);
  EXPECT_DOUBLE_EQ(ThemeScale(), 1.0);
  EXPECT_NEAR(QApplication::font().pointSizeF(), base.point_size, 0.01);
  EXPECT_EQ(QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize), base.icon);
  // Any unknown name is the default theme too.
  ApplyTheme("purple", 0.6);
  EXPECT_DOUBLE_EQ(ThemeScale(), 1.0);
}

TEST_F(ThemeTest, ScaleOutsideTheRangeIsClamped) {
  ApplyTheme("dark", 3.0);
  EXPECT_DOUBLE_EQ(ThemeScale(), kMaxScale);
  ApplyTheme("dark", 0.1);
  EXPECT_DOUBLE_EQ(ThemeScale(), kMinScale);
  ApplyTheme("dark", std::numeric_limits<double>::quiet_NaN());
  EXPECT_DOUBLE_EQ(ThemeScale(), 1.0);
}

TEST_F(ThemeTest, ApplyingAgainRestylesOpenWidgets) {
  testing::RegisterTestIcons();
  const Unscaled base = Measure();
  TestWindow window;
  auto* label = window.Add(new CustomLabel("Theme"));
  auto* bold = window.Add(new CustomLabel("Bold", Qt::AlignLeft, kBold));
  auto* icon = window.Add(new TapIcon(Icon("test")));
  window.ShowWithFocus(nullptr);

  ApplyTheme("dark", 1.4);
  const QColor dark_text = DarkPalette().color(QPalette::WindowText);
  EXPECT_EQ(label->palette().color(QPalette::WindowText), dark_text);
  EXPECT_NEAR(label->font().pointSizeF(), base.point_size * 1.4, 0.01);
  EXPECT_NEAR(bold->font().pointSizeF(), base.point_size * 1.4, 0.01);
  EXPECT_TRUE(bold->font().bold());
  // The themed icon is drawn again, larger and in the dark theme's text colour.
  const QImage drawn = icon->pixmap().toImage();
  EXPECT_EQ(drawn.width(),
            std::lround(QApplication::style()->pixelMetric(QStyle::PM_ButtonIconSize) *
                        icon->devicePixelRatioF()));
  EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, drawn.height() / 2).rgb(), dark_text.rgb());

  ApplyTheme("light", 1.0);
  const QColor light_text = LightPalette().color(QPalette::WindowText);
  EXPECT_EQ(label->palette().color(QPalette::WindowText), light_text);
  const QImage redrawn = icon->pixmap().toImage();
  EXPECT_EQ(redrawn.pixelColor(redrawn.width() / 2, redrawn.height() / 2).rgb(), light_text.rgb());
}

// A change of theme lays every widget out again; the keyboard focus stays
// where it was, also on the last button of a button box (which takes its
// buttons out and puts them back), so that Return still presses it.
TEST_F(ThemeTest, TheFocusStaysWhereItWasWhenTheThemeChanges) {
  TestWindow window;
  auto* buttons = window.Add(new QDialogButtonBox);
  buttons->addButton("Go on", QDialogButtonBox::AcceptRole);
  QPushButton* close = buttons->addButton("Close", QDialogButtonBox::RejectRole);
  close->setDefault(true);
  window.ShowWithFocus(close);
  ASSERT_EQ(QApplication::focusWidget(), close);
  for (const char* theme : {"dark", "light", ""}) {
    SCOPED_TRACE(theme);
    ApplyTheme(theme, 1.2);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), close);
    EXPECT_TRUE(close->isDefault());
  }
}

// An icon's pixmap is drawn once per size, mode and text colour and then
// served again, through every copy of the icon; a change of palette draws it
// in the new colour and a change back finds the first drawing.
TEST_F(ThemeTest, IconPixmapsAreKeptPerSizeModeAndColour) {
  testing::RegisterTestIcons();
  ApplyTheme("light", 1.0);
  const QIcon icon = Icon("test");
  const QSize size(16, 16);
  const qint64 light = icon.pixmap(size).cacheKey();
  EXPECT_EQ(Icon("test").pixmap(size).cacheKey(), light);
  EXPECT_NE(icon.pixmap(QSize(24, 24)).cacheKey(), light);
  EXPECT_NE(icon.pixmap(size, QIcon::Disabled).cacheKey(), light);

  ApplyTheme("dark", 1.0);
  const QImage dark = icon.pixmap(size).toImage();
  EXPECT_EQ(dark.pixelColor(8, 8).rgb(), DarkPalette().color(QPalette::WindowText).rgb());
  ApplyTheme("light", 1.0);
  EXPECT_EQ(icon.pixmap(size).cacheKey(), light);
}

// Text drawn by hand in an importance's colour (the value of a list row)
// matches a label of that importance, in both themes.
TEST_F(ThemeTest, LabelColorIsTheColourOfALabelOfThatImportance) {
  for (const char* theme : {"light", "dark"}) {
    ApplyTheme(theme, 1.0);
    for (Importance importance : {Importance::kMedium, Importance::kHigh, Importance::kSuccess,
                                  Importance::kWarning, Importance::kDanger}) {
      SCOPED_TRACE(::testing::Message() << theme << " " << static_cast<int>(importance));
      TestWindow window;
      auto* label = window.Add(new CustomLabel("Fri 8 Mar"));
      SetImportance(label, importance);
      window.ShowWithFocus(nullptr);
      const QColor expected = LabelColor(importance, QApplication::palette());
      EXPECT_EQ(label->palette().color(QPalette::WindowText).rgb(), expected.rgb());
    }
  }
}

// The state colours as text (a label, a row's value) stand 4.5:1 against
// the window and the base of lists and trees, in both themes; the warning's
// orange on white was 2.4:1.
TEST_F(ThemeTest, TextOfEveryImportanceStandsOutAsText) {
  for (const char* theme : {"light", "dark"}) {
    ApplyTheme(theme, 1.0);
    const QPalette palette = QApplication::palette();
    for (Importance importance : {Importance::kMedium, Importance::kHigh, Importance::kSuccess,
                                  Importance::kWarning, Importance::kDanger}) {
      SCOPED_TRACE(::testing::Message() << theme << " " << static_cast<int>(importance));
      const QColor text = LabelColor(importance, palette);
      EXPECT_GE(ContrastRatio(text, palette.color(QPalette::Window)), 4.5);
      EXPECT_GE(ContrastRatio(text, palette.color(QPalette::Base)), 4.5);
    }
  }
  ApplyTheme("light", 1.0);
}

// The quiet texts, in both themes: the date picker's days of the
// neighbouring months and the placeholders of fields read 4.5:1 against
// what they stand on (they read 1.69:1 and 3.95:1 in the light theme), yet
// stand less than the month's own days and than typed text.
TEST_F(ThemeTest, QuietTextsReadYetStandLessThanText) {
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    ApplyTheme(theme, 1.0);
    TestWindow window;
    // January 2025 from Monday: the 30th and 31st of December lead.
    auto* picker = window.Add(
        new DateTimePicker(Time::FromDate(2025, 1, 9, 14, 20, 0, 0, Zone::Utc()), 1, {}));
    auto* field = window.Add(new QLineEdit());
    field->setPlaceholderText("Outcome");
    window.ShowWithFocus(nullptr);
    QPushButton* neighbour = nullptr;
    QPushButton* own = nullptr;
    for (QWidget* cell : picker->Cells()) {
      auto* button = qobject_cast<QPushButton*>(cell);
      if (button == nullptr) continue;
      if (button->text() == "31" && neighbour == nullptr) neighbour = button;
      if (button->text() == "10") own = button;
    }
    ASSERT_NE(neighbour, nullptr);
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(GetImportance(neighbour), Importance::kLow);
    ASSERT_EQ(GetImportance(own), Importance::kMedium);
    const QColor quiet = neighbour->palette().color(QPalette::ButtonText);
    const QColor behind = picker->palette().color(QPalette::Window);
    EXPECT_EQ(quiet.rgb(), LowButtonColor(QApplication::palette()).rgb());
    EXPECT_GE(ContrastRatio(quiet, behind), 4.5);
    EXPECT_LT(ContrastRatio(quiet, behind),
              ContrastRatio(own->palette().color(QPalette::ButtonText),
                            own->palette().color(QPalette::Button)));

    const QPalette& palette = field->palette();
    const QColor placeholder = palette.color(QPalette::PlaceholderText);
    EXPECT_GE(ContrastRatio(placeholder, palette.color(QPalette::Base)), 4.5);
    EXPECT_LT(ContrastRatio(placeholder, palette.color(QPalette::Base)),
              ContrastRatio(palette.color(QPalette::Text), palette.color(QPalette::Base)));
  }
}

// The chosen day of the date picker, a high button as a form's Save is:
// its digits read 4.5:1 on its fill in both themes (3.69:1 in the light
// theme once, white on the palette's highlight).
TEST_F(ThemeTest, TheChosenDayReadsOnItsFillInBothThemes) {
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    ApplyTheme(theme, 1.0);
    TestWindow window;
    auto* picker = window.Add(
        new DateTimePicker(Time::FromDate(2025, 1, 9, 14, 20, 0, 0, Zone::Utc()), 1, {}));
    window.ShowWithFocus(nullptr);
    QPushButton* chosen = nullptr;
    for (QWidget* cell : picker->Cells()) {
      auto* button = qobject_cast<QPushButton*>(cell);
      if (button != nullptr && GetImportance(button) == Importance::kHigh) chosen = button;
    }
    ASSERT_NE(chosen, nullptr);
    ASSERT_EQ(chosen->text().toInt(), 9);
    const QImage image = chosen->grab().toImage();
    // The left padding is fill alone; the digit's darkest (or lightest)
    // pixel is its colour.
    const QColor fill = image.pixelColor(4, image.height() / 2);
    EXPECT_EQ(fill.rgb(), HighButtonColor(QApplication::palette()).rgb());
    double most = 1.0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        most = std::max(most, ContrastRatio(image.pixelColor(x, y), fill));
      }
    }
    EXPECT_GE(most, 4.5);
  }
}

// A radio button and a check box, each checked and not, drawn on a page of
// tabs (a little lighter than the window, as the settings pages are): in
// both themes the indicator's outline stands 3:1 against the page around
// it, and a checked indicator 3:1 against an unchecked one over a good part
// of its box. The dark theme's indicators once differed by a small grey dot
// alone, in a box outlined darker than the page.
TEST_F(ThemeTest, RadioButtonsAndCheckBoxesStandOutInBothThemes) {
  struct Control {
    std::string name;
    bool radio;
  };
  for (const char* theme : {"light", "dark"}) {
    ApplyTheme(theme, 1.0);
    for (const Control& control : {Control{"radio button", true}, Control{"check box", false}}) {
      SCOPED_TRACE(std::string(theme) + " " + control.name);
      QWidget page;
      page.setAutoFillBackground(true);
      QPalette palette = page.palette();
      const QColor around = palette.color(QPalette::Window).lighter(150);
      palette.setColor(QPalette::Window, around);
      page.setPalette(palette);
      page.resize(120, 40);
      QAbstractButton* button = nullptr;
      if (control.radio) {
        button = new QRadioButton(QStringLiteral("x"), &page);
      } else {
        button = new QCheckBox(QStringLiteral("x"), &page);
      }
      button->setAutoExclusive(false);
      button->move(10, 10);
      button->resize(button->sizeHint());
      QStyleOptionButton option;
      option.initFrom(button);
      const QRect box = button->style()
                            ->subElementRect(control.radio ? QStyle::SE_RadioButtonIndicator
                                                           : QStyle::SE_CheckBoxIndicator,
                                             &option, button)
                            .translated(button->pos());
      auto shot = [&](bool checked) {
        button->setChecked(checked);
        return page.grab().toImage();
      };
      const QImage off = shot(false);
      const QImage on = shot(true);
      // The outline: the strongest pixel along the box's middle row, just
      // inside its left and right edges, against the page.
      for (const QImage& image : {off, on}) {
        double best = 0;
        for (int dx = 0; dx < 3; ++dx) {
          for (const int x : {box.left() + dx, box.right() - dx}) {
            best = std::max(best,
                            testing::ContrastRatio(image.pixelColor(x, box.center().y()), around));
          }
        }
        EXPECT_GE(best, 3.0);
      }
      // The check: over at least a quarter of the box, checked and not
      // differ 3:1 (a small dot or a thin mark alone does not).
      int pixels = 0;
      int changed = 0;
      for (int y = box.top() + 2; y <= box.bottom() - 2; ++y) {
        for (int x = box.left() + 2; x <= box.right() - 2; ++x) {
          ++pixels;
          if (testing::ContrastRatio(on.pixelColor(x, y), off.pixelColor(x, y)) >= 3.0) ++changed;
        }
      }
      EXPECT_GE(4 * changed, pixels) << changed << " of " << pixels << " pixels";
    }
  }
}

}  // namespace
}  // namespace tarnwick::widgets
