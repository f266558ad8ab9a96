/*
 * Builds the Advanced settings page and the progress bar that shows a rebuild. RebuildProgressBar
 * stores its range and value as doubles, and every setter ends in Draw, which maps them onto Qt's
 * integer range. AdvancedSettings adds the rebuild and replay rows only when the "rebuilding" flag
 * is on, and the screenshot button only on a desktop. Rebuild hands the core a callback that
 * widens the bar's range whenever the reported maximum changes. Replay passes the entry's text to
 * the core as the aggregate identifier.
 */
#include "shell/advanced_settings.h"

#include <QHBoxLayout>
#include <QMainWindow>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core.h"
#include "shell/settings_view.h"
#include "shell/tarnwick.h"
#include "widgets/entries.h"
#include "widgets/i18n.h"
#include "widgets/labels.h"

namespace tarnwick::shell {
namespace {

using widgets::Tr;

// The bar's steps over its whole range.
constexpr int kSteps = 1000;

}  // namespace

RebuildProgressBar::RebuildProgressBar(QWidget* parent) : QProgressBar(parent) {
  setTextVisible(false);
  Draw();
}

void RebuildProgressBar::SetRange(double minimum, double maximum) {
  minimum_ = minimum;
  maximum_ = maximum;
  Draw();
}

void RebuildProgressBar::SetValue(double value) {
  value_ = value;
  Draw();
}

void RebuildProgressBar::Draw() {
  const double width = maximum_ - minimum_;
  // The drawn step and top are taken before the change, so the repaint below runs only when the
  // visible bar differs.
  const int before = value();
  const int top_before = maximum();
  if (width <= 0) {
    // Qt draws a range without width as busy; show empty or full instead.
    setRange(0, 1);
    // With a zero-width range the value decides alone. For example, minimum 0, maximum 0 and value
    // 0 give 1 of 1 (full), and a value of -1 gives 0 (empty).
    setValue(value_ >= maximum_ ? 1 : 0);
  } else {
    setRange(0, kSteps);
    // Worked example: minimum 0, maximum 40000 and value 12345 give 12345 / 40000 * 1000 =
    // 308.625, which rounds to 309. A value past the maximum is clamped to 1000.
    setValue(
        std::clamp(static_cast<int>(std::lround((value_ - minimum_) / width * kSteps)), 0, kSteps));
  }
  // The rebuild holds the interface thread: draw now, when something moved.
  if (isVisible() && (value() != before || maximum() != top_before)) repaint();
}

AdvancedSettings::AdvancedSettings(Tarnwick& app, QWidget* parent) : QWidget(parent), app_(app) {
  progress_ = new RebuildProgressBar();
  // A range of width 1 with value 0 draws an empty bar until the first report arrives.
  progress_->SetRange(0, 1);
  auto* rebuild =
      new widgets::CustomButton(Tr("settings.rebuild", "Rebuild"), [this] { Rebuild(); });
  aggregate_ = new widgets::CustomEntry();
  auto* replay = new widgets::CustomButton(Tr("settings.replay", "Replay"), [this] { Replay(); });
  widgets::AlignMinWidthOf({rebuild, replay});
  auto* screenshot_size =
      new widgets::CustomButton(Tr("settings.screenshot.button", "Screenshot size"),
                                [this] { app_.window()->resize(600, 600); });
  rebuild_models_label_ = NewRowLabel(Tr("settings.rebuild-models", "Rebuild models"));
  replay_label_ = NewRowLabel(Tr("settings.replay-aggregate", "Replay aggregate"));

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  if (app_.features().IsEnabled("rebuilding")) {
    page->addWidget(LabelledRow(rebuild_models_label_, WithTrailing(progress_, rebuild)));
    page->addWidget(LabelledRow(replay_label_, WithTrailing(aggregate_, replay)));
    widgets::AlignMinWidthOf({rebuild_models_label_, replay_label_});
    app_.AddGlobalShortcuts({aggregate_});
  } else {
    // Kept for the label alignment and the accessors, never shown.
    for (QWidget* unused :
         {static_cast<QWidget*>(progress_), static_cast<QWidget*>(rebuild),
          static_cast<QWidget*>(aggregate_), static_cast<QWidget*>(replay),
          static_cast<QWidget*>(rebuild_models_label_), static_cast<QWidget*>(replay_label_)}) {
      unused->setParent(this);
      unused->hide();
    }
  }
  if (app_.is_desktop()) {
    page->addWidget(UnlabelledRow(screenshot_size));
  } else {
    // This button has no parent and is in no layout, so nothing else would delete it.
    delete screenshot_size;
  }
  page->addStretch(1);
}

std::vector<widgets::MinWidthSettable*> AdvancedSettings::Labels() const {
  return {rebuild_models_label_, replay_label_};
}

void AdvancedSettings::Rebuild() {
  (void)app_.core().RebuildReadModels([this](const app::Core::RebuildProgress& p) {
    const auto maximum = static_cast<double>(p.maximum);
    // The range is set again only when the reported maximum changes. Other reports cost one
    // SetValue each.
    if (progress_->Minimum() != 0 || progress_->Maximum() != maximum) {
      progress_->SetRange(0, maximum);
    }
    progress_->SetValue(p.value);
  });
}

void AdvancedSettings::Replay() {
  (void)app_.core().ReplayAggregate(aggregate_->text().toStdString());
}

// The core rebuilds and replays on its own event store, bus and view
// database, the same objects the view hands over here.
SettingsPage NewAdvancedSettings(Tarnwick& app, store::KeelEventStore& /*events*/,
                                 Publisher& /*publisher*/, store::Database& /*views*/) {
  auto* page = new AdvancedSettings(app);
  // The page widget is the AdvancedSettings itself. rows stays null, and labels takes both row
  // labels even when the rows are hidden.
  return SettingsPage{.widget = page, .rows = nullptr, .labels = page->Labels()};
}

}  // namespace tarnwick::shell
