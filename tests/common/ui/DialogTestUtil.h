#pragma once

#include <QTimer>

#include <functional>

#include "QtTestApp.h"

// Runs action once the next modal loop is running (the dialog is shown).
inline void WhenShown(std::function<void()> action) { QTimer::singleShot(0, std::move(action)); }
