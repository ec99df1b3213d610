#pragma once

#include <string>

#include "PdfPages.h"
#include "QtTestApp.h"
#include "TestEnv.h"
