#include "platform/gui/DesktopOpen.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

#include "runtime/process/StartProgram.h"

namespace dortex {

QString DesktopOpener() { return QStandardPaths::findExecutable("xdg-open"); }

void OpenWithDesktop(const QString& target, std::function<void()> nothingOpens) {
  const QString opener = DesktopOpener();
  if (opener.isEmpty()) {
    if (nothingOpens) QTimer::singleShot(0, [nothingOpens] { nothingOpens(); });
    return;
  }
  // Without an owner: the opener may run as long as the program it starts
  // (a plain desktop's opener waits for it) and is not ended with ours.
  auto* process = new QProcess;
  process->setProgram(opener);
  process->setArguments({target});
  process->setStandardInputFile(QProcess::nullDevice());
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  process->setChildProcessModifier([] { PrepareChildForExec(); });
  auto told = std::make_shared<bool>(false);
  auto fail = [nothingOpens, told] {
    if (*told) return;
    *told = true;
    if (nothingOpens) nothingOpens();
  };
  QObject::connect(process, &QProcess::errorOccurred, process, [process, fail](QProcess::ProcessError e) {
    if (e != QProcess::FailedToStart) return;
    fail();
    process->deleteLater();
  });
  QObject::connect(process, &QProcess::finished, process, [process, fail](int code, QProcess::ExitStatus status) {
    if (status != QProcess::NormalExit || code != 0) fail();
    process->deleteLater();
  });
  process->start();
}

}  // namespace dortex
