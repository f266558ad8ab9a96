/*
 * Runs key-file writes through Background and routes each outcome either to the dialog that asked
 * or, once that dialog is hidden or deleted, to Unclaimed. running_ counts writes that have
 * started but whose outcome has not been delivered. Idle fires when an outcome brings the count
 * back to zero.
 */
#include "shell/key_file_writes.h"

#include <utility>

#include "app/core.h"
#include "shell/background.h"

namespace tarnwick::shell {

KeyFileWrites::KeyFileWrites(app::Core& core, Background& background)
    : core_(core), background_(background) {}

void KeyFileWrites::Run(QWidget* dialog, Write write, Shown shown) {
  ++running_;
  working_ = write.working;
  app::Core* core = &core_;
  QPointer<QWidget> asked(dialog);
  background_.Run<Outcome>(
      this, [core, work = std::move(write.work)](std::stop_token) { return work(*core); },
      [this, asked, text = std::move(write.text), shown = std::move(shown)](Outcome outcome) {
        --running_;
        const QString told = text(outcome);
        // A dialog that was closed waits only for its deletion.
        if (asked && asked->isVisible()) {
          shown(outcome, told);
        } else {
          emit Unclaimed(told, outcome.status.has_value());
        }
        if (running_ == 0) emit Idle();
      });
}

}  // namespace tarnwick::shell
