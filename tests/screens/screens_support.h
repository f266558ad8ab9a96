// Helpers for the screen tests: items put in place through the bus (the
// road the screens take is tested elsewhere), the tabs as their classes, and
// an event store that refuses to save, for the failure paths.
#ifndef TARNWICK_TESTS_SCREENS_SCREENS_SUPPORT_H_
#define TARNWICK_TESTS_SCREENS_SCREENS_SUPPORT_H_

#include <QTabWidget>
#include <QTest>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/core.h"
#include "crypto/cipher.h"
#include "domain/bus.h"
#include "domain/commands.h"
#include "domain/ids.h"
#include "gui_support/gui_fixture.h"
#include "screens/capture_tab.h"
#include "screens/clarify_tab.h"
#include "screens/organize_actions.h"
#include "screens/organize_tab.h"
#include "support/assert_ok.h"
#include "support/log_capture.h"

namespace tarnwick::testing {

// While it lives, the event store saves `allowed` more events and then
// refuses every save with "disk full" (reads keep working), so the command
// that needs the next save fails as a real failure would.
class RefusedSaves {
 public:
  explicit RefusedSaves(app::Core& core, int allowed = 0);
  ~RefusedSaves();
  RefusedSaves(const RefusedSaves&) = delete;
  RefusedSaves& operator=(const RefusedSaves&) = delete;

 private:
  app::Core& core_;
  crypto::CipherPtr original_;
};

// Records the names of the commands it passes on to the bus.
class RecordingSender final : public Sender {
 public:
  explicit RecordingSender(Sender& bus) : bus_(bus) {}
  Status Send(const CallContext& ctx, const Command& command) override;

  std::vector<std::string> names;
  std::vector<std::unique_ptr<Command>> sent;

 private:
  Sender& bus_;
};

// The clarify decisions that put an item into an organize bucket.
enum class Decision { kEngage, kDelegate, kCalendar, kMaybe, kArchive };

// A fixture with the window's tabs at hand and items put in place through
// the bus. Every item gets its own capture time, a second apart, so the
// clarify order is fixed.
class ScreensTest : public GuiTest {
 protected:
  screens::CaptureTab* capture_tab();
  screens::ClarifyTab* clarify_tab();
  screens::OrganizeTab* organize_tab();
  screens::OrganizeActionsBucket* actions_bucket();

  // Sends a command and fails the test when the bus refuses it.
  void SendOk(const Command& command);

  // A captured item waiting in the clarify tab; returns its id.
  std::string Captured(const std::string& outcome, const std::string& description = "");
  // A captured item clarified as a next action.
  std::string NextAction(const std::string& outcome, const std::string& action = "do it");
  // A captured item clarified into the organize bucket of the decision.
  std::string Clarified(const std::string& outcome, Decision decision,
                        const std::string& description = "", const std::string& action = "do it");
  // A next action organized with this context (and project, time estimate,
  // energy and description), linked to the project when one is given.
  std::string OrganizedAction(const std::string& outcome, const std::string& context,
                              const std::string& project_id = "", const std::string& time = "quick",
                              const std::string& energy = "low",
                              const std::string& description = "");
  // A new project; returns its id.
  std::string Project(const std::string& name);

  // Makes the main window the active one again, as the window system does
  // when a dialog over it closes.
  void ActivateWindow();

  // The version of the aggregate as stored (-1 when it has no events).
  int64_t VersionOf(const std::string& id);

  // Control+3, then the bucket's row of the organize tab's list, as a person
  // does (from a bucket shown, Escape first leads back to the list).
  void ShowOrganizeBucket(const char* key);
  // Replaces an entry's text as a person does: select all, then type.
  void Retype(QWidget* entry, const QString& text);
  // Opens the row of `id` in the tree, its group first.
  void OpenFromTree(widgets::CustomTree* tree, const std::string& group, const std::string& id);

  // Opens the next-actions bucket from the organize tab's list, as a person
  // does: Control+3, then the row.
  void OpenActionsBucket();
  // Opens the item's form in the next-actions bucket, as a click on its row
  // does.
  void OpenActionForm(const std::string& id);

  // The ids of the items the read model lists under the next-actions group
  // titled `title` ("Unassigned" or a context).
  std::vector<std::string> ActionsInGroup(const std::string& title);

 private:
  Time next_capture_ = Time::FromDate(2025, 3, 3, 9, 0, 0, 0, Zone::Fixed(3600));
};

}  // namespace tarnwick::testing

#endif  // TARNWICK_TESTS_SCREENS_SCREENS_SUPPORT_H_
