#pragma once

#include <QListWidget>

#include <string>
#include <vector>

// The lines a list box shows.
inline std::vector<std::string> ListLines(const QListWidget* list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
  return out;
}
