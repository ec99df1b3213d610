#pragma once

// What the window tests ask of a family's plug-in through SyncroFunc: its
// visible data windows, one window per device however often it is opened,
// and its Excel export read back.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "LoadedPlugin.h"
#include "plugin/excel/XlsxBook.h"
#include "runtime/Period.h"

// The visible top-level windows whose name starts with `prefix`.
inline std::vector<QWidget*> VisibleWindows(const QString& prefix) {
  std::vector<QWidget*> v;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName().startsWith(prefix) && w->isVisible()) v.push_back(w);
  return v;
}

// What a chart window's side panel offers, in its order: the titles of the
// groups that are not hidden, then the captions of their check boxes.
inline std::vector<std::string> ChartPanel(const QWidget& chart) {
  std::vector<std::string> v;
  for (const QGroupBox* g : chart.findChildren<QGroupBox*>())
    if (!g->isHidden()) v.push_back(g->title().toStdString());
  for (const QCheckBox* c : chart.findChildren<QCheckBox*>())
    if (!c->isHidden() && c->parentWidget() && !c->parentWidget()->isHidden()) v.push_back(c->text().toStdString());
  return v;
}

// The device's data window asked for twice (1129): the windows then shown.
inline std::vector<QWidget*> OpenedTwice(LoadedPlugin& plugin, intptr_t dev, const QString& prefix) {
  plugin.sync(dev, kSyncOpenDataWindow, nullptr);
  plugin.sync(dev, kSyncOpenDataWindow, nullptr);
  return VisibleWindows(prefix);
}

inline constexpr uint8_t kEverySheet = kExportTitles | kExportTotals | kExportCurrent | kExportDays | kExportHours;

// The plug-in's Excel export of the device (export options `flags`, then
// 1135), read back from the export folder's `file`, which is then removed.
// False when no workbook was written.
inline bool ExportedWorkbook(LoadedPlugin& plugin, intptr_t dev, const std::string& file,
                             dortex::excel::Workbook* book, uint8_t flags = kEverySheet) {
  const std::filesystem::path path = std::filesystem::path(DORTEX_TEST_DIR) / "export" / file;
  std::filesystem::remove(path);
  stExportOptions options;
  options.flags = flags;
  stFunctionParams cmd{};
  cmd.CommandCode = kCmdExportOptions;
  cmd.Data = &options;
  plugin.execute(nullptr, &cmd);
  plugin.sync(dev, kSyncExportExcel, nullptr);
  std::string why;
  const bool loaded = dortex::excel::LoadWorkbook(path.string(), book, &why) == dortex::excel::LoadResult::Loaded;
  EXPECT_TRUE(loaded) << file << ": " << why;
  std::filesystem::remove(path);
  return loaded;
}
