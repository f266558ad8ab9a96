// The About page through the real window: the product line, the website
// dialog with its QR code, the licence information and the key data with
// its export to the clipboard.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <filesystem>

#include "crypto/keydata.h"
#include "gui_support/gui_fixture.h"
#include "shell/about_settings.h"
#include "shell/login_widget.h"
#include "shell/settings_view.h"
#include "shell/toolbar.h"
#include "support/log_capture.h"
#include "widgets/i18n.h"
#include "widgets/markdown.h"

namespace tarnwick::shell {
namespace {

class AboutTest : public testing::GuiTest {
 protected:
  // Shows the settings view and clicks the rightmost tab, taken to be About. The ASSERT then
  // checks the selected tab's title against the translated "settings.about" text, so a different
  // tab order fails here and not in a later lookup.
  void OpenAbout() {
    app().toolbar()->ShowSettings();
    auto* tabs = static_cast<SettingsView*>(app().settings_view())->tabs();
    QTabBar* bar = tabs->tabBar();
    int last = tabs->count() - 1;
    // Clicks the centre of the tab's rectangle instead of setting the index, so the switch goes
    // through the tab bar's own mouse handling.
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(last).center());
    // Lets the click's tab change be applied before the current index is read.
    ProcessEvents();
    ASSERT_EQ(tabs->tabText(tabs->currentIndex()), widgets::Tr("settings.about", "About"));
  }

  // Returns the first visible dialog with this object name. Dialogs of that name that exist but
  // are hidden are skipped, so the tests read nullptr as "no such dialog on screen".
  QDialog* OpenDialog(const char* name) {
    for (auto* dialog : app().window()->findChildren<QDialog*>(name)) {
      if (dialog->isVisible()) return dialog;
    }
    return nullptr;
  }

  QString KeyFilePath() const { return QString::fromStdString(data_dir() + "/data.key"); }

  // Reads all of data.key. If it can't be opened, a non-fatal failure is recorded and readAll
  // yields an empty array.
  QByteArray KeyFileBytes() const {
    QFile file(KeyFilePath());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
  }

  // The value shown beside the row label `label` of the key data form.
  QString KeyValue(QDialog* dialog, const QString& label) {
    QList<QLabel*> labels = dialog->findChildren<QLabel*>();
    for (qsizetype i = 0; i + 1 < labels.size(); ++i) {
      if (labels[i]->text() == label) return labels[i + 1]->text();
    }
    return "<none>";
  }
};

TEST_F(AboutTest, ShowsNameVersionAndBuild) {
  StartAndCreatePassword();
  OpenAbout();
  EXPECT_TRUE(HasVisibleText("Tarnwick"));
  // The leading space makes the version match as a separate word of the product line.
  EXPECT_TRUE(HasVisibleText(" 0.96"));
  EXPECT_TRUE(HasVisibleText("beta#5"));
  // The logo is found by object name, and only its size is checked, at least 160 by 160.
  auto* logo = app().settings_view()->findChild<QWidget*>("aboutLogo");
  ASSERT_NE(logo, nullptr);
  EXPECT_GE(logo->width(), 160);
  EXPECT_GE(logo->height(), 160);
}

TEST_F(AboutTest, WebsiteDialogSizesFromTheCanvas) {
  StartAndCreatePassword();
  // The window is sized before the About page opens so the website dialog is laid out for this
  // canvas; for 1000 by 600 it is expected to be exactly 480 by 480.
  app().window()->resize(1000, 600);
  ProcessEvents();
  OpenAbout();
  Click("Website");
  QDialog* dialog = OpenDialog("websiteDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->size(), QSize(480, 480));
  EXPECT_EQ(dialog->windowTitle(), "Website");
  auto* code = dialog->findChild<QWidget*>("websiteQrCode");
  ASSERT_NE(code, nullptr);
  // The QR code is checked through both its minimum size and its actual size, so a layout that
  // squeezes it below 288 pixels fails.
  EXPECT_GE(code->minimumWidth(), 288);
  EXPECT_GE(code->minimumHeight(), 288);
  EXPECT_GE(std::min(code->width(), code->height()), 288);
  // The link shows the host and leads to its HTTPS address.
  bool link = false;
  // Scans every label for rich text with an HTTPS href whose visible text is just the host.
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    if (label->text().contains("href=\"https://tarnwick.co\"") &&
        label->text().contains(">tarnwick.co<")) {
      link = true;
    }
  }
  EXPECT_TRUE(link);
  // While the website dialog is up, the dialog stack holds exactly that one entry; Close must
  // empty it and hide the dialog.
  EXPECT_EQ(app().dialog_stack().Size(), 1u);
  Click("Close");
  EXPECT_TRUE(app().dialog_stack().Empty());
  EXPECT_EQ(OpenDialog("websiteDialog"), nullptr);
}

// The drawing shipped as "tarnwick-co-qr" was made with qrencode for the
// same address: the image drawn at run time must hold the same modules,
// dark on a light quiet zone.
TEST_F(AboutTest, QrCodeMatchesTheWebsiteAddress) {
  // Needs no running app. The generated image is compared module by module with the shipped SVG.
  QImage image = QrCodeImage("https://tarnwick.co");
  ASSERT_FALSE(image.isNull());
  QFile svg(":/icons/tarnwick-co-qr.svg");
  ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
  QString drawing = QString::fromUtf8(svg.readAll());
  // The viewBox width of the drawing is its module count.
  QRegularExpression box(R"re(viewBox="0 0 (\d+) (\d+)")re");
  auto size = box.match(drawing);
  ASSERT_TRUE(size.hasMatch());
  int modules = size.captured(1).toInt();
  // One pixel per module plus a four-module quiet zone on each side. For example, 25 modules give
  // a 33 by 33 image.
  ASSERT_EQ(image.width(), modules + 8);
  ASSERT_EQ(image.height(), modules + 8);
  std::vector<std::vector<bool>> dark(modules, std::vector<bool>(modules, false));
  // Each path segment "Mx yhWv1h-Wz" is a one-row run of W dark modules that starts at column x of
  // row y.
  QRegularExpression run(R"(M(\d+) (\d+)h(\d+)v1h-\d+z)");
  for (auto it = run.globalMatch(drawing); it.hasNext();) {
    auto m = it.next();
    int x = m.captured(1).toInt(), y = m.captured(2).toInt(), w = m.captured(3).toInt();
    // Marks the run in the row-major grid as dark[y][x].
    for (int i = 0; i < w; ++i) dark[y][x + i] = true;
  }
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // Pixels 0 to 3 and those from modules + 4 on are quiet zone and must be light.
      bool inside = x >= 4 && y >= 4 && x < modules + 4 && y < modules + 4;
      bool want = inside && dark[y - 4][x - 4];
      // A pixel is pure black exactly where the module is dark; every other pixel must be pure
      // white, so no grey or other colour passes.
      ASSERT_EQ(image.pixel(x, y) == qRgb(0, 0, 0), want) << x << "," << y;
      if (!want) {
        ASSERT_EQ(image.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
      }
    }
  }
}

TEST_F(AboutTest, LicenseInformationNamesTheProjectLibrariesAndIcons) {
  StartAndCreatePassword();
  OpenAbout();
  Click("License Information");
  QDialog* dialog = OpenDialog("licenseDialog");
  ASSERT_NE(dialog, nullptr);
  auto* text = dialog->findChild<widgets::MarkdownView*>("licenseText");
  ASSERT_NE(text, nullptr);
  QString shown = text->toPlainText();
  // The text must name the project's licence, the libraries, the icon set and its licence.
  for (const char* name : {"GNU General Public License", "Libraries", "Qt 6", "Xapian", "libsodium",
                           "libqrencode", "RE2", "{fmt}", "Material Design Icons",
                           "Apache License, Version 2.0", "Kentaro Fukuchi"}) {
    EXPECT_TRUE(shown.contains(QLatin1String(name))) << name;
  }
  // Escape closes the dialog and leaves the settings view open.
  Key(Qt::Key_Escape);
  // Escape closes only the top dialog: the stack is empty and the settings view stays visible.
  EXPECT_TRUE(app().dialog_stack().Empty());
  EXPECT_TRUE(app().settings_view()->isVisible());
}

// The dialog's own sentences in German and Dutch; the names of the
// product, the libraries, the licences and the projects as they are, and
// the notices shipped with them in their own words.
struct LicenseWords {
  std::string language;
  // Sentences that must appear in the translated dialog.
  std::vector<std::string> said;
  // Text before this heading is the dialog's own words; text after it is the shipped notices,
  // which may stay in English.
  std::string notices;  // the heading of the notices
};

// Reuses AboutTest's helpers with one LicenseWords per run.
class LicenseLanguageTest : public AboutTest, public ::testing::WithParamInterface<LicenseWords> {};

TEST_P(LicenseLanguageTest, TheDialogSaysItsOwnWordsInTheLanguage) {
  const LicenseWords& words = GetParam();
  // Set before StartAndCreatePassword so the app starts in this language.
  set_language(words.language);
  StartAndCreatePassword();
  OpenAbout();
  // The button's label is translated too, so it is looked up through Tr.
  Click(widgets::Tr("settings.license-information", "License Information"));
  QDialog* dialog = OpenDialog("licenseDialog");
  ASSERT_NE(dialog, nullptr);
  auto* text = dialog->findChild<widgets::MarkdownView*>("licenseText");
  ASSERT_NE(text, nullptr);
  const QString shown = text->toPlainText();
  for (const std::string& said : words.said) {
    EXPECT_TRUE(shown.contains(QString::fromStdString(said))) << said;
  }
  // Splits the shown text at the notices heading, which must be present.
  const qsizetype notices = shown.indexOf(QString::fromStdString(words.notices));
  ASSERT_GE(notices, 0);
  const QString own = shown.left(notices);
  // None of the English sentences of the dialog may remain in its own part.
  for (const char* english : {"Made by", "Free software under", "Libraries", "is built with",
                              "Most icons", "own drawings"}) {
    EXPECT_FALSE(own.contains(QLatin1String(english))) << english;
  }
  // Names are searched in the whole text and must appear untranslated.
  for (const char* name : {"Tarnwick", "Qt 6", "libsodium", "Kentaro Fukuchi"}) {
    EXPECT_TRUE(shown.contains(QLatin1String(name))) << name;
  }
}

// The name generator makes the instances end in the language code, such as "de" and "nl".
INSTANTIATE_TEST_SUITE_P(
    Languages, LicenseLanguageTest,
    ::testing::Values(
        LicenseWords{"de",
                     {"Entwickelt von den Entwicklern von Tarnwick, ",
                      "Freie Software unter der GNU General Public License, version 3 or later.",
                      "Bibliotheken",
                      "Tarnwick ist mit der folgenden Open-Source-Software gebaut:", "Symbole",
                      "Die meisten Symbole sind Zeichnungen aus Material Design Icons by Google"},
                     "Hinweise"},
        LicenseWords{"nl",
                     {"Gemaakt door de ontwikkelaars van Tarnwick, ",
                      "Vrije software onder de GNU General Public License, version 3 or later.",
                      "Bibliotheken",
                      "Tarnwick is gebouwd met de volgende opensourcesoftware:", "Pictogrammen",
                      "De meeste pictogrammen zijn tekeningen uit Material Design Icons by Google"},
                     "Kennisgevingen"}),
    [](const ::testing::TestParamInfo<LicenseWords>& info) { return info.param.language; });

TEST_F(AboutTest, KeyDataShowsTheKeyFileAndExportsItsExactBytes) {
  StartAndCreatePassword();
  OpenAbout();
  Click("Key Data");
  QDialog* dialog = OpenDialog("keyDataDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(KeyValue(dialog, "Hashing"), "Argon2id");
  EXPECT_EQ(KeyValue(dialog, "Encryption"), "XChaCha20-Poly1305");
  EXPECT_EQ(KeyValue(dialog, "Version"), "2");
  // Compared with the fixture's Argon2 settings, so the form must show what the file holds.
  EXPECT_EQ(KeyValue(dialog, "Iterations"), QString::number(testing::kTestArgon2.iterations));
  EXPECT_EQ(KeyValue(dialog, "Memory"), QString::number(testing::kTestArgon2.memory_kib));
  EXPECT_EQ(KeyValue(dialog, "Threads"), QString::number(testing::kTestArgon2.threads));
  // Only the format of the timestamp is checked: it must parse as RFC 3339.
  EXPECT_TRUE(Time::ParseRfc3339(KeyValue(dialog, "Timestamp").toStdString()).has_value());
  auto* copied = dialog->findChild<QLabel*>("keyDataCopied");
  ASSERT_NE(copied, nullptr);
  // The "copied" notice stays hidden until the first export.
  EXPECT_FALSE(copied->isVisible());

  // Seeds the clipboard so an export that copies nothing can't pass with an earlier value.
  QApplication::clipboard()->setText("something else");
  Click("Export (encrypted)");
  QString exported = QApplication::clipboard()->text();
  // Strict decoding makes any character outside base64 fail the comparison instead of being
  // skipped.
  QByteArray decoded =
      QByteArray::fromBase64(exported.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  EXPECT_EQ(decoded, KeyFileBytes());
  // Exact text equality also requires standard padded base64 with no line breaks or spaces.
  EXPECT_EQ(exported.toLatin1(), KeyFileBytes().toBase64());
  EXPECT_TRUE(copied->isVisible());
  // The text itself is not shown in the dialog.
  for (QLabel* label : dialog->findChildren<QLabel*>()) EXPECT_NE(label->text(), exported);

  // A second export copies the same text and keeps the notice shown.
  Click("Export (encrypted)");
  EXPECT_EQ(QApplication::clipboard()->text(), exported);
  EXPECT_TRUE(copied->isVisible());

  Click("Close");
  EXPECT_TRUE(app().dialog_stack().Empty());
  Click("Key Data");
  QDialog* again = OpenDialog("keyDataDialog");
  ASSERT_NE(again, nullptr);
  // A reopened dialog starts with the notice hidden again, so that state is not carried over.
  EXPECT_FALSE(again->findChild<QLabel*>("keyDataCopied")->isVisible());
}

TEST_F(AboutTest, KeyDataAfterAPasswordChangeShowsTheNewFile) {
  StartAndCreatePassword();
  QByteArray before = KeyFileBytes();
  app().ShowChangePasswordDialog();
  auto* change = app().window()->findChild<ChangePasswordDialog*>();
  ASSERT_NE(change, nullptr);
  // The current password given is "secret", the one the other tests here also use for the created
  // key.
  change->current()->setText("secret");
  change->new_password()->setText("another");
  change->confirmation()->setText("another");
  change->Change();
  // The key is re-wrapped on a thread of its own.
  ASSERT_TRUE(WaitFor([change] { return !change->Busy(); }));
  // Different bytes show the file was rewritten, so the export below must come from the new file.
  ASSERT_NE(KeyFileBytes(), before);
  change->Close();
  OpenAbout();
  Click("Key Data");
  Click("Export (encrypted)");
  EXPECT_EQ(QByteArray::fromBase64(QApplication::clipboard()->text().toLatin1()), KeyFileBytes());
}

TEST_F(AboutTest, AnUnreadableKeyFileOpensNoDialogAndLogsWhy) {
  struct Case {
    const char* name;
    std::function<void(const QString& path)> damage;
  };
  const Case cases[] = {
      {"shorter than its header",
       [](const QString& path) {
         QFile file(path);
         ASSERT_TRUE(file.open(QIODevice::ReadOnly));
         // Keeps only the first 5 bytes, too few for the header.
         QByteArray head = file.read(5);
         file.close();
         ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
         file.write(head);
       }},
      {"absent", [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartAndCreatePassword();
    OpenAbout();
    // The damage comes after About is open but before Key Data is clicked, so the file is read on
    // the click.
    c.damage(KeyFilePath());
    // Capture starts just before the click so only its log lines are checked.
    testing::LogCapture log;
    Click("Key Data");
    EXPECT_EQ(OpenDialog("keyDataDialog"), nullptr);
    EXPECT_TRUE(app().dialog_stack().Empty());
    // Only the message prefix is checked, since the reason after it differs per case.
    EXPECT_TRUE(log.Has("failed to read key data file: ")) << log.All();
    // Stops the app and deletes whatever key file is left, so the next case creates a fresh one.
    Stop();
    QFile::remove(KeyFilePath());
  }
}

// The import dialog that no control opens: pasted key data fills its labels,
// and Overwrite replaces data.key only with a file of the same content key.
class KeyImportTest : public AboutTest {
 protected:
  // Every import test starts with the dialog open, shown by a direct call.
  void SetUp() override {
    StartAndCreatePassword();
    ShowKeyImportDialog(app());
    dialog_ = OpenDialog("keyImportDialog");
    ASSERT_NE(dialog_, nullptr);
  }

  template <typename T>
  T* Part(const char* name) {
    // A missing part records a failure naming it.
    auto* part = dialog_->findChild<T*>(name);
    EXPECT_NE(part, nullptr) << name;
    return part;
  }
  QString Shown(const char* name) { return Part<QLabel>(name)->text(); }

  // Base64 is ASCII, so Latin-1 conversion keeps it byte for byte; processing events lets the
  // dialog parse the text before labels are read.
  void Paste(const QByteArray& text) {
    Part<QPlainTextEdit>("importKeyData")->setPlainText(QString::fromLatin1(text));
    ProcessEvents();
  }

  // The re-enabled Overwrite button marks the end of the background work, so importStatus is read
  // only after it.
  void Overwrite(const QString& current, const QString& imported) {
    Part<QLineEdit>("importCurrentPassword")->setText(current);
    Part<QLineEdit>("importKeyPassword")->setText(imported);
    Click("Overwrite");
    // The keys are derived on a thread of its own; the button waits.
    ASSERT_TRUE(WaitFor([this] { return FindButton("Overwrite")->isEnabled(); }));
  }

  // data.key re-wrapped under `password` (the same content key), as bytes.
  QByteArray Rewrapped(const QString& password) {
    // Decodes the current file, changes the password that wraps the key from "secret" to
    // `password`, and encodes it. The content key stays the same and the wrapped bytes differ.
    auto key = crypto::GetKeyDataFromFile(KeyFilePath().toStdString());
    EXPECT_TRUE(key.has_value());
    EXPECT_TRUE(key->UpdateUserKey(crypto::AsBytes("secret"),
                                   crypto::AsBytes(password.toStdString()), testing::kTestArgon2)
                    .has_value());
    crypto::Bytes bytes = key->Encode();
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
  }

  QDialog* dialog_ = nullptr;
};

TEST_F(KeyImportTest, PastedExportFillsTheSameValuesAsTheKeyDataForm) {
  testing::LogCapture log;
  // Surrounding spaces and a newline must be ignored when the paste is parsed.
  Paste("  " + KeyFileBytes().toBase64() + "\n");
  auto key = crypto::GetKeyDataFromFile(KeyFilePath().toStdString());
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(Shown("importVersion"), QString::number(key->Version));
  EXPECT_EQ(Shown("importIterations"), QString::number(key->Iterations));
  EXPECT_EQ(Shown("importMemory"), QString::number(key->Memory));
  EXPECT_EQ(Shown("importThreads"), QString::number(key->Threads));
  // The timestamp is shown in local time as RFC 3339.
  EXPECT_EQ(Shown("importTimestamp"), QString::fromStdString(key->Timestamp.Local().Rfc3339()));
  // The key data never reaches the log.
  EXPECT_FALSE(log.Has(KeyFileBytes().toBase64().left(16).toStdString())) << log.All();

  // Text that is not base64 changes nothing and logs nothing.
  size_t lines = log.Lines().size();
  // Invalid base64 leaves the labels from the last good paste and adds no log line.
  Paste("not base64 at all!");
  EXPECT_EQ(Shown("importVersion"), QString::number(key->Version));
  EXPECT_EQ(log.Lines().size(), lines);
  // Base64 of something that is no key file logs why.
  Paste(QByteArray("short").toBase64());
  EXPECT_TRUE(log.Has("failed to read key data file: ")) << log.All();
}

TEST_F(KeyImportTest, OverwriteRefusesWhatWouldLoseTheContentKey) {
  const QByteArray before = KeyFileBytes();
  // A new key under "other" has a different content key even though both passwords given below are
  // correct.
  auto other = crypto::NewKeyDataFromPassword(crypto::AsBytes("other"), testing::kTestArgon2);
  ASSERT_TRUE(other.has_value());
  crypto::Bytes other_bytes = other->Encode();
  struct Case {
    const char* name;
    QByteArray pasted;
    QString current;
    QString imported;
    QString status;
  };
  const Case cases[] = {
      {"another content key",
       QByteArray(reinterpret_cast<const char*>(other_bytes.data()),
                  static_cast<int>(other_bytes.size()))
           .toBase64(),
       "secret", "other", "The imported key data protects another key; data.key is unchanged"},
      {"wrong current password", before.toBase64(), "wrong", "secret",
       "Invalid password for current key"},
      {"wrong import password", before.toBase64(), "secret", "wrong",
       "Invalid password for import key"},
      {"nothing parsed", "", "secret", "secret", "Invalid password for import key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Paste(c.pasted);
    Overwrite(c.current, c.imported);
    EXPECT_EQ(Shown("importStatus"), c.status);
    // Every refusal leaves data.key byte for byte as before.
    EXPECT_EQ(KeyFileBytes(), before);
  }
}

// A key file of other data put in place of this one's, and its own export
// pasted: the passwords open both and the keys agree, but it is not the key
// the data uses, and the import is refused in the dialog's words.
TEST_F(KeyImportTest, OverwriteRefusesAKeyFileOfOtherData) {
  auto other = crypto::NewKeyDataFromPassword(crypto::AsBytes("other"), testing::kTestArgon2);
  ASSERT_TRUE(other.has_value());
  // Replaces data.key with a key file whose content key the open data was not sealed with.
  ASSERT_TRUE(other->WriteFile(KeyFilePath().toStdString()).has_value());
  const QByteArray foreign = KeyFileBytes();
  Paste(foreign.toBase64());
  // Both passwords open their files, so the refusal must come from comparing with the key in use.
  Overwrite("other", "other");
  EXPECT_EQ(Shown("importStatus"),
            "data.key protects another key than the data in use; data.key is unchanged");
  EXPECT_EQ(KeyFileBytes(), foreign);
}

TEST_F(KeyImportTest, OverwriteWithTheSameContentKeyUnderAnotherPassword) {
  QByteArray rewrapped = Rewrapped("another");
  Paste(rewrapped.toBase64());
  Overwrite("secret", "another");
  // Which password opens the data now is said.
  EXPECT_EQ(Shown("importStatus"), "Key data imported: its password opens the data now");
  // The new data.key is exactly the pasted bytes.
  EXPECT_EQ(KeyFileBytes(), rewrapped);
  // The records sealed before open with the new password.
  app().LockApp();
  Unlock("another");
  EXPECT_FALSE(app().LoginShown());
}

}  // namespace
}  // namespace tarnwick::shell
