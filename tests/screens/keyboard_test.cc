// The window for people who work with the keyboard and a screen reader:
// every screen and dialog is walked as a person reaches it, and at each
// place every control that takes the focus or a click must have a name that
// a screen reader can read (icon-only controls also a tooltip), in both
// themes.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QTabBar>
#include <QTabWidget>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "screens/engage_tab.h"
#include "screens/organize_item_buckets.h"
#include "screens/organize_projects.h"
#include "screens/reflect_review_fixture.h"
#include "shell/about_settings.h"
#include "shell/settings_view.h"
#include "shell/toolbar.h"
#include "widgets/datetime_entry.h"
#include "widgets/theme.h"

namespace tarnwick::testing {
namespace {

// Where a widget sits, for the failure messages: its class and its
// parents' classes up to its window, and its text or placeholder.
std::string Describe(QWidget* w) {
  QString path;
  for (QWidget* p = w; p != nullptr && !p->isWindow(); p = p->parentWidget()) {
    path = QString::fromLatin1(p->metaObject()->className()) + (path.isEmpty() ? "" : "/") + path;
  }
  QString text;
  if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
  return path.toStdString() + (text.isEmpty() ? "" : " \"" + text.toStdString() + "\"");
}

// A widget a person can reach: one that takes the focus by Tab (not through
// another widget's focus, not as the inner part of a select or a spin box),
// or a button. Disabled ones count: a screen reader reads them too.
bool IsControl(QWidget* w) {
  if (w->isWindow() || w->focusProxy() != nullptr) return false;
  if (QWidget* parent = w->parentWidget();
      parent != nullptr && (qobject_cast<QComboBox*>(parent) != nullptr ||
                            qobject_cast<QAbstractSpinBox*>(parent) != nullptr)) {
    return false;
  }
  return qobject_cast<QAbstractButton*>(w) != nullptr || (w->focusPolicy() & Qt::TabFocus) != 0;
}

// What is wrong with the names of a control; empty when nothing is.
std::vector<std::string> NameFaults(QWidget* w) {
  std::vector<std::string> faults;
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
  if (iface == nullptr) return {"no accessible interface: " + Describe(w)};
  if (auto* bar = qobject_cast<QTabBar*>(w)) {
    for (int i = 0; i < bar->count(); ++i) {
      if (bar->accessibleTabName(i).isEmpty() && bar->tabText(i).isEmpty()) {
        faults.push_back("tab " + std::to_string(i) + " without a name: " + Describe(w));
      }
      if (bar->tabText(i).isEmpty() && bar->tabToolTip(i).isEmpty()) {
        faults.push_back("tab " + std::to_string(i) +
                         " shows an icon without a tooltip: " + Describe(w));
      }
    }
    return faults;
  }
  const QString name = iface->text(QAccessible::Name);
  if (qobject_cast<QComboBox*>(w) != nullptr) {
    // Qt reads a select's value as its name on Linux and its label through
    // the label relation: the select needs a name of its own or a label.
    if (w->accessibleName().isEmpty() && iface->relations(QAccessible::Label).isEmpty()) {
      faults.push_back("select without a name or a label: " + Describe(w));
    }
  } else if (name.trimmed().isEmpty()) {
    faults.push_back("control without a name: " + Describe(w));
  }
  if (name.contains(QChar(0x0332))) {
    faults.push_back("name with a shortcut mark: " + Describe(w));
  }
  if (auto* button = qobject_cast<QAbstractButton*>(w);
      button != nullptr && button->text().isEmpty() && !button->icon().isNull() &&
      button->toolTip().isEmpty()) {
    faults.push_back("icon-only button without a tooltip: " + Describe(w));
  }
  return faults;
}

class KeyboardTest : public ReflectReviewTest {
 protected:
  void TearDown() override { widgets::ApplyTheme("light", 1.0); }

  // A place of the window, and how a person gets there.
  struct Place {
    std::string name;
    std::function<void()> show;
  };

  // Starts with every settings page and items everywhere; the window as
  // large as a laptop's.
  void StartFilled() {
    config().features.Set("synchronization", true);
    config().features.Set("rebuilding", true);
    StartAt();
    SeedWeek();
    SeedReview();
    Captured("Renew the passport", "The old one runs out in May");
    app().window()->resize(960, 680);
  }

  // Closes every dialog and the search and settings views, and walks back
  // to the tab's first screen.
  void Home(int tab) {
    while (QWidget* dialog = app().dialog_stack().Pop()) dialog->close();
    // The date-time picker is not on the dialog stack.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top != app().window() && top->isVisible()) top->close();
    }
    ActivateWindow();
    app().toolbar()->Reset();
    app().SelectTab(tab);
    ProcessEvents();
    for (int i = 0; i < 4; ++i) {
      app().Unfocus();
      Key(Qt::Key_Escape);
    }
  }

  // The list of the open dialog that shows one.
  widgets::CustomList* DialogList() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog*>(top) == nullptr || !top->isVisible()) continue;
      if (auto* list = top->findChild<widgets::CustomList*>()) return list;
    }
    ADD_FAILURE() << "no dialog with a list";
    return nullptr;
  }

  screens::EngageTab* engage_tab() {
    return dynamic_cast<screens::EngageTab*>(app().tabs()->widget(shell::kEngageTab));
  }
  QTabWidget* settings_tabs() {
    return static_cast<shell::SettingsView*>(app().settings_view())->tabs();
  }
  void OpenSettingsPage(const QString& name) {
    Home(shell::kCaptureTab);
    app().toolbar()->ShowSettings();
    QTabBar* bar = settings_tabs()->tabBar();
    for (int i = 0; i < bar->count(); ++i) {
      if (bar->tabText(i) == name) {
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(i).center());
      }
    }
    ProcessEvents();
  }

  // Opens the first item of the reflect view's rows (the first group's
  // first item in a tree).
  void OpenFirstItem(const std::string& leaf) {
    screens::ReflectViewFrame* view = Frame(tab()->view(leaf));
    if (widgets::CustomList* list = ListOf(view); list != nullptr && list->RowCount() > 0) {
      ClickRow(list, 0);
    } else if (widgets::CustomTree* rows = TreeOf(view); rows != nullptr) {
      // The first row is a group: it opens, and its first item follows it.
      if (rows->ShownIds().empty()) return;
      ClickNode(rows, rows->ShownIds()[0]);
      if (!view->DetailShown() && rows->ShownIds().size() > 1) ClickNode(rows, rows->ShownIds()[1]);
    }
  }

  void ShowReflectView(const std::string& leaf) {
    Home(shell::kReflectTab);
    const std::string group = leaf.substr(0, leaf.find('-'));
    if (!tree()->IsBranchOpen(group)) ClickNode(group);
    ClickNode(leaf);
  }

  std::vector<Place> Places() {
    std::vector<Place> places = {
        {"capture", [this] { Home(shell::kCaptureTab); }},
        {"capture with an attachment",
         [this] {
           Home(shell::kCaptureTab);
           capture_tab()->attachments()->Clear();
           capture_tab()->attachments()->Add({.name = "receipt.pdf", .size = 3, .data = "pdf"});
         }},
        {"tabs without labels",
         [this] {
           app().SetTabItemLabels(false);
           Home(shell::kCaptureTab);
         }},
        {"clarify",
         [this] {
           app().SetTabItemLabels(true);
           capture_tab()->attachments()->Clear();
           Home(shell::kClarifyTab);
         }},
        {"organize", [this] { Home(shell::kOrganizeTab); }},
    };
    for (std::string_view key : screens::kOrganizeBucketKeys) {
      places.push_back({"organize " + std::string(key), [this, key] {
                          Home(shell::kOrganizeTab);
                          ShowOrganizeBucket(std::string(key).c_str());
                          if (auto* tree = organize_tab()
                                               ->bucket(key)
                                               ->GetContainer()
                                               ->findChild<widgets::CustomTree*>()) {
                            tree->OpenAllBranches();
                          }
                        }});
    }
    for (const auto& [key, id] :
         std::vector<std::pair<std::string, std::string*>>{{"calendar", &dentist_},
                                                           {"action", &call_mom_},
                                                           {"waiting", &ask_ann_},
                                                           {"maybe", &piano_},
                                                           {"archive", &receipts_}}) {
      places.push_back({"organize " + key + " form", [this, id] {
                          Home(shell::kOrganizeTab);
                          app().OpenItemInTab(shell::kOrganizeTab, *id);
                        }});
    }
    places.push_back({"organize project form", [this] {
                        Home(shell::kOrganizeTab);
                        ShowOrganizeBucket("project");
                        organize_tab()->bucket("project")->OpenItem(health_);
                      }});
    places.push_back({"date-time picker", [this] {
                        Home(shell::kOrganizeTab);
                        app().OpenItemInTab(shell::kOrganizeTab, dentist_);
                        dynamic_cast<screens::OrganizeCalendarBucket*>(
                            organize_tab()->bucket("calendar"))
                            ->starts()
                            ->OpenPicker();
                      }});
    places.push_back({"reflect", [this] {
                        Home(shell::kReflectTab);
                        for (const char* group : {"daily", "weekly", "history"}) {
                          if (!tree()->IsBranchOpen(group)) ClickNode(group);
                        }
                      }});
    for (const char* leaf :
         {"daily-calendar", "daily-actions", "weekly-past-events", "weekly-upcoming-events",
          "weekly-actions", "weekly-waiting-items", "weekly-maybe-items", "weekly-projects",
          "history-retrospective", "history-archive"}) {
      places.push_back({std::string("reflect ") + leaf, [this, leaf] { ShowReflectView(leaf); }});
      places.push_back({std::string("reflect ") + leaf + " detail", [this, leaf] {
                          ShowReflectView(leaf);
                          OpenFirstItem(leaf);
                        }});
    }
    places.push_back({"engage", [this] {
                        Home(shell::kEngageTab);
                        ClickNode(engage_tab()->tree(), "Phone");
                      }});
    places.push_back({"engage item", [this] {
                        Home(shell::kEngageTab);
                        app().OpenItemInTab(shell::kEngageTab, call_mom_);
                      }});
    for (const char* query : {"mom", "nothing like it"}) {
      places.push_back({std::string("search ") + query, [this, query] {
                          Home(shell::kCaptureTab);
                          app().toolbar()->FocusSearch();
                          Type(query);
                          Key(Qt::Key_Return);
                        }});
    }
    for (const char* page : {"General", "Visual", "Sync", "Advanced", "About"}) {
      places.push_back({std::string("settings ") + page, [this, page] { OpenSettingsPage(page); }});
    }
    places.push_back({"change password", [this] {
                        OpenSettingsPage("General");
                        Click("Change password");
                      }});
    for (const char* dialog : {"Website", "License Information", "Key Data"}) {
      places.push_back({dialog, [this, dialog] {
                          OpenSettingsPage("About");
                          Click(dialog);
                        }});
    }
    places.push_back({"key import", [this] {
                        OpenSettingsPage("About");
                        shell::ShowKeyImportDialog(app());
                      }});
    places.push_back({"linked devices", [this] {
                        OpenSettingsPage("Sync");
                        Click("Linked Devices");
                      }});
    places.push_back({"linked device", [this] {
                        OpenSettingsPage("Sync");
                        Click("Linked Devices");
                        ClickRow(DialogList(), 1);
                      }});
    places.push_back({"device name", [this] {
                        OpenSettingsPage("Sync");
                        Click("Linked Devices");
                        ClickRow(DialogList(), 1);
                        Click("Rename device");
                      }});
    places.push_back({"error", [this] {
                        Home(shell::kCaptureTab);
                        app().ShowError(Error("disk full"));
                      }});
    return places;
  }

  // The faults of every control shown now, each prefixed with the place.
  std::vector<std::string> FaultsHere(const std::string& place) {
    ProcessEvents();
    std::vector<std::string> faults;
    // A dialog's widgets are also the window's children: each once.
    std::set<QWidget*> seen;
    for (QWidget* w : VisibleWidgets()) {
      if (!IsControl(w) || !seen.insert(w).second) continue;
      for (const std::string& fault : NameFaults(w)) faults.push_back(place + ": " + fault);
    }
    return faults;
  }
};

TEST_F(KeyboardTest, EveryControlHasANameInBothThemes) {
  Start();
  std::vector<std::string> faults = FaultsHere("password screen, create");
  Stop();
  StartFilled();
  for (const char* theme : {"light", "dark"}) {
    widgets::ApplyTheme(theme, 1.0);
    for (const Place& place : Places()) {
      place.show();
      for (std::string& fault : FaultsHere(place.name + " (" + theme + ")")) {
        faults.push_back(std::move(fault));
      }
    }
  }
  Home(shell::kClarifyTab);
  while (clarify_tab()->current_item()) {
    clarify_tab()->outcome()->setFocus();
    Shortcut(Ctrl(Qt::Key_T));
  }
  for (std::string& fault : FaultsHere("clarify, all clear")) faults.push_back(std::move(fault));
  app().LockApp();
  for (std::string& fault : FaultsHere("password screen, open")) faults.push_back(std::move(fault));
  EXPECT_EQ(faults, std::vector<std::string>{});
}

}  // namespace
}  // namespace tarnwick::testing
