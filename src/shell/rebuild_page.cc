/*
 * Shows the page for rebuilding the views or rewriting events.db: a logo, an explanation, a status
 * line and a bar in a centred column. Start records the kind of work and the item count, fills in
 * a default explanation for the two events.db kinds, and resets the display through
 * ShowProgress(0, 0). Each ShowProgress then rewrites the status and the bar and calls Describe,
 * which copies the title and texts into the accessible name and description of both the page and
 * the bar. Title and the status wording both follow the work kind Start set.
 */
#include "shell/rebuild_page.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>
#include <string>

#include "shell/login_widget.h"
#include "widgets/i18n.h"
#include "widgets/icons.h"
#include "widgets/labels.h"

namespace tarnwick::shell {
namespace {

using widgets::Tr;
using widgets::TrN;

// Plain text shows a given explanation literally; NoFocus leaves the bar as the only focus stop.
QLabel* TextLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setFocusPolicy(Qt::NoFocus);
  return label;
}

}  // namespace

RebuildPage::RebuildPage(QWidget* parent) : QWidget(parent) {
  auto* logo = new QLabel(this);
  logo->setAlignment(Qt::AlignCenter);
  logo->setMinimumSize(120, 120);
  logo->setPixmap(widgets::Icon("tarnwick-logo").pixmap(120, 120));
  why_ = TextLabel(this);
  status_ = TextLabel(this);
  progress_ = new QProgressBar(this);
  progress_->setTextVisible(false);
  // The one stop of the page: by Tab too, and Tab stays there.
  progress_->setFocusPolicy(Qt::StrongFocus);
  // Focus given to the page itself passes on to the bar.
  setFocusProxy(progress_);

  // Centred, as the password screen is.
  auto* column = new QWidget(this);
  column->setMaximumWidth(520);
  auto* box = new QVBoxLayout(column);
  box->addWidget(logo);
  box->addSpacing(12);
  box->addWidget(why_);
  box->addSpacing(12);
  box->addWidget(status_);
  box->addWidget(progress_);
  CenterColumn(this, column);
}

QWidget* RebuildPage::FocusStop() const { return progress_; }

QString RebuildPage::Title() const {
  // kViews breaks to the final return, which is also what any value outside the three kinds gets.
  switch (work_) {
    case Work::kViews:
      break;
    case Work::kHeal:
      return Tr("heal.title", "Tarnwick: Repairing your items");
    case Work::kGoOnWithout:
      // The English default is singular only for a count of exactly 1, so 0 gets the plural.
      return TrN("heal.without.title",
                 count_ == 1 ? "Tarnwick: Going on without the unreadable item"
                             : "Tarnwick: Going on without the unreadable items",
                 count_);
  }
  return Tr("rebuild.title", "Tarnwick: Rebuilding the views");
}

void RebuildPage::Start(Work work, const QString& why, int count) {
  work_ = work;
  count_ = count;
  QString text = why;
  // A non-empty `why` wins for every kind; kViews has no default, so an empty `why` hides the
  // label below.
  if (text.isEmpty() && work == Work::kHeal) {
    text = Tr("heal.why",
              "events.db was found damaged. Tarnwick is writing it anew from the copies of your "
              "items; the damaged file is kept beside the new one.");
  } else if (text.isEmpty() && work == Work::kGoOnWithout) {
    text = TrN("heal.without.why",
               count == 1 ? "Tarnwick is writing events.db anew without the item that cannot be "
                            "read. The damaged file is kept beside the new one."
                          : "Tarnwick is writing events.db anew without the items that cannot be "
                            "read. The damaged file is kept beside the new one.",
               count);
  }
  why_->setText(text);
  why_->setVisible(!text.isEmpty());
  // Resets the bar to 0: "0 of 0" for the views, 0 % for events.db.
  ShowProgress(0, 0);
}

void RebuildPage::ShowProgress(int64_t done, int64_t total) {
  if (work_ == Work::kViews) {
    status_->setText(Tr("login.rebuilding", "Rebuilding the views: {{.Done}} of {{.Total}}",
                        {{"Done", std::to_string(done)}, {"Total", std::to_string(total)}}));
  } else {
    // events.db's work counts bytes read and copies written: a share reads
    // better than those numbers.
    const int64_t percent = total <= 0 ? 0 : std::clamp<int64_t>(done, 0, total) * 100 / total;
    // done is clamped into [0, total] before scaling: 3 of 7 gives 300 / 7 = 42 %, 9 of 7 gives
    // 100 %, and total 0 gives 0 with no division.
    status_->setText(Tr("heal.progress", "Writing events.db anew: {{.Percent}} %",
                        {{"Percent", std::to_string(percent)}}));
  }
  // The bar counts in thousandths: a QProgressBar holds ints.
  constexpr int kSteps = 1000;
  progress_->setRange(0, kSteps);
  // 3 of 7 gives 3000 / 7 = 428 thousandths; total 0 or below leaves the bar empty.
  progress_->setValue(
      total <= 0 ? 0 : static_cast<int>(std::clamp<int64_t>(done, 0, total) * kSteps / total));
  // Runs after both texts change, so screen readers get the current ones.
  Describe();
}

void RebuildPage::Describe() {
  QString what = Title();
  // "Tarnwick: Rebuilding the views" becomes "Rebuilding the views"; a title without that prefix
  // stays whole.
  if (const QString prefix = QStringLiteral("Tarnwick: "); what.startsWith(prefix)) {
    what = what.mid(prefix.size());
  }
  // What the page does names it and its bar (whose value is the share
  // done); why, and how far it got, describe both.
  const QString why = why_->text();
  // An empty explanation leaves only the status line, with no leading newline.
  const QString described = why.isEmpty() ? status_->text() : why + "\n" + status_->text();
  // The page and the bar get the same name and description, so a reader says the same text
  // whichever one it reads.
  for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(progress_)}) {
    w->setAccessibleName(what);
    w->setAccessibleDescription(described);
  }
}

}  // namespace tarnwick::shell
