// Lists and trees over 10,000 rows: reload after the data changed and the
// first paint, as a screen does after each command (also with the icons of
// the engage tree in every row); opening and closing every branch of a tree.
//
//   widgets_bench [--benchmark_filter=Tree]
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>
#include <QTest>
#include <map>
#include <string>
#include <vector>

#include "widgets/icons.h"
#include "widgets/views.h"

namespace tarnwick::widgets {
namespace {

constexpr int kRows = 10000;
constexpr int kGroups = 100;

struct Tree {
  std::map<std::string, std::vector<std::string>> children;
  std::map<std::string, QString> titles;
};

// kGroups groups of kRows / kGroups leaves each.
Tree MakeTree() {
  Tree tree;
  for (int g = 0; g < kGroups; ++g) {
    const std::string group = "group-" + std::to_string(g);
    tree.children[""].push_back(group);
    tree.titles[group] = QString::fromStdString(group);
    for (int i = 0; i < kRows / kGroups; ++i) {
      const std::string leaf = group + "-item-" + std::to_string(i);
      tree.children[group].push_back(leaf);
      tree.titles[leaf] = QStringLiteral("Call the plumber about the kitchen sink %1").arg(i);
    }
  }
  return tree;
}

CustomTree::Callbacks TreeCallbacks(const Tree& tree) {
  return {.child_ids =
              [&tree](const std::string& id) {
                auto it = tree.children.find(id);
                return it == tree.children.end() ? std::vector<std::string>{} : it->second;
              },
          .is_branch = [&tree](const std::string& id) { return tree.children.contains(id); },
          .row =
              [&tree](const std::string& id, bool branch) {
                RowData row{.title = tree.titles.at(id)};
                if (branch) row.value = QString::number(tree.children.at(id).size());
                return row;
              }};
}

// Draws the view as the window would after the reload.
void Paint(QWidget* view) { benchmark::DoNotOptimize(view->grab()); }

void BM_TreeReload(benchmark::State& state) {
  const Tree tree = MakeTree();
  CustomTree view(TreeCallbacks(tree));
  view.resize(600, 800);
  view.show();
  if (state.range(0) != 0) view.OpenAllBranches();
  for (auto _ : state) {
    view.Reload();
    Paint(&view);
  }
}
BENCHMARK(BM_TreeReload)->Arg(0)->Arg(1)->ArgName("open")->Unit(benchmark::kMillisecond);

// The tree with every branch open and, as the engage tree has, an icon for
// the time estimate and one for the energy after each leaf's title: the
// icons are drawn for every row shown at each paint.
void BM_TreeReloadWithIcons(benchmark::State& state) {
  const QString folder = QStringLiteral(TARNWICK_ICON_DIR);
  RegisterIcon("bench-time", folder + "/circle-slice-2.svg", IconKind::kThemed);
  RegisterIcon("bench-energy", folder + "/lightbulb-2.svg", IconKind::kPlain);
  const Tree tree = MakeTree();
  CustomTree::Callbacks callbacks = TreeCallbacks(tree);
  callbacks.row = [&tree](const std::string& id, bool branch) {
    RowData row{.title = tree.titles.at(id)};
    if (branch) {
      row.value = QString::number(tree.children.at(id).size());
    } else {
      row.trailing_icons = {Icon("bench-time"), Icon("bench-energy")};
    }
    return row;
  };
  CustomTree view(callbacks);
  view.resize(600, 800);
  view.show();
  view.OpenAllBranches();
  for (auto _ : state) {
    view.Reload();
    Paint(&view);
  }
}
BENCHMARK(BM_TreeReloadWithIcons)->Unit(benchmark::kMillisecond);

void BM_TreeOpenAndCloseAll(benchmark::State& state) {
  const Tree tree = MakeTree();
  CustomTree view(TreeCallbacks(tree));
  view.resize(600, 800);
  view.show();
  for (auto _ : state) {
    view.OpenAllBranches();
    Paint(&view);
    view.CloseAllBranches();
    Paint(&view);
  }
}
BENCHMARK(BM_TreeOpenAndCloseAll)->Unit(benchmark::kMillisecond);

void BM_ListReload(benchmark::State& state) {
  std::vector<QString> titles;
  for (int i = 0; i < kRows; ++i) titles.push_back(QStringLiteral("Search result %1").arg(i));
  CustomList view({.length = [&] { return static_cast<int>(titles.size()); },
                   .row = [&](int row) { return RowData{.title = titles[row]}; }});
  view.resize(600, 800);
  view.show();
  for (auto _ : state) {
    view.Reload();
    Paint(&view);
  }
}
BENCHMARK(BM_ListReload)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick::widgets

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
