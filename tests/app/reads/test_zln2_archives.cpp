// The archive chooser of the second collector: its look.
#include <gtest/gtest.h>

#include "QtTestApp.h"
#include "app/reads/Zln2Archives.h"

using namespace dortex::app;

TEST(Zln2ArchivesLook, TheChooserIsSetInTahoma) {
  TestApp();
  TfrmZln2Archives dlg;
  EXPECT_EQ(dlg.font().family(), "Tahoma");
  EXPECT_EQ(dlg.windowTitle(), "Архивы ЮЩ-Н2");
  EXPECT_EQ(dlg.size(), QSize(423, 310));
}
