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
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPoint>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QSize>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <ranges>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/core.h"
#include "app/disk_faults.h"
#include "screens/engage_tab.h"
#include "screens/organize_item_buckets.h"
#include "screens/organize_projects.h"
#include "screens/reflect_review_fixture.h"
#include "shell/about_settings.h"
#include "shell/login_widget.h"
#include "shell/settings_view.h"
#include "shell/toolbar.h"
#include "support/log_capture.h"
#include "widgets/accessible.h"
#include "widgets/datetime.h"
#include "widgets/datetime_entry.h"
#include "widgets/focus_pixels.h"
#include "widgets/focus_ring.h"
#include "widgets/i18n.h"
#include "widgets/labels.h"
#include "widgets/reader_events.h"
#include "widgets/theme.h"
#include "widgets/views.h"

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

// Where the keyboard focus is: a widget, and in a list or tree whose rows
// hold buttons, the button of the current row that has it (-1: the row).
struct FocusStop {
  QWidget* widget = nullptr;
  int control = -1;
  bool operator==(const FocusStop&) const = default;
};

FocusStop StopOf(QWidget* w) {
  FocusStop stop{.widget = w};
  if (auto* list = qobject_cast<widgets::CustomList*>(w)) stop.control = list->FocusedControl();
  if (auto* tree = qobject_cast<widgets::CustomTree*>(w)) stop.control = tree->FocusedControl();
  return stop;
}

// What a person hears for a stop: its name (a tab bar is "tabs"); a row's
// button is named after its view: "Attachments: Remove".
std::string Spoken(const FocusStop& stop) {
  QWidget* w = stop.widget;
  if (qobject_cast<QTabBar*>(w) != nullptr) return "tabs";
  QString name = w->accessibleName();
  if (name.isEmpty()) {
    if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w)) {
      name = iface->text(QAccessible::Name);
    }
  }
  if (stop.control >= 0) {
    std::vector<widgets::RowControl> controls;
    if (auto* list = qobject_cast<widgets::CustomList*>(w)) {
      controls = list->Controls(list->currentIndex().row());
    } else if (auto* tree = qobject_cast<widgets::CustomTree*>(w)) {
      controls = tree->Controls(tree->IdOf(tree->currentIndex()));
    }
    QString control = "?";
    if (static_cast<size_t>(stop.control) < controls.size()) {
      const widgets::RowControl& c = controls[stop.control];
      control = c.text.isEmpty() ? c.tooltip : c.text;
    }
    name += ": " + control;
  }
  return widgets::SpokenText(name).toStdString();
}

// Whether a person sees the stop: the widget shown, inside its window and
// not cut away by what holds it; a row's button drawn inside the view.
bool Seen(const FocusStop& stop) {
  QWidget* w = stop.widget;
  if (!w->isVisible()) return false;
  QWidget* window = w->window();
  const QRect area(w->mapTo(window, QPoint(0, 0)), w->size());
  if (!window->rect().contains(area) || w->visibleRegion().isEmpty()) return false;
  if (stop.control < 0) return true;
  auto* view = qobject_cast<QAbstractItemView*>(w);
  QRect button;
  if (auto* list = qobject_cast<widgets::CustomList*>(w)) {
    const int row = list->currentIndex().row();
    const std::vector<widgets::RowControl> controls = list->Controls(row);
    if (static_cast<size_t>(stop.control) < controls.size()) {
      button = list->ControlRect(row, controls[stop.control].id);
    }
  } else if (auto* tree = qobject_cast<widgets::CustomTree*>(w)) {
    const std::string id = tree->IdOf(tree->currentIndex());
    const std::vector<widgets::RowControl> controls = tree->Controls(id);
    if (static_cast<size_t>(stop.control) < controls.size()) {
      button = tree->ControlRect(id, controls[stop.control].id);
    }
  }
  return view != nullptr && view->viewport()->rect().contains(button) && !button.isNull();
}

// Whether `chain` and `want` are one cycle, each read from any of its stops.
bool SameCycle(const std::vector<std::string>& chain, const std::vector<std::string>& want) {
  if (chain.size() != want.size()) return false;
  for (size_t shift = 0; shift < chain.size(); ++shift) {
    if (std::ranges::equal(want, std::views::iota(size_t{0}, chain.size()) |
                                     std::views::transform([&](size_t i) -> const std::string& {
                                       return chain[(i + shift) % chain.size()];
                                     }))) {
      return true;
    }
  }
  return false;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : " > ") + name;
  return out;
}

class KeyboardTest : public ReflectReviewTest {
 protected:
  void TearDown() override {
    widgets::ApplyTheme("light", 1.0);
    if (!kept_folder_.empty()) std::filesystem::remove_all(kept_folder_);
  }

  uint64_t dentist_first_event_ = 0;
  std::string kept_folder_;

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
    dentist_first_event_ = FirstEventOf(dentist_);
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

  // Every place; the texts clicked on the way are looked up as the window
  // looks them up, so that the walk runs in every language.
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
    // Back on the calendar's list from an entry's form.
    places.push_back({"organize calendar after a form", [this] {
                        Home(shell::kOrganizeTab);
                        app().OpenItemInTab(shell::kOrganizeTab, dentist_);
                        Key(Qt::Key_Escape);
                      }});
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
    for (const auto& [page, key] :
         std::vector<std::pair<const char*, const char*>>{{"General", "settings.general"},
                                                          {"Visual", "settings.visual"},
                                                          {"Sync", "settings.sync"},
                                                          {"Advanced", "settings.advanced"},
                                                          {"About", "settings.about"}}) {
      places.push_back({std::string("settings ") + page,
                        [this, page, key] { OpenSettingsPage(widgets::Tr(key, page)); }});
    }
    places.push_back({"change password", [this] {
                        OpenSettingsPage(widgets::Tr("settings.general", "General"));
                        Click(widgets::Tr("settings.password.change-password", "Change password"));
                      }});
    for (const auto& [dialog, key] : std::vector<std::pair<const char*, const char*>>{
             {"Website", "settings.website"},
             {"License Information", "settings.license-information"},
             {"Key Data", "settings.key-data"}}) {
      places.push_back({dialog, [this, dialog, key] {
                          OpenSettingsPage(widgets::Tr("settings.about", "About"));
                          Click(widgets::Tr(key, dialog));
                        }});
    }
    places.push_back({"key import", [this] {
                        OpenSettingsPage(widgets::Tr("settings.about", "About"));
                        shell::ShowKeyImportDialog(app());
                      }});
    places.push_back({"linked devices", [this] {
                        OpenSettingsPage(widgets::Tr("settings.sync", "Sync"));
                        Click(widgets::Tr("settings.linked-devices", "Linked Devices"));
                      }});
    places.push_back({"linked device", [this] {
                        OpenSettingsPage(widgets::Tr("settings.sync", "Sync"));
                        Click(widgets::Tr("settings.linked-devices", "Linked Devices"));
                        ClickRow(DialogList(), 1);
                      }});
    places.push_back({"device name", [this] {
                        OpenSettingsPage(widgets::Tr("settings.sync", "Sync"));
                        Click(widgets::Tr("settings.linked-devices", "Linked Devices"));
                        ClickRow(DialogList(), 1);
                        Click(widgets::Tr("settings.device.rename", "Rename device"));
                      }});
    places.push_back({"device approval", [this] {
                        OpenSettingsPage(widgets::Tr("settings.sync", "Sync"));
                        Click(widgets::Tr("settings.linked-devices", "Linked Devices"));
                        ClickRow(DialogList(), 2);
                        Click(widgets::Tr("settings.device.approve", "Approve device"));
                      }});
    places.push_back({"error", [this] {
                        Home(shell::kCaptureTab);
                        app().ShowError(Error("disk full"));
                      }});
    return places;
  }

  // A step that takes the focus from the control that has it: the keys a
  // person presses, what they do, and what a person hears of the control
  // the focus lands on. `prepare` first puts the focus where the keys are
  // pressed (a row made current by the arrows, a button reached by Tab).
  // `said` is an answer that appears beside the control that keeps the
  // focus, which a person must hear there. `announced` is news that comes
  // while the person is elsewhere in the window (the repair bar): heard
  // once, wherever the focus is, without moving it.
  struct FocusStep {
    std::string keys;
    std::function<void()> press;
    std::string focus;
    std::function<void()> prepare = {};
    std::string said = {};
    std::string announced = {};
  };
  struct FocusPath {
    std::string name;
    std::function<void()> start;
    std::vector<FocusStep> steps;
  };

  // Every path through the window along which a key takes the focus from
  // the control that had it: a saved or closed form, an opened item or
  // view, a tab chosen from a field, the settings and search views opening
  // and closing. Each is walked with the keys alone from where its start
  // leaves the window. The last one clarifies every item away.
  std::vector<FocusPath> FocusPaths() {
    auto key = [this](Qt::Key k) { return [this, k] { Key(k); }; };
    auto shortcut = [this](Qt::Key k) { return [this, k] { Shortcut(Ctrl(k)); }; };
    auto escape = key(Qt::Key_Escape);
    // A row of a tree made current, as the arrow keys would.
    auto row_of = [this](std::function<widgets::CustomTree*()> rows, std::string title) {
      return [this, rows, title] {
        widgets::CustomTree* tree = rows();
        std::string id;
        for (const std::string& shown : tree->ShownIds()) {
          if (tree->Row(shown).title.toStdString() == title || shown == title) id = shown;
        }
        ASSERT_TRUE(tree->Contains(id)) << title;
        tree->setFocus(Qt::TabFocusReason);
        tree->selectionModel()->setCurrentIndex(tree->IndexOf(id), QItemSelectionModel::NoUpdate);
      };
    };
    // A control reached by Tab.
    auto tab_to = [](std::function<QWidget*()> control) {
      return [control] {
        QWidget* w = control();
        ASSERT_NE(w, nullptr);
        w->setFocus(Qt::TabFocusReason);
      };
    };
    auto bucket_tree = [this](std::string_view key) {
      return [this, key] {
        return organize_tab()->bucket(key)->GetContainer()->findChild<widgets::CustomTree*>();
      };
    };
    auto show_bucket = [this, bucket_tree](const char* key) {
      return [this, bucket_tree, key] {
        Home(shell::kOrganizeTab);
        ShowOrganizeBucket(key);
        bucket_tree(key)()->OpenAllBranches();
      };
    };
    auto open_form = [this](std::string* id) {
      return [this, id] {
        Home(shell::kOrganizeTab);
        app().OpenItemInTab(shell::kOrganizeTab, *id);
      };
    };
    auto gear = [this] { return app().toolbar()->settings_button(); };
    auto engage_tree = [this] { return engage_tab()->tree(); };
    auto show_engage = [this] {
      Home(shell::kEngageTab);
      if (!engage_tab()->tree()->IsBranchOpen("Phone")) ClickNode(engage_tab()->tree(), "Phone");
    };
    // The Outcome field of Capture, with the Organize tab back on its list.
    auto capture_field = [this] {
      Home(shell::kOrganizeTab);
      Home(shell::kCaptureTab);
      capture_tab()->outcome()->setFocus(Qt::TabFocusReason);
    };

    std::vector<FocusPath> paths = {
        {"waiting form saved with Control+S",
         open_form(&ask_ann_),
         {{"Control+S in Contact", shortcut(Qt::Key_S), "Waiting For", tab_to([this] {
             return dynamic_cast<screens::OrganizeWaitingBucket*>(organize_tab()->bucket("waiting"))
                 ->contact();
           })},
          {"Escape", escape, "Organize"}}},
        {"calendar form saved with Space on Save",
         open_form(&dentist_),
         {{"Space on Save", key(Qt::Key_Space), "Calendar",
           tab_to([this] { return FindButton("Save"); })}}},
        {"maybe form left with Escape",
         open_form(&piano_),
         {{"Escape in Context", escape, "Maybe", tab_to([this] {
             return dynamic_cast<screens::OrganizeMaybeBucket*>(organize_tab()->bucket("maybe"))
                 ->context();
           })}}},
    };
    // Items opened from their bucket's tree: a filled form opens on its back
    // arrow, a next action without a context in its Context field.
    for (const auto& [key_name, tree_name, item] :
         std::vector<std::tuple<const char*, std::string, std::string>>{
             {"waiting", "Waiting For", ask_ann_},
             {"calendar", "Calendar", dentist_},
             {"maybe", "Maybe", piano_},
             {"archive", "Archive", receipts_},
             {"project", "Projects", health_},
             {"action", "Next Actions", call_mom_}}) {
      paths.push_back(
          {std::string(key_name) + " item opened with Return",
           show_bucket(key_name),
           {{"Return", key(Qt::Key_Return), "Back", row_of(bucket_tree(key_name), item)},
            {"Escape", escape, tree_name},
            {"Escape", escape, "Organize"}}});
    }
    paths.push_back(
        {"next action without a context opened with Return",
         show_bucket("action"),
         {{"Return", key(Qt::Key_Return), "Context", row_of(bucket_tree("action"), "Think")},
          {"Escape", escape, "Next Actions"}}});
    paths.push_back(
        {"engage item opened, closed, finished",
         show_engage,
         {{"Return on Email Bob", key(Qt::Key_Return), "Back", row_of(engage_tree, "Email Bob")},
          {"Escape", escape, "Engage"},
          {"Return on Email Bob", key(Qt::Key_Return), "Back", row_of(engage_tree, "Email Bob")},
          {"Space on Finish", key(Qt::Key_Space), "Engage",
           tab_to([this] { return FindButton(widgets::Tr("finish", "Finish")); })}}});
    paths.push_back(
        {"engage item finished with Control+N",
         show_engage,
         {{"Return on Call mom", key(Qt::Key_Return), "Back", row_of(engage_tree, "Call mom")},
          {"Control+N", shortcut(Qt::Key_N), "Engage"}}});
    paths.push_back(
        {"reflect view and item opened and left",
         [this] {
           Home(shell::kReflectTab);
           if (!tree()->IsBranchOpen("daily")) ClickNode("daily");
         },
         {{"Return on Daily Review: Calendar", key(Qt::Key_Return), "Daily Review: Calendar",
           row_of([this] { return tree(); }, "daily-calendar")},
          {"Return on the first row", key(Qt::Key_Return), "Back",
           [this] {
             widgets::CustomList* rows = ListOf(Frame(tab()->view("daily-calendar")));
             ASSERT_NE(rows, nullptr);
             rows->selectionModel()->setCurrentIndex(rows->model()->index(0, 0),
                                                     QItemSelectionModel::NoUpdate);
           }},
          {"Escape", escape, "Daily Review: Calendar"},
          {"Escape", escape, "Reflect"},
          {"Control+4 with no control focused", shortcut(Qt::Key_4), "Reflect", [this] {
             if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
             app().window()->setFocus(Qt::OtherFocusReason);
           }}}});
    paths.push_back({"tabs chosen with Control+1 to 5 from fields and lists",
                     capture_field,
                     {{"Control+2 in Outcome", shortcut(Qt::Key_2), "Next action"},
                      {"Control+3 in Next action", shortcut(Qt::Key_3), "Organize"},
                      {"Control+4 on Organize", shortcut(Qt::Key_4), "Reflect"},
                      {"Control+5 on Reflect", shortcut(Qt::Key_5), "Engage"},
                      {"Control+1 on Engage", shortcut(Qt::Key_1), "Outcome"},
                      {"Control+5 in Outcome", shortcut(Qt::Key_5), "Engage"},
                      {"Control+3 on Engage", shortcut(Qt::Key_3), "Organize"},
                      {"Control+1 on Organize", shortcut(Qt::Key_1), "Outcome"},
                      {"Control+4 in Outcome", shortcut(Qt::Key_4), "Reflect"}}});
    paths.push_back({"a tab chosen with Control+5 from a form's field",
                     open_form(&piano_),
                     {{"Control+5 in Context", shortcut(Qt::Key_5), "Engage", tab_to([this] {
                         return dynamic_cast<screens::OrganizeMaybeBucket*>(
                                    organize_tab()->bucket("maybe"))
                             ->context();
                       })},
                      // Back where it was left: in the field.
                      {"Control+3 on Engage", shortcut(Qt::Key_3), "Context"}}});
    paths.push_back({"settings and search views opened with their buttons, left with Escape",
                     [this] { Home(shell::kOrganizeTab); },
                     {{"Space on the gear", key(Qt::Key_Space), "tabs", tab_to(gear)},
                      {"Space on the gear", key(Qt::Key_Space), "Organize", tab_to(gear)},
                      {"Space on the gear", key(Qt::Key_Space), "tabs", tab_to(gear)},
                      {"Escape", escape, "Organize"},
                      {"Space on the search button", key(Qt::Key_Space), "Search results",
                       tab_to([this] { return app().toolbar()->search_button(); })},
                      {"Escape", escape, "Organize"}}});
    paths.push_back({"settings left with Escape from a field of a tab",
                     capture_field,
                     {{"Space on the gear", key(Qt::Key_Space), "tabs", tab_to(gear)},
                      {"Escape", escape, "tabs"}}});
    paths.push_back({"search results left with Escape",
                     [this] { Home(shell::kReflectTab); },
                     {{"Control+F, mom, Return",
                       [this] {
                         Shortcut(Ctrl(Qt::Key_F));
                         Type("mom");
                         Key(Qt::Key_Return);
                       },
                       "Search",
                       {},
                       "Found 2 items"},
                      {"Escape in the results", escape, "Reflect",
                       [this] {
                         for (int i = 0; i < 4 && FocusedWidget() != app().toolbar()->result_list();
                              ++i) {
                           Key(Qt::Key_Tab, Qt::ShiftModifier);
                         }
                       }},
                      {"Control+F, mom, Return",
                       [this] {
                         Shortcut(Ctrl(Qt::Key_F));
                         Type("mom");
                         Key(Qt::Key_Return);
                       },
                       "Search",
                       {},
                       "Found 2 items"},
                      {"Escape in the search field", escape, "Reflect"}}});
    // The password screen after a Lock: Return unlocks, and the focus goes
    // once, straight to where the view in front puts it (not by way of the
    // control it had before the Lock).
    auto lock_with_password = [this] {
      app().LockApp();
      ProcessEvents();
      TypeInto(app().login()->password(), "secret");
    };
    auto unlock_with_return = [this] {
      Key(Qt::Key_Return);
      WaitFor([this] { return !app().LoginShown() && app().IdleApart(); });
    };
    paths.push_back({"unlocked with Return on Capture",
                     [this, lock_with_password] {
                       Home(shell::kCaptureTab);
                       lock_with_password();
                     },
                     {{"Return in Password", unlock_with_return, "Outcome"}}});
    paths.push_back({"unlocked with Return on Organize",
                     [this, lock_with_password] {
                       Home(shell::kOrganizeTab);
                       lock_with_password();
                     },
                     {{"Return in Password", unlock_with_return, "Organize"}}});
    // A wrong password: the answer is heard in the field, which keeps the
    // focus for the next try.
    paths.push_back(
        {"a wrong password at the unlock",
         [this, lock_with_password] {
           Home(shell::kCaptureTab);
           lock_with_password();
           app().login()->password()->setText("not the password");
         },
         {{"Return in Password with a wrong password",
           [this] {
             Key(Qt::Key_Return);
             WaitFor([this] { return !app().login()->Busy(); });
           },
           widgets::Tr("login.password", "Password").toStdString(),
           {},
           "Failed to open key file"},
          {"Return in Password", unlock_with_return, "Outcome", [this] { Type("secret"); }}}});
    // Two passwords that differ on the password screen in create mode.
    paths.push_back({"a mismatch in create mode",
                     [this, lock_with_password] {
                       Home(shell::kCaptureTab);
                       lock_with_password();
                       app().login()->SetMode(shell::LoginWidget::kCreate);
                       app().login()->password()->setText("one");
                       app().login()->confirmation()->setText("other");
                       app().login()->confirmation()->setFocus(Qt::TabFocusReason);
                     },
                     {{"Return in Confirm password with another password",
                       key(Qt::Key_Return),
                       widgets::Tr("password.confirm", "Confirm password").toStdString(),
                       {},
                       widgets::Tr("login.password.mismatch", "Password mismatch").toStdString()},
                      {"Return in Password", unlock_with_return, "Outcome", [this] {
                         app().login()->SetMode(shell::LoginWidget::kOpen);
                         app().login()->password()->clear();
                         Type("secret");
                       }}}});
    // The repair page as the focus reaches it, and the heal's end, which
    // takes the focus to the page's note.
    const std::string repairing = widgets::Tr("heal.title", "Tarnwick: Repairing your items")
                                      .remove(QStringLiteral("Tarnwick: "))
                                      .toStdString();
    const std::string rebuilding = widgets::Tr("rebuild.title", "Tarnwick: Rebuilding the views")
                                       .remove(QStringLiteral("Tarnwick: "))
                                       .toStdString();
    // What the repair bar says when damage is found once the person has
    // the tabs, and its button, which starts the repair.
    const std::string offered_heal =
        widgets::Tr("repair.offer.events",
                    "The file events.db (your items) was found damaged: nothing is saved until it "
                    "is repaired from the copies of your items.")
            .toStdString();
    const std::string offered_files =
        widgets::Tr(
            "repair.offer.files",
            "A file of Tarnwick's lists, log or settings was found damaged: repairing makes "
            "it anew, and nothing of your items is lost.")
            .toStdString();
    auto repair_now = [this, key](std::string focus) {
      return FocusStep{"Space on Repair now", key(Qt::Key_Space), std::move(focus),
                       [this] { app().repair_button()->setFocus(Qt::TabFocusReason); }};
    };
    const FocusStep heal_end{"the heal's end",
                             [this] {
                               ReleaseHeals();
                               WaitFor([this] { return !app().Repairing() && app().IdleApart(); });
                             },
                             "OK"};
    // A repair found while the unlock rebuilds the views on the password
    // screen: once the rebuild ends, the focus goes from the password field
    // straight to the repair page, not by way of the tab's field.
    paths.push_back({"events.db found damaged while the unlock rebuilds the views",
                     [this, lock_with_password] {
                       Home(shell::kCaptureTab);
                       lock_with_password();
                       HoldViewsRebuilds(1);
                       app().core().health().Damaged(app::DataHealth::File::kViews,
                                                     Error("a record does not open"));
                     },
                     {{"Return in Password",
                       [this] {
                         Key(Qt::Key_Return);
                         WaitFor([this] { return ViewsRebuildWaits(); });
                       },
                       widgets::Tr("login.password", "Password").toStdString()},
                      {"the rebuild's end",
                       [this] {
                         HoldHeals();
                         app().core().health().Damaged(app::DataHealth::File::kEvents,
                                                       Error("a page does not read"));
                         ReleaseViewsRebuilds();
                         WaitFor([this] { return HealWaits(); });
                       },
                       repairing},
                      heal_end}});
    // What the unlock's reads find before its first focus move: the focus
    // waits in the password field only for the tab's own records (the
    // Organize tab reads them ahead; held here), and damage found meanwhile,
    // by whichever read, takes it once, straight to the repair page, not by
    // way of the tab.
    paths.push_back({"models.db found damaged before the unlock's focus moved",
                     [this, lock_with_password] {
                       Home(shell::kOrganizeTab);
                       lock_with_password();
                       HoldReadsAhead();
                     },
                     {{"Return in Password, a read meets damage while the tab's records wait",
                       [this] {
                         Key(Qt::Key_Return);
                         WaitFor([this] { return !app().LoginShown(); });
                         ProcessEvents();
                         HoldViewsRebuilds(1);
                         app().core().health().Damaged(app::DataHealth::File::kViews,
                                                       Error("a record does not open"));
                         WaitFor([this] { return ViewsRebuildWaits(); });
                       },
                       rebuilding},
                      {"the rebuild's end",
                       [this] {
                         ReleaseViewsRebuilds();
                         ReleaseReadsAhead();
                         WaitFor([this] { return !app().Repairing() && app().IdleApart(); });
                       },
                       "OK"}}});
    // Once the focus has landed, what the unlock's longer work finds (the
    // index build here) leaves it there: the repair bar offers the repair,
    // and a screen reader is told what it says. Its button brings the
    // repair page.
    paths.push_back({"events.db found damaged by the index build once the unlock's focus landed",
                     [this, lock_with_password] {
                       Home(shell::kCaptureTab);
                       lock_with_password();
                       HoldSearchBuilds();
                       HoldHeals();
                     },
                     {{"Return in Password, the index build meets damage",
                       [this] {
                         Key(Qt::Key_Return);
                         WaitFor(
                             [this] { return !app().LoginShown() && !app().UnlockFocusHeld(); });
                         ProcessEvents();
                         app().core().health().Damaged(app::DataHealth::File::kEvents,
                                                       Error("a page does not read"));
                         ReleaseSearchBuilds();
                         WaitFor([this] { return app().RepairOffered(); });
                       },
                       "Outcome",
                       {},
                       {},
                       offered_heal},
                      repair_now(repairing),
                      heal_end}});
    paths.push_back(
        {"locked from the settings and unlocked",
         [this] { OpenSettingsPage(widgets::Tr("settings.general", "General")); },
         {{"Space on Lock", key(Qt::Key_Space), "Password",
           tab_to([this] { return FindButton(widgets::Tr("settings.lock", "Lock")); })},
          {"Return in Password", unlock_with_return, "tabs", [this] { Type("secret"); }}}});
    // Damage found while a field has the focus: the field keeps it, the
    // repair bar says what was found, and its button brings the rebuild
    // page, whose bar says what the page does and how far it got; the end
    // of the repair gives the focus to the note that says what happened.
    paths.push_back({"views found damaged while a field has the focus",
                     [this, capture_field] {
                       capture_field();
                       HoldViewsRebuilds(1);
                     },
                     {{"models.db found damaged",
                       [this] {
                         app().core().health().Damaged(app::DataHealth::File::kViews,
                                                       Error("a record does not open"));
                         WaitFor([this] { return app().RepairOffered(); });
                       },
                       "Outcome",
                       {},
                       {},
                       offered_files},
                      {"Space on Repair now",
                       [this] {
                         Key(Qt::Key_Space);
                         WaitFor([this] { return ViewsRebuildWaits(); });
                       },
                       rebuilding, [this] { app().repair_button()->setFocus(Qt::TabFocusReason); }},
                      {"the rebuild's end",
                       [this] {
                         ReleaseViewsRebuilds();
                         WaitFor([this] { return !app().Repairing() && app().IdleApart(); });
                       },
                       "OK"}}});
    // The answer of the change-password dialog takes the focus.
    auto password_field = [this](std::function<QLineEdit*(shell::ChangePasswordDialog*)> field) {
      return [this, field] {
        auto dialogs = app().window()->findChildren<shell::ChangePasswordDialog*>();
        ASSERT_FALSE(dialogs.empty());
        field(dialogs.back())->setFocus(Qt::TabFocusReason);
      };
    };
    paths.push_back(
        {"a password change answered",
         [this] {
           OpenSettingsPage(widgets::Tr("settings.general", "General"));
           Click(widgets::Tr("settings.password.change-password", "Change password"));
           ProcessEvents();
           auto dialogs = app().window()->findChildren<shell::ChangePasswordDialog*>();
           ASSERT_FALSE(dialogs.empty());
           dialogs.back()->current()->setText("not the password");
           dialogs.back()->new_password()->setText("new");
           dialogs.back()->confirmation()->setText("other");
         },
         {{"Return in Confirm password with another new password", key(Qt::Key_Return),
           widgets::Tr("password.mismatch", "Password mismatch").toStdString(),
           password_field([](auto* d) { return d->confirmation(); })},
          {"Return in Confirm password with a wrong current password",
           [this] {
             Key(Qt::Key_Return);
             WaitFor([this] {
               auto dialogs = app().window()->findChildren<shell::ChangePasswordDialog*>();
               return !dialogs.empty() && !dialogs.back()->Busy();
             });
           },
           widgets::Tr("settings.password.wrong",
                       "The current password is wrong; the password is unchanged")
               .toStdString(),
           password_field([this](auto* d) {
             d->confirmation()->setText("new");
             return d->confirmation();
           })},
          // The window is active again once the dialog is gone.
          {"Escape on the answer",
           [this] {
             Key(Qt::Key_Escape);
             ActivateWindow();
           },
           widgets::Tr("settings.password.change-password", "Change password").toStdString()}}});
    paths.push_back({"an empty Clarify chosen with Control+2 from a field",
                     [this, capture_field] {
                       Home(shell::kClarifyTab);
                       while (clarify_tab()->current_item()) {
                         clarify_tab()->outcome()->setFocus();
                         Shortcut(Ctrl(Qt::Key_T));
                       }
                       capture_field();
                     },
                     {{"Control+2 in Outcome", shortcut(Qt::Key_2), "tabs"},
                      {"Control+1 on the tabs", shortcut(Qt::Key_1), "Outcome"}}});
    // The tab bar, met on the empty Clarify, met again on Capture: a reader
    // that keeps the names it met names it after the tab in front.
    paths.push_back({"the tabs met again on another tab",
                     capture_field,
                     {{"Control+2 in Outcome", shortcut(Qt::Key_2), "tabs"},
                      {"Control+1 on the tabs", shortcut(Qt::Key_1), "Outcome"},
                      {"Tab on the gear", key(Qt::Key_Tab), "tabs", tab_to(gear)}}});
    // Damage that the unlock's reads meet, before the focus moved or once it
    // landed: before, it takes the focus once, from the password field
    // straight to the repair page; once the focus landed, it stays there and
    // the repair bar offers the repair.
    auto release_all = [this](std::string focus) {
      return FocusStep{"the heal's end",
                       [this] {
                         ReleaseSearchBuilds();
                         ReleaseReadsAhead();
                         ReleaseScrubs();
                         ReleaseHeals();
                         WaitFor([this] { return !app().Repairing() && app().IdleApart(); });
                       },
                       focus};
    };
    // A page zeroed while the window was locked on Organize, whose records
    // the focus waits for (held): the unlock, the index build or the day's
    // pass meets it meanwhile.
    paths.push_back({"a zeroed page found before the unlock's focus moved",
                     [this, lock_with_password] {
                       Home(shell::kOrganizeTab);
                       lock_with_password();
                       app::testing::ZeroAPageTheCheckFinds(DataPath("events.db"));
                       NextScrubDay();
                     },
                     {{"Return in Password",
                       [this] {
                         HoldReadsAhead();
                         HoldHeals();
                         Key(Qt::Key_Return);
                         WaitFor([this] { return HealWaits(); });
                       },
                       repairing},
                      release_all("OK")}});
    // The first event of an item stored again since, which no read of the
    // unlock opens (the index build opens only the newest) and the day's
    // pass does, once the focus is in the Capture tab (which reads nothing
    // ahead); the index build waits until then too. The window starts anew
    // on a copy of the folder as the paths above left it, damaged, with the
    // password typed. The heal leaves the item out and a message names it;
    // the window it leaves has an item that cannot be read.
    paths.push_back({"an unreadable event found by the day's pass once the unlock's focus landed",
                     [this] {
                       Home(shell::kCaptureTab);
                       Stop();
                       RestoreFolder();
                       app::testing::SpoilBothCopies(DataPath("events.db"), dentist_first_event_);
                       NextScrubDay();
                       Start();
                       app().window()->resize(960, 680);
                       ActivateWindow();
                       TypeInto(app().login()->password(), "secret");
                     },
                     {{"Return in Password",
                       [this] {
                         HoldSearchBuilds();
                         HoldScrubs();
                         HoldHeals();
                         Key(Qt::Key_Return);
                         WaitFor(
                             [this] { return !app().LoginShown() && !app().UnlockFocusHeld(); });
                         ReleaseSearchBuilds();
                         WaitFor([this] { return ScrubWaits(); });
                         ReleaseScrubs();
                         WaitFor([this] { return app().RepairOffered(); });
                       },
                       "Outcome",
                       {},
                       {},
                       offered_heal},
                      repair_now(repairing),
                      release_all(widgets::Tr("close", "Close").toStdString())}});
    return paths;
  }

  std::string DataPath(const char* name) const {
    return (std::filesystem::path(data_dir()) / name).string();
  }

  // The data folder as it was when KeepFolder ran, in place of what it
  // holds now (the window stopped).
  void KeepFolder() {
    kept_folder_ = std::filesystem::path(data_dir()).string() + ".kept";
    std::filesystem::remove_all(kept_folder_);
    std::filesystem::copy(data_dir(), kept_folder_, std::filesystem::copy_options::recursive);
  }
  void RestoreFolder() {
    if (kept_folder_.empty()) {
      KeepFolder();
      return;
    }
    for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
      std::filesystem::remove_all(entry.path());
    }
    std::filesystem::copy(kept_folder_, data_dir(), std::filesystem::copy_options::recursive);
  }

  // The number of the dentist's first event (its capture), for the paths
  // that spoil it.
  uint64_t FirstEventOf(const std::string& aggregate_id) {
    for (uint64_t n = 1;; ++n) {
      auto header = app().core().events().GetLogHeader(n);
      if (!header || !header->has_value()) return 0;
      if ((*header)->AggregateId == aggregate_id) return n;
    }
  }

  // Walks the Tab chain (Shift+Tab with `backwards`) from the focused
  // widget, or from the first one Tab reaches, round to that stop again.
  // A widget that has the focus without being seen, a lost focus or a
  // chain that never comes back are faults.
  std::vector<std::string> WalkChain(bool backwards, const std::string& place,
                                     std::vector<std::string>& faults) {
    QWidget* first = FocusedWidget();
    if (first == nullptr || first->isWindow()) {
      Key(Qt::Key_Tab);
      first = FocusedWidget();
    }
    if (first == nullptr || first->isWindow()) {
      faults.push_back(place + ": Tab reaches nothing");
      return {};
    }
    const FocusStop start = StopOf(first);
    std::vector<FocusStop> chain = {start};
    for (int i = 0; i < 80; ++i) {
      Key(Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
      QWidget* w = FocusedWidget();
      if (w == nullptr || w->isWindow()) {
        faults.push_back(place + ": the focus left the controls after " + Spoken(chain.back()));
        break;
      }
      const FocusStop now = StopOf(w);
      if (now == start) break;
      if (std::ranges::find(chain, now) != chain.end()) {
        faults.push_back(place + ": the chain turns back at " + Spoken(now));
        break;
      }
      chain.push_back(now);
    }
    std::vector<std::string> names;
    for (const FocusStop& stop : chain) {
      names.push_back(Spoken(stop));
      if (!Seen(stop)) faults.push_back(place + ": focus on a widget not seen: " + Spoken(stop));
    }
    return names;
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

// The Tab chain of every screen and dialog, as a person reads them: the
// screen's own fields and buttons top to bottom and left to right (a form's
// columns one after the other), then the toolbar and the tabs; Shift+Tab
// goes the same way back. Every widget that has the focus on the way is
// seen in the window.
TEST_F(KeyboardTest, TabGoesThroughEveryScreenInReadingOrder) {
  using Chain = std::vector<std::string>;
  // The chains are cycles: "tabs" is a tab bar, "X: Y" the button Y drawn
  // in the current row of the list or tree X.
  const Chain toolbar = {"Search results", "Search", "Settings"};
  auto screen = [&](Chain own) {
    own.insert(own.end(), toolbar.begin(), toolbar.end());
    own.push_back("tabs");
    return own;
  };
  auto settings = [&](Chain own) {
    own.insert(own.begin(), "tabs");
    own.insert(own.end(), toolbar.begin(), toolbar.end());
    return own;
  };
  const Chain detail = screen({"Back", "Description", "Next action"});
  // The picker shows March 2024 from Monday, 26 February; its days are
  // named by their dates.
  Chain picker = {"Previous month", "Month", "Year", "Next month"};
  const char* const weekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  int weekday = 0;
  for (int day = 26; day <= 29; ++day, ++weekday) {
    picker.push_back(std::string(weekdays[weekday % 7]) + " " + std::to_string(day) +
                     " February 2024");
  }
  for (int day = 1; day <= 31; ++day, ++weekday) {
    picker.push_back(std::string(weekdays[weekday % 7]) + " " + std::to_string(day) +
                     " March 2024");
  }
  picker.insert(picker.end(), {"Hour", "Minute", "Now", "Cancel", "Ok"});
  const Chain attached =
      screen({"Outcome", "Description", "Attachments", "Attachments: Remove attachment"});
  const std::map<std::string, Chain> expected = {
      {"password screen, create", {"New password", "Confirm password", "Create"}},
      {"capture", screen({"Outcome", "Description"})},
      {"capture with an attachment", attached},
      {"tabs without labels", attached},
      {"clarify", screen({"Outcome", "Description", "Next action", "Trash", "Maybe", "Archive"})},
      {"organize", screen({"Organize"})},
      {"organize calendar", screen({"Back", "Calendar"})},
      {"organize action", screen({"Back", "Collapse all", "Next Actions"})},
      {"organize waiting", screen({"Back", "Waiting For"})},
      {"organize maybe", screen({"Back", "Maybe"})},
      {"organize project", screen({"Back", "Add Project", "Projects"})},
      {"organize archive", screen({"Back", "Archive"})},
      {"organize calendar after a form", screen({"Back", "Calendar"})},
      {"organize calendar form", screen({"Back", "Outcome", "Description", "Next action", "Project",
                                         "Location", "Start", "End", "Move to", "Save"})},
      {"organize action form", screen({"Back", "Outcome", "Description", "Next action", "Context",
                                       "Project", "Duration", "Energy", "Move to", "Save"})},
      {"organize waiting form", screen({"Back", "Outcome", "Description", "Next action", "Project",
                                        "Contact", "Move to", "Save"})},
      {"organize maybe form", screen({"Back", "Outcome", "Description", "Next action", "Project",
                                      "Context", "Move to", "Save"})},
      {"organize archive form",
       screen({"Back", "Outcome", "Description", "Next action", "Project", "Move to", "Save"})},
      {"organize project form",
       screen({"Back", "Project name", "Description", "Linked items", "Save"})},
      {"date-time picker", picker},
      {"reflect", screen({"Reflect"})},
      {"reflect daily-calendar", screen({"Back", "Daily Review: Calendar"})},
      {"reflect daily-calendar detail", detail},
      {"reflect daily-actions", screen({"Back", "Expand all", "Daily Review: Next Actions"})},
      {"reflect daily-actions detail", detail},
      {"reflect weekly-past-events", screen({"Back", "Weekly Review: Past Events"})},
      {"reflect weekly-past-events detail", detail},
      {"reflect weekly-upcoming-events", screen({"Back", "Weekly Review: Upcoming Events"})},
      {"reflect weekly-upcoming-events detail", detail},
      {"reflect weekly-actions", screen({"Back", "Weekly Review: Past Actions"})},
      {"reflect weekly-actions detail", screen({"Back", "Description", "Next action", "Home"})},
      {"reflect weekly-waiting-items", screen({"Back", "Weekly Review: Waiting For"})},
      {"reflect weekly-waiting-items detail",
       screen({"Back", "Description", "Next action", "Organize", "Finish"})},
      {"reflect weekly-maybe-items", screen({"Back", "Weekly Review: Maybe"})},
      {"reflect weekly-maybe-items detail", screen({"Back", "Home", "Description", "Next action",
                                                    "Organize", "Review again in", "Revise"})},
      {"reflect weekly-projects", screen({"Back", "Weekly Review: Active Projects"})},
      {"reflect weekly-projects detail", screen({"Back", "Description", "Deactivate"})},
      {"reflect history-retrospective", screen({"Back", "History: Retrospective"})},
      {"reflect history-retrospective detail", detail},
      {"reflect history-archive", screen({"Back", "History: Archive"})},
      {"reflect history-archive detail", detail},
      {"engage", screen({"Engage", "Engage: Sort by time", "Engage: Sort by energy"})},
      {"engage item",
       screen({"Back", "Description", "Next action", "Organize", "Archive", "Finish"})},
      // The results list, then the toolbar; the tabs are hidden.
      {"search mom", {"Search results", "Search results", "Search", "Settings"}},
      {"search nothing like it", {"Search results", "Search results", "Search", "Settings"}},
      {"settings General", settings({"Weekly review", "Change password", "Lock"})},
      {"settings Visual", settings({"default", "Interface scale", "top", "Toolbar labels"})},
      {"settings Sync",
       settings({"Sign up ...", "Email address", "Password", "Login", "Linked Devices"})},
      {"settings Advanced", settings({"Rebuild", "Replay aggregate", "Replay", "Screenshot size"})},
      {"settings About", settings({"Website", "License Information", "Key Data"})},
      {"change password",
       {"Current password", "New password", "Confirm password", "Close", "Change"}},
      {"Website", {"tarnwick.co", "Close"}},
      {"License Information", {"License Information", "Close"}},
      {"Key Data", {"Export (encrypted)", "Close"}},
      {"key import", {"Data"}},
      {"linked devices", {"Linked Devices", "Close"}},
      {"linked device", {"Rename device", "Remove device", "Close"}},
      {"device name", {"Device name", "Cancel", "Rename"}},
      {"device approval", {"Device name", "Cancel", "Approve"}},
      {"error", {"OK"}},
      {"clarify, all clear", screen({})},
      {"password screen, open", {"Password", "Open"}},
  };
  std::vector<std::string> faults;
  auto walk = [&](const std::string& place) {
    ProcessEvents();
    Chain forward = WalkChain(false, place, faults);
    Chain backward = WalkChain(true, place, faults);
    std::ranges::reverse(backward);
    auto it = expected.find(place);
    const Chain want = it != expected.end() ? it->second : Chain{"?"};
    if (!SameCycle(forward, want)) {
      faults.push_back(place + ": Tab goes " + Joined(forward) + "\n  instead of " + Joined(want));
    }
    if (!SameCycle(backward, forward)) {
      faults.push_back(place + ": Shift+Tab goes back " + Joined(backward));
    }
  };
  Start();
  walk("password screen, create");
  Stop();
  StartFilled();
  for (const Place& place : Places()) {
    place.show();
    walk(place.name);
  }
  Home(shell::kClarifyTab);
  while (clarify_tab()->current_item()) {
    clarify_tab()->outcome()->setFocus();
    Shortcut(Ctrl(Qt::Key_T));
  }
  walk("clarify, all clear");
  app().LockApp();
  walk("password screen, open");
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
}

// Where a step takes the focus from the control that had it, the focus
// lands on a control a person sees: the screen's list or tree with its
// current row, a form's back arrow or the field its screen asks for, the
// settings' page tabs, the tab of a screen that shows a text alone.
TEST_F(KeyboardTest, TheFocusLandsOnASeenControlAfterEveryStepThatTakesIt) {
  StartFilled();
  std::vector<std::string> faults;
  for (const FocusPath& path : FocusPaths()) {
    path.start();
    ProcessEvents();
    for (const FocusStep& step : path.steps) {
      if (step.prepare) step.prepare();
      ProcessEvents();
      step.press();
      ProcessEvents();
      const std::string where = path.name + ", " + step.keys;
      QWidget* w = FocusedWidget();
      // In the window, or in a dialog over it.
      if (w == nullptr || w->isWindow() ||
          (w->window() != app().window() && w->window()->parentWidget() != app().window())) {
        faults.push_back(where + ": the focus is on no control of the window");
        break;
      }
      const FocusStop stop = StopOf(w);
      if (!Seen(stop)) faults.push_back(where + ": the focus is on a control not seen");
      if (Spoken(stop) != step.focus) {
        faults.push_back(where + ": the focus is on " + Spoken(stop) + ", not on " + step.focus);
      }
      if (auto* view = qobject_cast<QAbstractItemView*>(w);
          view != nullptr && !view->currentIndex().isValid()) {
        faults.push_back(where + ": " + Spoken(stop) + " draws no current row");
      }
    }
  }
  EXPECT_EQ(faults, std::vector<std::string>{});
}

// ---- Screen readers ----

// What a row of a list or tree shows, as the view reads it: the row's title
// and value and its buttons.
struct ShownRow {
  widgets::RowData data;
  std::vector<widgets::RowControl> controls;
};

std::vector<ShownRow> ShownRowsOf(QWidget* w) {
  std::vector<ShownRow> rows;
  if (auto* list = qobject_cast<widgets::CustomList*>(w)) {
    for (int i = 0; i < list->RowCount(); ++i) rows.push_back({list->Row(i), list->Controls(i)});
  } else if (auto* tree = qobject_cast<widgets::CustomTree*>(w)) {
    for (const std::string& id : tree->ShownIds()) {
      rows.push_back({tree->Row(id), tree->Controls(id)});
    }
  }
  return rows;
}

QString SpokenName(const widgets::RowControl& control) {
  return control.text.isEmpty() ? control.tooltip : widgets::SpokenText(control.text);
}

std::string RoleName(QAccessible::Role role) {
  static const std::map<QAccessible::Role, std::string> names = {
      {QAccessible::Window, "window"},
      {QAccessible::Dialog, "dialog"},
      {QAccessible::Client, "client"},
      {QAccessible::Button, "button"},
      {QAccessible::CheckBox, "check box"},
      {QAccessible::RadioButton, "radio button"},
      {QAccessible::ComboBox, "select"},
      {QAccessible::EditableText, "text"},
      {QAccessible::StaticText, "label"},
      {QAccessible::List, "list"},
      {QAccessible::ListItem, "list item"},
      {QAccessible::Tree, "tree"},
      {QAccessible::TreeItem, "tree item"},
      {QAccessible::PageTabList, "tabs"},
      {QAccessible::PageTab, "tab"},
      {QAccessible::ScrollBar, "scroll bar"},
      {QAccessible::Grouping, "group"},
      {QAccessible::ToolBar, "tool bar"},
      {QAccessible::Pane, "pane"},
      {QAccessible::Separator, "separator"},
      {QAccessible::SpinBox, "spin box"},
      {QAccessible::Graphic, "image"},
      {QAccessible::Table, "table"},
      {QAccessible::Cell, "cell"},
      {QAccessible::ProgressBar, "progress bar"},
      {QAccessible::Link, "link"},
      {QAccessible::LayeredPane, "layered pane"},
      {QAccessible::PopupMenu, "menu"},
      {QAccessible::ToolTip, "tooltip"},
      {QAccessible::Slider, "slider"},
      {QAccessible::Indicator, "indicator"},
  };
  auto it = names.find(role);
  return it == names.end() ? "role " + std::to_string(int(role)) : it->second;
}

// One line for an object as a screen reader meets it: role, name, value,
// the states that matter here and its actions.
std::string Heard(QAccessibleInterface* iface) {
  std::string line =
      RoleName(iface->role()) + " \"" + iface->text(QAccessible::Name).toStdString() + "\"";
  if (const QString value = iface->text(QAccessible::Value); !value.isEmpty()) {
    line += " = \"" + value.toStdString() + "\"";
  }
  if (const QString description = iface->text(QAccessible::Description); !description.isEmpty()) {
    line += " (" + description.toStdString() + ")";
  }
  const QAccessible::State state = iface->state();
  if (state.checkable) line += state.checked ? " [checked]" : " [not checked]";
  if (state.expandable) line += state.expanded ? " [open]" : " [closed]";
  if (state.focused) line += " [focused]";
  if (state.disabled) line += " [disabled]";
  if (QAccessibleActionInterface* actions = iface->actionInterface()) {
    QStringList names = actions->actionNames();
    names.removeAll(QAccessibleActionInterface::setFocusAction());
    if (!names.isEmpty()) line += " {" + names.join(", ").toStdString() + "}";
  }
  return line;
}

// The accessibility tree below `iface` as indented lines, without the
// objects that are not shown.
void WriteTree(QAccessibleInterface* iface, int depth, std::string& out) {
  if (iface == nullptr || iface->state().invisible) return;
  out += std::string(2 * depth, ' ') + Heard(iface) + "\n";
  for (int i = 0; i < iface->childCount(); ++i) WriteTree(iface->child(i), depth + 1, out);
}

// Where the last focus event sent for a row or its button pointed, as it
// stood then.
struct HeardFocus {
  std::string role;
  QString name;
  QPointer<QObject> owner;  // the widget the object belongs to
  int position = -1;        // among its parent's children
};
HeardFocus last_focus;

// The widget an accessible object is or belongs to.
QWidget* OwnerOf(QAccessibleInterface* iface) {
  for (QAccessibleInterface* at = iface; at != nullptr; at = at->parent()) {
    if (QObject* object = at->object()) return qobject_cast<QWidget*>(object);
  }
  return nullptr;
}

class ScreenReaderTest : public KeyboardTest {
 protected:
  void SetUp() override {
    KeyboardTest::SetUp();
    widgets::SetViewEventObserver([](QAccessibleEvent* event) {
      if (event->type() != QAccessible::Focus) return;
      QAccessibleInterface* focused = event->accessibleInterface();
      if (focused == nullptr) return;
      QAccessibleInterface* parent = focused->parent();
      last_focus = {.role = RoleName(focused->role()),
                    .name = focused->text(QAccessible::Name),
                    .owner = OwnerOf(focused),
                    .position = parent == nullptr ? -1 : parent->indexOfChild(focused)};
    });
  }
  void TearDown() override {
    widgets::SetViewEventObserver({});
    KeyboardTest::TearDown();
  }

  // What is wrong with what screen readers get from the widget; empty when
  // nothing is. Rows are checked against the view's own reading of them.
  std::vector<std::string> AccessFaults(QWidget* w, std::set<std::string>& buttons_heard) {
    std::vector<std::string> faults;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    if (iface == nullptr) return faults;
    auto fault = [&](const std::string& what) {
      faults.push_back(what + ": " + testing::Describe(w));
    };
    if (auto* select = qobject_cast<QComboBox*>(w)) {
      const QString name = iface->text(QAccessible::Name);
      if (!select->accessibleName().isEmpty() && name != select->accessibleName()) {
        fault("select named \"" + name.toStdString() + "\" instead of \"" +
              select->accessibleName().toStdString() + "\"");
      }
      if (select->lineEdit() != nullptr) {
        QAccessibleInterface* text = QAccessible::queryAccessibleInterface(select->lineEdit());
        if (text->text(QAccessible::Name).trimmed().isEmpty())
          fault("select's text without a name");
      }
      return faults;
    }
    if (qobject_cast<widgets::CustomList*>(w) == nullptr &&
        qobject_cast<widgets::CustomTree*>(w) == nullptr) {
      return faults;
    }
    const std::vector<ShownRow> rows = ShownRowsOf(w);
    if (iface->childCount() != static_cast<int>(rows.size())) {
      fault(std::to_string(iface->childCount()) + " accessible rows for " +
            std::to_string(rows.size()) + " shown");
      return faults;
    }
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
      QAccessibleInterface* row = iface->child(i);
      const ShownRow& shown = rows[size_t(i)];
      const std::string title = shown.data.title.toStdString();
      if (row == nullptr || row->parent() != iface || iface->indexOfChild(row) != i) {
        fault("row " + title + " not a child of its view");
        continue;
      }
      QString name = shown.data.title;
      if (!shown.data.value.isEmpty()) name += ", " + shown.data.value;
      if (row->text(QAccessible::Name) != name) {
        fault("row named \"" + row->text(QAccessible::Name).toStdString() + "\" instead of \"" +
              name.toStdString() + "\"");
      }
      std::vector<widgets::RowControl> controls;
      for (const widgets::RowControl& control : shown.controls) {
        if (!control.hidden) controls.push_back(control);
      }
      if (row->childCount() != static_cast<int>(controls.size())) {
        fault("row " + title + " has " + std::to_string(row->childCount()) +
              " accessible buttons for " + std::to_string(controls.size()) + " shown");
        continue;
      }
      for (int k = 0; k < static_cast<int>(controls.size()); ++k) {
        const widgets::RowControl& control = controls[size_t(k)];
        QAccessibleInterface* button = row->child(k);
        const std::string where = "button " + SpokenName(control).toStdString() + " of " + title;
        if (button == nullptr || button->parent() != row || row->indexOfChild(button) != k) {
          fault(where + " not a child of its row");
          continue;
        }
        if (button->role() != QAccessible::Button ||
            button->text(QAccessible::Name) != SpokenName(control)) {
          fault(where + " heard as " + Heard(button));
        }
        QAccessibleActionInterface* actions = button->actionInterface();
        if (actions == nullptr ||
            !actions->actionNames().contains(QAccessibleActionInterface::pressAction())) {
          fault(where + " cannot be pressed");
        }
        const QAccessible::State state = button->state();
        if (state.checkable != control.checkable || state.checked != control.checked) {
          fault(where + " heard as " + Heard(button));
        }
        if (!row->rect().contains(button->rect()) || button->rect().isEmpty()) {
          fault(where + " not within its row");
        }
        buttons_heard.insert(Heard(button));
      }
    }
    return faults;
  }
};

// Every list's and tree's rows, with their values, and the buttons drawn in
// them are objects a screen reader finds, names and presses; every select
// is named by its label, its text field too. The tree of every screen is
// written next to the screenshots.
TEST_F(ScreenReaderTest, RowButtonsSelectsAndCountsAreHeard) {
  StartFilled();
  std::vector<std::string> faults;
  std::set<std::string> buttons_heard;
  std::string trees;
  for (const Place& place : Places()) {
    place.show();
    ProcessEvents();
    std::set<QWidget*> seen;
    for (QWidget* w : VisibleWidgets()) {
      if (!seen.insert(w).second) continue;
      for (const std::string& fault : AccessFaults(w, buttons_heard)) {
        faults.push_back(place.name + ": " + fault);
      }
    }
    trees += "== " + place.name + "\n";
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible()) WriteTree(QAccessible::queryAccessibleInterface(top), 0, trees);
    }
  }
  EXPECT_EQ(faults, std::vector<std::string>{});
  // The row buttons of each kind were met.
  for (const char* button : {"button \"Remove attachment\" {Press}", "button \"Finish\" {Press}",
                             "button \"Sort by time\" [checked] {Press}",
                             "button \"Sort by energy\" [not checked] {Press}"}) {
    EXPECT_TRUE(buttons_heard.contains(button)) << button;
  }
  QFile file(ScreenshotFolder() + "/accessibility-tree.txt");
  if (file.open(QIODevice::WriteOnly)) file.write(QByteArray::fromStdString(trees));
}

// The focus given to every list and tree of every screen (the organize
// buckets, the engage contexts, the reflect views among them), then Home,
// the arrows and End: the view names its current row, and each move of the
// current row sends a focus event that names that row, at its place among
// the shown rows.
TEST_F(ScreenReaderTest, MovingThroughEveryListAndTreeNamesTheCurrentRow) {
  StartFilled();
  const std::vector<std::pair<Qt::Key, std::string>> moves = {{Qt::Key_Home, "Home"},
                                                              {Qt::Key_Down, "Down"},
                                                              {Qt::Key_Down, "Down"},
                                                              {Qt::Key_End, "End"},
                                                              {Qt::Key_Up, "Up"}};
  std::vector<std::string> faults;
  int moved = 0;
  std::set<std::string> trees;
  for (const Place& place : Places()) {
    place.show();
    ProcessEvents();
    std::vector<QAbstractItemView*> views;
    for (QWidget* w : VisibleWidgets()) {
      auto* view = qobject_cast<QAbstractItemView*>(w);
      if (ShownRowsOf(w).size() >= 2 && w->isEnabled() &&
          std::ranges::find(views, view) == views.end()) {
        views.push_back(view);
      }
    }
    for (QAbstractItemView* view : views) {
      auto* tree = qobject_cast<widgets::CustomTree*>(view);
      // The current row as a person sees it: its name and its place.
      auto current = [&]() -> std::pair<QString, int> {
        const QModelIndex index = view->currentIndex();
        widgets::RowData row;
        int position = -1;
        if (tree != nullptr) {
          const std::vector<std::string> shown = tree->ShownIds();
          const auto at = std::ranges::find(shown, tree->IdOf(index));
          if (at != shown.end()) position = static_cast<int>(at - shown.begin());
          row = tree->Row(tree->IdOf(index));
        } else {
          position = index.row();
          row = static_cast<widgets::CustomList*>(view)->Row(index.row());
        }
        return {row.value.isEmpty() ? row.title : row.title + ", " + row.value, position};
      };
      auto check = [&](const std::string& step) {
        const auto [row, position] = current();
        if (last_focus.owner != view || last_focus.name != row || last_focus.position != position) {
          faults.push_back(place.name + ": " + step + " in " + testing::Describe(view) +
                           " onto \"" + row.toStdString() + "\" (row " + std::to_string(position) +
                           ") is heard as \"" + last_focus.name.toStdString() + "\" (row " +
                           std::to_string(last_focus.position) + ")");
        }
      };
      view->clearFocus();
      last_focus = {};
      view->setFocus(Qt::TabFocusReason);
      ProcessEvents();
      if (view->hasFocus() && view->currentIndex().isValid()) check("the focus given");
      for (const auto& [key, name] : moves) {
        if (!view->isVisible() || !view->hasFocus()) break;
        const QModelIndex before = view->currentIndex();
        last_focus = {};
        Key(key);
        if (!view->hasFocus() || view->currentIndex() == before ||
            !view->currentIndex().isValid()) {
          continue;
        }
        ++moved;
        if (tree != nullptr) trees.insert(place.name);
        check(name);
      }
    }
  }
  EXPECT_EQ(faults, std::vector<std::string>{});
  EXPECT_GT(moved, 0);
  // The trees of the three tabs that have them were walked.
  for (const char* place : {"organize", "engage", "reflect"}) {
    EXPECT_TRUE(std::ranges::any_of(trees, [&](const std::string& name) {
      return name.starts_with(place);
    })) << place;
  }
}

// A row button pressed by a screen reader does what a click does: the
// energy sort becomes the one in use.
TEST_F(ScreenReaderTest, PressingASortButtonSortsTheContext) {
  StartFilled();
  Home(shell::kEngageTab);
  ClickNode(engage_tab()->tree(), "Phone");
  QAccessibleInterface* view = QAccessible::queryAccessibleInterface(engage_tab()->tree());
  auto button = [&](const QString& name) -> QAccessibleInterface* {
    for (int i = 0; i < view->childCount(); ++i) {
      QAccessibleInterface* row = view->child(i);
      for (int k = 0; k < row->childCount(); ++k) {
        if (row->child(k)->text(QAccessible::Name) == name) return row->child(k);
      }
    }
    return nullptr;
  };
  ASSERT_NE(button("Sort by energy"), nullptr);
  EXPECT_FALSE(button("Sort by energy")->state().checked);
  button("Sort by energy")->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ProcessEvents();
  ASSERT_NE(button("Sort by energy"), nullptr);
  EXPECT_TRUE(button("Sort by energy")->state().checked);
  EXPECT_FALSE(button("Sort by time")->state().checked);
}

// Where the screen reader's focus is: followed from the window down to the
// object that has it.
QAccessibleInterface* AccessibleFocus(QWidget* window) {
  QAccessibleInterface* at = QAccessible::queryAccessibleInterface(window);
  for (int depth = 0; at != nullptr && depth < 20; ++depth) {
    QAccessibleInterface* next = at->focusChild();
    if (next == nullptr || next == at) break;
    at = next;
  }
  return at;
}

// Tab and Shift+Tab through every screen: after each step the screen
// reader's focus is where the keyboard's is, on a row's buttons too, and
// moving between a row and its buttons sends the focus event a screen
// reader follows.
TEST_F(ScreenReaderTest, FocusFollowsTabOntoRowButtons) {
  StartFilled();
  std::vector<std::string> faults;
  int buttons = 0;
  for (const Place& place : Places()) {
    for (const bool backwards : {false, true}) {
      place.show();
      ProcessEvents();
      if (FocusedWidget() == nullptr || FocusedWidget()->isWindow()) Key(Qt::Key_Tab);
      if (FocusedWidget() == nullptr) continue;
      const FocusStop start = StopOf(FocusedWidget());
      FocusStop previous = start;
      for (int i = 0; i < 80; ++i) {
        last_focus = {};
        Key(Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
        QWidget* w = FocusedWidget();
        if (w == nullptr) break;
        const FocusStop stop = StopOf(w);
        const std::string where =
            place.name + (backwards ? ": Shift+Tab on " : ": Tab on ") + Spoken(stop);
        QAccessibleInterface* focus = AccessibleFocus(w->window());
        QWidget* owner = OwnerOf(focus);
        const bool view = qobject_cast<QAbstractItemView*>(w) != nullptr;
        const std::string heard = focus == nullptr ? "nothing" : Heard(focus);
        if (stop.control >= 0) {
          ++buttons;
          const std::string named =
              focus == nullptr ? "" : focus->text(QAccessible::Name).toStdString();
          if (owner != w || focus->role() != QAccessible::Button ||
              Spoken(stop) !=
                  widgets::SpokenText(w->accessibleName()).toStdString() + ": " + named) {
            faults.push_back(where + " is heard as " + heard);
          }
          if (last_focus.role != "button" || last_focus.name.toStdString() != named) {
            faults.push_back(where + ": no focus event for it");
          }
        } else if (owner != w && owner != w->focusProxy() &&
                   (owner == nullptr || owner->focusProxy() != w)) {
          faults.push_back(where + " is heard as " + heard);
        } else if (view && focus != nullptr && focus->role() == QAccessible::Button) {
          faults.push_back(where + " is heard as " + heard);
        } else if (view && previous.widget == w && previous.control >= 0 &&
                   (last_focus.owner != w || last_focus.role == "button")) {
          faults.push_back(where + ": no focus event for the row");
        }
        previous = stop;
        if (stop == start) break;
      }
    }
  }
  EXPECT_EQ(faults, std::vector<std::string>{});
  EXPECT_GT(buttons, 0);
}

// Tells `hidden` of every widget of the application that hides, as it
// hides, while it lives.
class HideWatch : public QObject {
 public:
  explicit HideWatch(std::function<void(QWidget*)> hidden) : hidden_(std::move(hidden)) {
    qApp->installEventFilter(this);
  }
  ~HideWatch() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Hide && object->isWidgetType()) {
      hidden_(static_cast<QWidget*>(object));
    }
    return false;
  }

 private:
  std::function<void(QWidget*)> hidden_;
};

// Along every path of FocusPaths, what a screen reader is told while a key
// moves the focus: focus events only for the control the focus lands on
// (the widget, or its current row, button or tab), each while it shows,
// the last of them for that control; no control on the way, no window
// frame, no control that is hidden or hiding. No control that is not
// shown holds the focus at any moment. A new title is told as the
// window's new name. A reader that keeps the name of each control it met,
// and takes in the names it is told anew, names every control that takes
// the focus as it is named then (a tab bar after its tab in front).
TEST_F(KeyboardTest, AKeyThatMovesTheFocusIsHeardOnlyWhereItLands) {
  StartFilled();
  widgets::testing::ReaderEvents ear;
  std::vector<std::string> faults;
  std::string step_name;
  // The names the reader keeps, and what it hears of them.
  std::map<QWidget*, QString> kept_names;
  auto keep_names = [&](const std::vector<widgets::testing::ReaderEvents::Heard>& events,
                        const std::string& where) {
    for (const auto& heard : events) {
      if (!heard.is_widget || heard.widget.isNull()) continue;
      QWidget* w = heard.widget.data();
      if (heard.type == QAccessible::Focus && !where.empty()) {
        if (auto it = kept_names.find(w); it != kept_names.end() && it->second != heard.name) {
          faults.push_back(where + ": a reader that keeps names hears \"" +
                           it->second.toStdString() + "\" for " + heard.Describe());
        }
      }
      if (heard.type == QAccessible::Focus || heard.type == QAccessible::NameChanged) {
        kept_names[w] = heard.name;
      }
    }
  };
  // The focus given to a control that is not shown, or kept by a control
  // while it (or what holds it) hides.
  QObject watch;
  QObject::connect(qApp, &QApplication::focusChanged, &watch, [&](QWidget*, QWidget* now) {
    if (now == nullptr || step_name.empty()) return;
    if (now == app().window()) {
      faults.push_back(step_name + ": the window frame took the focus");
    } else if (!now->isVisible()) {
      faults.push_back(step_name + ": " + testing::Describe(now) + " took the focus unseen");
    }
  });
  // A window started anew has widgets of its own, maybe where the old
  // ones were: a reader meets them for the first time.
  QPointer<QWidget> window_of_names = app().window();
  QPointer<QWidget> kept;  // the control that kept the focus while hiding, once a step
  HideWatch hides([&](QWidget* hidden) {
    QWidget* focused = QApplication::focusWidget();
    if (step_name.empty() || focused == nullptr || focused == kept ||
        focused->window() != app().window()) {
      return;
    }
    if (hidden == focused || hidden->isAncestorOf(focused)) {
      kept = focused;
      faults.push_back(step_name + ": " + Spoken(StopOf(focused)) + " kept the focus while " +
                       hidden->metaObject()->className() + " hid");
    }
  });
  for (const FocusPath& path : FocusPaths()) {
    path.start();
    ProcessEvents();
    for (const FocusStep& step : path.steps) {
      if (step.prepare) step.prepare();
      ProcessEvents();
      if (window_of_names.isNull()) {
        kept_names.clear();
        window_of_names = app().window();
      }
      keep_names(ear.Take(), "");
      QWidget* before = FocusedWidget();
      const QString title = WindowTitle();
      kept = nullptr;
      step_name = path.name + ", " + step.keys;
      step.press();
      ProcessEvents();
      const std::string where = std::exchange(step_name, "");
      QWidget* landed = FocusedWidget();
      std::vector<widgets::testing::ReaderEvents::Heard> focus_events;
      QString named;  // the window's name as last told
      const std::vector<widgets::testing::ReaderEvents::Heard> step_events = ear.Take();
      keep_names(step_events, where);
      for (const auto& heard : step_events) {
        if (heard.type == QAccessible::Focus) focus_events.push_back(heard);
        if (heard.type == QAccessible::NameChanged && heard.is_widget &&
            heard.widget == app().window()) {
          named = heard.name;
        }
      }
      if (WindowTitle() != title && named != WindowTitle()) {
        faults.push_back(where + ": the title \"" + WindowTitle().toStdString() +
                         "\" is heard as \"" + named.toStdString() + "\"");
      }
      for (const auto& heard : focus_events) {
        if (!heard.visible) {
          faults.push_back(where + ": heard " + heard.Describe());
        } else if (heard.widget != landed) {
          faults.push_back(where + ": heard " + heard.Describe() + " on the way to " +
                           (landed == nullptr ? "nothing" : Spoken(StopOf(landed))));
        } else if (!heard.is_widget && !heard.state.focused) {
          faults.push_back(where + ": heard " + heard.Describe() + ", which has not the focus");
        }
      }
      if (landed != nullptr && landed != before &&
          (focus_events.empty() || focus_events.back().widget != landed)) {
        faults.push_back(where + ": the focus on " + Spoken(StopOf(landed)) + " is not heard");
      }
      if (!step.announced.empty()) {
        const QString announced = QString::fromStdString(step.announced);
        const auto alerts = std::ranges::count_if(step_events, [&](const auto& heard) {
          return heard.type == QAccessible::Alert && heard.visible && heard.name == announced;
        });
        if (alerts != 1) {
          faults.push_back(where + ": \"" + step.announced + "\" is announced " +
                           std::to_string(alerts) + " times");
        }
      }
      if (!step.said.empty()) {
        // Told as it appears, and said with the control when a reader
        // reads it again.
        const QString said = QString::fromStdString(step.said);
        const bool alerted = std::ranges::any_of(step_events, [&](const auto& heard) {
          return heard.type == QAccessible::Alert && heard.visible && heard.name == said;
        });
        if (!alerted) faults.push_back(where + ": \"" + step.said + "\" is not announced");
        if (landed == nullptr || landed->accessibleDescription() != said) {
          faults.push_back(
              where + ": the focused control is described by \"" +
              (landed == nullptr ? std::string() : landed->accessibleDescription().toStdString()) +
              "\", not by \"" + step.said + "\"");
        }
      }
    }
  }
  EXPECT_EQ(faults, std::vector<std::string>{});
}

// ---- Languages ----

// The texts a person reads on the shown widgets: labels, button texts,
// tooltips, placeholders, the options of selects (not the suggestions of
// entries, which are the user's), tab texts, names and descriptions for
// screen readers, window titles, and the rows of lists and trees with their
// buttons. Shortcut marks are taken out.
std::vector<QString> ShownTexts(const std::vector<QWidget*>& widgets) {
  std::vector<QString> texts;
  auto add = [&](const QString& text) {
    if (!text.trimmed().isEmpty()) texts.push_back(PlainLabel(text).trimmed());
  };
  for (QWidget* w : widgets) {
    add(w->toolTip());
    add(w->accessibleName());
    add(w->accessibleDescription());
    if (w->isWindow()) add(w->windowTitle());
    if (auto* button = qobject_cast<QAbstractButton*>(w)) add(button->text());
    if (auto* label = qobject_cast<QLabel*>(w)) add(label->text());
    if (auto* entry = qobject_cast<QLineEdit*>(w)) add(entry->placeholderText());
    if (auto* area = qobject_cast<QPlainTextEdit*>(w)) add(area->placeholderText());
    if (auto* select = qobject_cast<QComboBox*>(w)) {
      add(select->placeholderText());
      for (int i = 0; i < select->count() && !select->isEditable(); ++i) add(select->itemText(i));
    }
    if (auto* bar = qobject_cast<QTabBar*>(w)) {
      for (int i = 0; i < bar->count(); ++i) {
        add(bar->tabText(i));
        add(bar->tabToolTip(i));
      }
    }
    for (const ShownRow& row : ShownRowsOf(w)) {
      add(row.data.title);
      add(row.data.value);
      for (const widgets::RowControl& control : row.controls) {
        add(control.text);
        add(control.tooltip);
      }
    }
  }
  return texts;
}

// The texts of a catalogue's entries, plural forms included.
std::set<QString> CatalogueTexts(const std::string& language) {
  std::set<QString> texts;
  for (const auto& [key, entry] : *widgets::Translations().EntriesOf(language)) {
    texts.insert(QString::fromStdString(entry.text));
    for (const auto& [form, text] : entry.forms) texts.insert(QString::fromStdString(text));
  }
  return texts;
}

class LanguageTest : public KeyboardTest {
 protected:
  // Walks every screen in `language`: the labels that are still English (an
  // English catalogue text that the language's catalogue does not hold,
  // looked for in each text and each part of a window title) and the keys
  // the language's catalogue lacks. The texts the system keeps in English
  // in every language are left out:
  // - the calendar form's "Save", the weekly review's "Weekly Review: Maybe"
  //   and "Reflect: Weekly: Maybe", the archive's detail title "History:
  //   Archive: <month> (<day>)" and the "Move to ..." placeholder, fixed
  //   texts of their screens (dates too are written in English everywhere);
  // - the month names and weekday labels of the date-time picker, made
  //   before the catalogues are read;
  // - the fixture's own contexts ("Errands", "Home"), which are the user's
  //   data.
  std::vector<std::string> EnglishLabels(const std::string& language) {
    set_language(language);
    testing::LogCapture log;
    StartFilled();
    std::set<QString> english = CatalogueTexts("en");
    for (const QString& text : CatalogueTexts(language)) english.erase(text);
    std::erase_if(english, [](const QString& text) { return text.contains("{{"); });
    for (const QString& kept : widgets::MonthNames()) english.erase(kept);
    for (const QString& kept : widgets::WeekdayLabels()) english.erase(kept);
    for (const char* data : {"Errands", "Home"}) english.erase(data);
    const QStringList fixed_titles = {"Reflect: Weekly: Maybe", "Weekly Review: Maybe",
                                      "History: Archive: "};
    std::set<std::string> faults;
    for (const Place& place : Places()) {
      place.show();
      ProcessEvents();
      const bool calendar_form =
          place.name == "organize calendar form" || place.name == "date-time picker";
      for (QString text : ShownTexts(VisibleWidgets())) {
        for (const QString& title : fixed_titles) text.replace(title, "");
        for (const QString& part : text.split(": ")) {
          if (!english.contains(part) || (calendar_form && part == "Save")) continue;
          faults.insert(place.name + ": \"" + part.toStdString() + "\"");
        }
      }
    }
    for (const std::string& line : log.Lines()) {
      if (line.starts_with("translation missing: " + language + ": ")) faults.insert(line);
    }
    return {faults.begin(), faults.end()};
  }

  // Each button of a Control+letter shows it: a label that holds the letter
  // marks it, one that lacks it shows the keys in its tooltip; screen
  // readers hear the keys as the description either way.
  std::vector<std::string> ShortcutFaults(const std::string& language) {
    set_language(language);
    StartFilled();
    struct Shortcut {
      const char* place;
      const char* key;
      const char* fallback;
      Qt::Key letter;
    };
    const std::vector<Shortcut> shortcuts = {
        {"clarify", "clarify.trash.label", "Trash", Qt::Key_T},
        {"clarify", "clarify.maybe.label", "Maybe", Qt::Key_M},
        {"clarify", "clarify.archive.label", "Archive", Qt::Key_R},
        {"clarify", "clarify.engage.label", "Do it now", Qt::Key_N},
        {"clarify", "clarify.delegate.label", "Delegate", Qt::Key_G},
        {"clarify", "clarify.schedule.label", "Schedule", Qt::Key_L},
        {"clarify", "clarify.defer.label", "Defer", Qt::Key_D},
        {"capture", "save", "Save", Qt::Key_S},
        {"engage item", "organize", "Organize", Qt::Key_O},
        {"engage item", "finish", "Finish", Qt::Key_N},
        {"organize action form", "save", "Save", Qt::Key_S},
        {"organize project", "organize.projects.add", "Add Project", Qt::Key_P},
        {"organize project form", "save", "Save", Qt::Key_S},
        {"reflect weekly-projects detail", "deactivate", "Deactivate", Qt::Key_D},
    };
    std::map<std::string, Place> places;
    for (const Place& place : Places()) places.emplace(place.name, place);
    std::vector<std::string> faults;
    for (const Shortcut& s : shortcuts) {
      places.at(s.place).show();
      ProcessEvents();
      const QString label = widgets::Tr(s.key, s.fallback);
      const QString keys = widgets::ShortcutText(Ctrl(s.letter));
      const std::string where = std::string(s.place) + ": \"" + label.toStdString() + "\"";
      QAbstractButton* button = FindButton(label);
      if (button == nullptr) {
        faults.push_back(where + " not found");
        continue;
      }
      const bool has_letter =
          label.contains(QKeySequence(s.letter).toString(), Qt::CaseInsensitive);
      if (has_letter != button->text().contains(QChar(0x0332)) ||
          button->toolTip().contains(keys) == has_letter ||
          button->accessibleDescription() != keys) {
        faults.push_back(where + " shows \"" + button->text().toStdString() + "\", tooltip \"" +
                         button->toolTip().toStdString() + "\", description \"" +
                         button->accessibleDescription().toStdString() + "\" for " +
                         keys.toStdString());
      }
    }
    return faults;
  }
};

// What a dialog cuts off of its texts: a label, button or field outside
// the dialog, a wrapped label shorter than its lines, a label or button
// narrower or lower than its text. Empty when it holds them all.
std::vector<std::string> CutTexts(QWidget* dialog, const std::string& where) {
  std::vector<std::string> faults;
  const QString title = dialog->windowTitle();
  for (QWidget* w : dialog->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    auto* label = qobject_cast<QLabel*>(w);
    auto* button = qobject_cast<QAbstractButton*>(w);
    if ((label == nullptr || label->text().isEmpty()) && button == nullptr &&
        qobject_cast<QLineEdit*>(w) == nullptr) {
      continue;
    }
    const std::string what = where + ", \"" + title.toStdString() + "\": " + Describe(w) + " ";
    const QRect in_dialog(w->mapTo(dialog, QPoint(0, 0)), w->size());
    if (!dialog->rect().contains(in_dialog)) {
      faults.push_back(what + "stands outside the dialog");
    }
    if (label != nullptr && label->wordWrap()) {
      if (label->height() < label->heightForWidth(label->width())) {
        faults.push_back(what + "needs " + std::to_string(label->heightForWidth(label->width())) +
                         " pixels of height, has " + std::to_string(label->height()));
      }
    } else if (label != nullptr || button != nullptr) {
      const QSize needs = label != nullptr ? label->minimumSizeHint() : button->minimumSizeHint();
      if (w->width() < needs.width() || w->height() < needs.height()) {
        faults.push_back(what + "needs " + std::to_string(needs.width()) + "x" +
                         std::to_string(needs.height()) + ", has " + std::to_string(w->width()) +
                         "x" + std::to_string(w->height()));
      }
    }
  }
  return faults;
}

// Every dialog and message holds its texts whole at every interface scale,
// opened at that scale or left open while the scale changes, and the
// change-password dialog each of its answers; in each language.
class DialogTextTest : public LanguageTest {
 protected:
  std::vector<std::string> Faults(const std::string& language) {
    set_language(language);
    StartFilled();
    const std::set<std::string> dialogs = {
        "date-time picker", "change password", "Website",       "License Information", "Key Data",
        "key import",       "linked devices",  "linked device", "device name",         "error"};
    std::vector<std::string> faults;
    auto check = [&](const std::string& where) {
      ProcessEvents();
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == app().window() || !top->isVisible()) continue;
        for (std::string& fault : CutTexts(top, where)) faults.push_back(std::move(fault));
      }
    };
    for (const double scale : {0.6, 0.8, 1.0, 1.2, 1.4}) {
      const std::string at = language + " at " + std::to_string(scale).substr(0, 3);
      for (const Place& place : Places()) {
        if (!dialogs.contains(place.name)) continue;
        widgets::ApplyTheme("light", scale);
        place.show();
        check(place.name + ", " + at);
      }
      // A message as long as the longest notes about damaged files.
      widgets::ApplyTheme("light", scale);
      Home(shell::kCaptureTab);
      app().ShowError(Error(
          "the file /home/someone/.local/share/co.tarnwick.app/events.db is damaged and could not "
          "be repaired (no event in it can be read): nothing is saved until it is. Tarnwick tries "
          "again at its next start; or close Tarnwick, put events.db back from a backup and start "
          "Tarnwick again."));
      check("a long message, " + at);
      // The change-password dialog's answers, and the dialog left open
      // while the scale grows.
      widgets::ApplyTheme("light", scale);
      for (const Place& place : Places()) {
        if (place.name == "change password") place.show();
      }
      ProcessEvents();
      auto found = app().window()->findChildren<shell::ChangePasswordDialog*>();
      if (found.empty()) {
        faults.push_back("no change-password dialog");
        continue;
      }
      shell::ChangePasswordDialog* dialog = found.back();
      for (const QString& answer :
           {widgets::Tr("password.changed", "Password changed"),
            widgets::Tr("password.empty", "The password must not be empty"),
            widgets::Tr("password.mismatch", "Password mismatch"),
            widgets::Tr("settings.password.keydata.fail", "Failed to read key data"),
            widgets::Tr("settings.password.write.fail", "Failed to write key data"),
            widgets::Tr("settings.password.other-key",
                        "data.key protects another key than the data in use; the password is "
                        "unchanged"),
            widgets::Tr("settings.password.wrong",
                        "The current password is wrong; the password is unchanged"),
            widgets::Tr("settings.password.update.fail", "Failed to change password")}) {
        dialog->ShowAnswer(answer);
        check("the answer \"" + answer.toStdString() + "\", " + at);
      }
      widgets::ApplyTheme("light", 1.4);
      check("the change-password dialog left open from " + at + " to 1.4");
    }
    widgets::ApplyTheme("light", 1.0);
    return faults;
  }
};

TEST_F(DialogTextTest, EnglishDialogsHoldTheirTextsAtEveryScale) {
  EXPECT_EQ(Faults("en"), std::vector<std::string>{});
}

TEST_F(DialogTextTest, GermanDialogsHoldTheirTextsAtEveryScale) {
  EXPECT_EQ(Faults("de"), std::vector<std::string>{});
}

TEST_F(DialogTextTest, DutchDialogsHoldTheirTextsAtEveryScale) {
  EXPECT_EQ(Faults("nl"), std::vector<std::string>{});
}

TEST_F(LanguageTest, EveryGermanLabelComesFromTheGermanCatalogue) {
  EXPECT_EQ(EnglishLabels("de"), std::vector<std::string>{});
}

TEST_F(LanguageTest, EveryDutchLabelComesFromTheDutchCatalogue) {
  EXPECT_EQ(EnglishLabels("nl"), std::vector<std::string>{});
}

TEST_F(LanguageTest, GermanButtonsShowTheirShortcuts) {
  EXPECT_EQ(ShortcutFaults("de"), std::vector<std::string>{});
  EXPECT_EQ(widgets::ShortcutText(Ctrl(Qt::Key_T)), "Strg+T");
}

TEST_F(LanguageTest, DutchButtonsShowTheirShortcuts) {
  EXPECT_EQ(ShortcutFaults("nl"), std::vector<std::string>{});
}

TEST_F(LanguageTest, EnglishButtonsShowTheirShortcuts) {
  EXPECT_EQ(ShortcutFaults("en"), std::vector<std::string>{});
}

// The focus where the window's users missed it, read from its pixels in
// both themes: the clarify tab's coloured decision buttons, Engage's sort
// buttons and the weekly review's Finish (in the colour of its due date)
// drawn in the rows of their trees. The ring stands at 3:1 or more against
// the button and what surrounds it, and marks that button alone among its
// neighbours (focus_pixels.h).
TEST_F(KeyboardTest, TheFocusStandsOutOnDecisionAndRowButtonsInBothThemes) {
  StartFilled();
  // The picture without a ring: the window itself has the focus (Unfocus
  // would settle it on the screen's list or tab bar).
  auto no_focus = [this] {
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    app().window()->setFocus();
  };
  auto faults_of_button = [this, no_focus](QWidget* button) {
    QWidget* window = app().window();
    const auto in_window = [window](QWidget* w) {
      return QRect(w->mapTo(window, QPoint()), w->size());
    };
    no_focus();
    ProcessEvents();
    const QImage before = window->grab().toImage();
    button->setFocus(Qt::TabFocusReason);
    ProcessEvents();
    const QImage after = window->grab().toImage();
    const QRect rect = in_window(button);
    std::vector<QRect> neighbours;
    for (auto* other : window->findChildren<QAbstractButton*>()) {
      const QRect r = in_window(other);
      if (other != button && other->isVisible() && r.intersects(rect.adjusted(-16, -16, 16, 16))) {
        neighbours.push_back(r);
      }
    }
    return widgets::testing::FocusFaults(before, after, rect, neighbours);
  };
  auto faults_of_row_button = [this, no_focus](widgets::CustomTree* tree, const std::string& id,
                                               const std::string& control) {
    no_focus();
    ProcessEvents();
    const QImage before = tree->viewport()->grab().toImage();
    tree->setFocus(Qt::TabFocusReason);
    tree->selectionModel()->setCurrentIndex(tree->IndexOf(id), QItemSelectionModel::NoUpdate);
    const std::vector<widgets::RowControl> controls = tree->Controls(id);
    std::vector<QRect> neighbours;
    int position = -1;
    for (size_t i = 0; i < controls.size(); ++i) {
      if (controls[i].id == control) {
        position = static_cast<int>(i);
      } else if (QRect r = tree->ControlRect(id, controls[i].id); !r.isNull()) {
        neighbours.push_back(r);
      }
    }
    for (int i = 0; i < 8 && tree->FocusedControl() != position; ++i) Key(Qt::Key_Tab);
    EXPECT_EQ(tree->FocusedControl(), position) << control;
    const QImage after = tree->viewport()->grab().toImage();
    return widgets::testing::FocusFaults(before, after, tree->ControlRect(id, control), neighbours);
  };
  std::vector<std::string> faults;
  auto add = [&](const std::string& where, std::vector<std::string> found) {
    for (const std::string& fault : found) faults.push_back(where + ": " + fault);
  };
  for (const char* theme : {"light", "dark"}) {
    widgets::ApplyTheme(theme, 1.0);
    Home(shell::kClarifyTab);
    // A next action: every decision can be taken.
    if (clarify_tab()->action()->Text().isEmpty()) {
      TypeInto(clarify_tab()->action(), "Find the forms");
    }
    for (int d = 0; d < screens::ClarifyTab::kDecisionCount; ++d) {
      auto* button = clarify_tab()->button(static_cast<screens::ClarifyTab::Decision>(d));
      add(std::string(theme) + " clarify " + button->accessibleName().toStdString(),
          faults_of_button(button));
    }
    clarify_tab()->button(screens::ClarifyTab::kMaybe)->setFocus(Qt::TabFocusReason);
    SaveScreenshot(std::string("focus-clarify-maybe-") + theme);

    Home(shell::kEngageTab);
    if (!engage_tab()->tree()->IsBranchOpen("Phone")) ClickNode(engage_tab()->tree(), "Phone");
    for (const char* control : {screens::kSortByTimeControl, screens::kSortByEnergyControl}) {
      add(std::string(theme) + " engage " + control,
          faults_of_row_button(engage_tab()->tree(), "Phone", control));
    }
    SaveScreenshot(std::string("focus-engage-sort-") + theme);

    Home(shell::kReflectTab);
    const std::string weekly(screens::kWeeklyNode);
    if (!tree()->IsBranchOpen(weekly)) ClickNode(weekly);
    ASSERT_TRUE(FinishButton().has_value());
    add(std::string(theme) + " weekly review Finish",
        faults_of_row_button(tree(), weekly, screens::kFinishControl));
    SaveScreenshot(std::string("focus-weekly-finish-") + theme);
  }
  EXPECT_EQ(faults, std::vector<std::string>{});
}

// The first focus move of an unlock waits for none of the work that grows
// with the data: with the index build held, the other tabs' records not read
// and the day's scrub pass due, the focus is in the Capture tab's field as
// soon as the tab shows (it reads nothing ahead), and what a person types
// goes there; it stays there when that work ends.
TEST_F(KeyboardTest, TheUnlocksFocusWaitsForNoWorkThatGrowsWithTheData) {
  StartAndCreatePassword();
  Home(shell::kCaptureTab);
  app().LockApp();
  HoldSearchBuilds();
  HoldReadsAhead();
  HoldScrubs();
  NextScrubDay();
  TypeInto(app().login()->password(), "secret");
  Key(Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return !app().LoginShown(); }));
  ProcessEvents();
  EXPECT_FALSE(app().UnlockFocusHeld());
  EXPECT_FALSE(app().SearchReady());
  EXPECT_TRUE(app().ReadingAhead());
  EXPECT_FALSE(app().login()->isVisible());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Capture");
  EXPECT_EQ(FocusedWidget(), capture_tab()->outcome());
  Type("Buy milk");
  EXPECT_EQ(capture_tab()->outcome()->text(), "Buy milk");
  ReleaseSearchBuilds();
  ReleaseReadsAhead();
  ASSERT_TRUE(WaitFor([&] { return ScrubWaits(); }));
  ReleaseScrubs();
  ASSERT_TRUE(WaitFor([&] { return app().SearchReady() && app().IdleApart(); }));
  ProcessEvents();
  EXPECT_EQ(FocusedWidget(), capture_tab()->outcome());
  EXPECT_FALSE(app().RepairOffered());
  Shortcut(Ctrl(Qt::Key_S));
  EXPECT_EQ(capture_tab()->outcome()->text(), "");
}

// While the tab in front waits for its own records (Organize reads them
// ahead; held here), it shows at once as it was, its title says so, it
// follows the window's size, and the focus waits in the password field; the
// first key a person presses ends the wait: the focus goes to the tab, the
// key with it, and none stays in the password field.
TEST_F(KeyboardTest, KeysPressedWhileTheTabReadsItsRecordsGoToTheTab) {
  StartAndCreatePassword();
  Home(shell::kOrganizeTab);
  widgets::CustomList* buckets = organize_tab()->list();
  const int row = buckets->currentIndex().row();
  app().LockApp();
  HoldReadsAhead();
  TypeInto(app().login()->password(), "secret");
  Key(Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return !app().LoginShown(); }));
  ProcessEvents();
  EXPECT_TRUE(app().UnlockFocusHeld());
  EXPECT_TRUE(buckets->isVisible());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Organize");
  EXPECT_EQ(FocusedWidget(), app().login()->password());
  // The window resized meanwhile: the tab fills it.
  app().window()->resize(app().window()->size() + QSize(120, 80));
  ProcessEvents();
  EXPECT_EQ(app().content()->size(), app().content()->parentWidget()->size());
  Key(Qt::Key_Down);
  EXPECT_FALSE(app().UnlockFocusHeld());
  EXPECT_FALSE(app().login()->isVisible());
  EXPECT_EQ(FocusedWidget(), buckets);
  EXPECT_EQ(buckets->currentIndex().row(), row + 1);
  EXPECT_EQ(app().login()->password()->text(), "");
  ReleaseReadsAhead();
  ASSERT_TRUE(WaitFor([&] { return app().SearchReady() && !app().ReadingAhead(); }));
  ProcessEvents();
  EXPECT_EQ(FocusedWidget(), buckets);
}

// While a tab waits for its own records after Return, it shows over the
// password screen, which keeps the focus: the window shows each such tab as
// the tab draws itself alone, and nothing of the password screen (its logo,
// its field) through the parts of the tab that draw nothing. Written next
// to the screenshots as unlock-waiting-<tab>.
TEST_F(KeyboardTest, NothingOfThePasswordScreenShowsThroughATabThatWaitsForItsRecords) {
  StartAndCreatePassword();
  app().window()->resize(1100, 800);
  for (const int tab :
       {shell::kClarifyTab, shell::kOrganizeTab, shell::kReflectTab, shell::kEngageTab}) {
    SCOPED_TRACE(shell::kPhases[tab]);
    Home(tab);
    app().LockApp();
    HoldReadsAhead();
    TypeInto(app().login()->password(), "secret");
    Key(Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return !app().LoginShown(); }));
    ProcessEvents();
    ASSERT_TRUE(app().UnlockFocusHeld());
    QWidget* content = app().content();
    const QImage shown =
        app()
            .window()
            ->grab(QRect(content->mapTo(app().window(), QPoint(0, 0)), content->size()))
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    const QImage alone = content->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(shown == alone) << "the password screen shows through";
    SaveScreenshot(std::string("unlock-waiting-") + shell::kPhases[tab], /*settle=*/false);
    ReleaseReadsAhead();
    ASSERT_TRUE(WaitFor([&] { return !app().UnlockFocusHeld() && app().IdleApart(); }));
  }
}

// The tab bar's focus ring goes round the tab in front however that tab
// changed: with Clarify and Engage empty the bar keeps the focus from
// Control+2 to Control+5, and the window changes the bar's tab with its
// signals held back. In both themes the ring is drawn round Engage, none
// round Clarify. Written next to the screenshots as focus-tab-bar-<theme>.
TEST_F(KeyboardTest, TheTabBarsRingFollowsTheTabInFrontInBothThemes) {
  StartAndCreatePassword();
  app().window()->resize(960, 680);
  QWidget* window = app().window();
  QTabBar* bar = app().tabs()->tabBar();
  auto tab_in_window = [&](int index) {
    return QRect(bar->mapTo(window, bar->tabRect(index).topLeft()), bar->tabRect(index).size());
  };
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    widgets::ApplyTheme(theme, 1.0);
    Home(shell::kCaptureTab);
    app().LockApp();
    Unlock("secret");
    ProcessEvents();
    Shortcut(Ctrl(Qt::Key_2));
    ProcessEvents();
    ASSERT_EQ(FocusedWidget(), bar);
    Shortcut(Ctrl(Qt::Key_5));
    ProcessEvents();
    ASSERT_EQ(FocusedWidget(), bar);
    ASSERT_EQ(bar->currentIndex(), shell::kEngageTab);
    QWidget* ring = widgets::ShownFocusRing();
    ASSERT_NE(ring, nullptr);
    const QRect engage = tab_in_window(shell::kEngageTab);
    const QRect ring_in_window(ring->mapTo(window, QPoint()), ring->size());
    EXPECT_EQ(ring_in_window, widgets::FocusRingAround(engage) &
                                  QRect(ring->parentWidget()->mapTo(window, QPoint()),
                                        ring->parentWidget()->size()));
    SaveScreenshot(std::string("focus-tab-bar-") + theme);
    // What the ring changes on screen: round Engage on every side, and
    // nothing at Clarify.
    const QImage after = window->grab().toImage();
    bar->clearFocus();
    window->setFocus();
    ProcessEvents();
    const QImage before = window->grab().toImage();
    EXPECT_EQ(widgets::testing::FocusFaults(before, after, engage, {}), std::vector<std::string>{});
    const QRect clarify = tab_in_window(shell::kClarifyTab);
    int changed_at_clarify = 0;
    for (int y = clarify.top() - 3; y <= clarify.bottom() + 3; ++y) {
      for (int x = clarify.left() - 3; x <= clarify.right() + 3; ++x) {
        if (before.pixelColor(x, y) != after.pixelColor(x, y)) ++changed_at_clarify;
      }
    }
    EXPECT_EQ(changed_at_clarify, 0);
  }
}

// The current row of a tree, reached with the arrow keys (so also
// selected) and not, in both themes: one band from the tree's left edge to
// its right, the branch arrow's room included; its frame 3:1 against the
// row's inside, and the row's edge 3:1 against the row above. Written next
// to the screenshots as current-row-<theme>[-selected].png.
TEST_F(KeyboardTest, TheCurrentTreeRowIsOneBandThatStandsOutInBothThemes) {
  StartFilled();
  std::vector<std::string> faults;
  for (const char* theme : {"light", "dark"}) {
    widgets::ApplyTheme(theme, 1.0);
    Home(shell::kEngageTab);
    widgets::CustomTree* rows = engage_tab()->tree();
    if (!rows->IsBranchOpen("Phone")) ClickNode(rows, "Phone");
    rows->setFocus(Qt::TabFocusReason);
    rows->selectionModel()->setCurrentIndex(rows->IndexOf("Phone"), QItemSelectionModel::NoUpdate);
    rows->clearSelection();
    ProcessEvents();
    for (const bool selected : {false, true}) {
      // Down onto the first action: the arrows select the row they reach.
      if (selected) Key(Qt::Key_Down);
      const QModelIndex current = rows->currentIndex();
      ASSERT_EQ(rows->selectionModel()->isSelected(current), selected);
      const std::string where = std::string(theme) + (selected ? ", selected" : ", not selected");
      const QImage shot = rows->viewport()->grab().toImage();
      const QRect item = rows->visualRect(current);
      const QColor base = rows->palette().color(QPalette::Base);
      // The row starts at the tree's edge, left of the branch arrow's room.
      const int y = item.center().y();
      int left = 0;
      while (left < item.left() && shot.pixelColor(left, y) == base) ++left;
      if (left >= item.left()) faults.push_back(where + ": the row starts with its item");
      if (selected) {
        // A selected row is one band: its top and bottom lines run
        // unbroken in the selection's colour from the tree's edge, past the
        // branch arrow's room, to the row's end (the frame runs inside).
        const QColor band = rows->palette().color(QPalette::Highlight);
        while (left < item.left() && shot.pixelColor(left, item.top()) != band) ++left;
        for (const int line : {item.top(), item.bottom()}) {
          for (int x = left; x < item.right() - 4; ++x) {
            if (shot.pixelColor(x, line) != band) {
              faults.push_back(where + ": the band breaks at x " + std::to_string(x) + ", y " +
                               std::to_string(line));
              break;
            }
          }
        }
      }
      // Down through the row's top edge, where its title leaves room: the
      // row above, the row's edge, the frame, the row's inside.
      const int x = rows->viewport()->width() / 2;
      std::vector<QColor> down;
      for (int at = item.top() - 1; at < item.top() + 8; ++at) {
        if (down.empty() || shot.pixelColor(x, at) != down.back()) {
          down.push_back(shot.pixelColor(x, at));
        }
      }
      const auto ratio = [](const QColor& a, const QColor& b) {
        return widgets::testing::ContrastRatio(a, b);
      };
      // Each change of colour on the way is a line that must stand out.
      for (size_t i = 1; i < down.size(); ++i) {
        if (ratio(down[i - 1], down[i]) < 3.0) {
          faults.push_back(where + ": " + down[i].name().toStdString() + " next to " +
                           down[i - 1].name().toStdString() + " is " +
                           std::to_string(ratio(down[i - 1], down[i])) + ":1");
        }
      }
      if (down.size() < 3) faults.push_back(where + ": no frame along the row's top");
      SaveScreenshot(std::string("current-row-") + theme + (selected ? "-selected" : ""));
    }
  }
  EXPECT_EQ(faults, std::vector<std::string>{});
}

// The keys of the report where a piece of the old current row's frame
// stayed on screen (Organize > Next Actions, Right, Down, Down; Control+4,
// Down, Down), in both themes: what the window shows, read back from what
// was painted, matches the window painted anew. Written next to the
// screenshots as current-row-moved-<where>-<theme>.png, as it stood on
// screen.
TEST_F(KeyboardTest, TheRowTheCurrentRowLeavesIsPaintedAgainWhole) {
  StartFilled();
  std::vector<std::string> faults;
  QWidget* window = app().window();
  auto on_screen = [&] {
    ProcessEvents();
    return window->screen()
        ->grabWindow(window->winId(), 0, 0, window->width(), window->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  };
  struct Walk {
    std::string name;
    std::function<widgets::CustomTree*()> open;
    std::vector<Qt::Key> keys;
  };
  const std::vector<Walk> walks = {
      {"next-actions",
       [this] {
         Home(shell::kOrganizeTab);
         ShowOrganizeBucket("action");
         auto* rows =
             organize_tab()->bucket("action")->GetContainer()->findChild<widgets::CustomTree*>();
         rows->CloseAllBranches();
         rows->setFocus(Qt::TabFocusReason);
         rows->selectionModel()->setCurrentIndex(rows->model()->index(0, 0),
                                                 QItemSelectionModel::NoUpdate);
         return rows;
       },
       {Qt::Key_Right, Qt::Key_Down, Qt::Key_Down}},
      {"reflect",
       [this] {
         Home(shell::kCaptureTab);
         capture_tab()->outcome()->setFocus(Qt::TabFocusReason);
         Shortcut(Ctrl(Qt::Key_4));
         return tree();
       },
       {Qt::Key_Down, Qt::Key_Down}},
  };
  for (const char* theme : {"light", "dark"}) {
    widgets::ApplyTheme(theme, 1.0);
    for (const Walk& walk : walks) {
      widgets::CustomTree* rows = walk.open();
      ASSERT_NE(rows, nullptr);
      ProcessEvents();
      ASSERT_EQ(FocusedWidget(), rows) << walk.name;
      rows->viewport()->repaint();
      for (const Qt::Key key : walk.keys) Key(key);
      const QImage shown = on_screen();
      rows->viewport()->repaint();
      const QImage fresh = on_screen();
      const std::string where = walk.name + "-" + theme;
      shown.save(ScreenshotFolder() + "/current-row-moved-" + QString::fromStdString(where) +
                 ".png");
      const QRect view(rows->viewport()->mapTo(window, QPoint(0, 0)), rows->viewport()->size());
      for (int y = view.top(); y <= view.bottom(); ++y) {
        int x = view.left();
        while (x <= view.right() && shown.pixel(x, y) == fresh.pixel(x, y)) ++x;
        if (x > view.right()) continue;
        const QModelIndex row = rows->indexAt(rows->viewport()->mapFrom(window, QPoint(x, y)));
        faults.push_back(where + ": row " + row.data().toString().toStdString() + " stale from x " +
                         std::to_string(x - view.left()) + " at y " +
                         std::to_string(y - view.top()));
        break;
      }
    }
  }
  EXPECT_EQ(faults, std::vector<std::string>{});
}

}  // namespace
}  // namespace tarnwick::testing
