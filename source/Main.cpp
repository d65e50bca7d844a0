#include "Main.h"

#include "Dialog.h"
#include "Operation.h"
#include "Platform.h"
#include "WindowModule.h"

namespace {

// The launcher's buttons start console commands through the run state of
// the main block.
class TLauncherCommands : public Dialog::TCommands {
 public:
  explicit TLauncherCommands(Operation::TRunState& run) : run_(run) {}
  void Run(const std::string& option, const std::string& archive,
           const std::string& folder) override {
    run_.Option = option;
    run_.InputPath = archive;
    run_.OutputPath = folder;
    run_.PauseBeforeExit = true;
    Operation::RunCommand(run_);
  }

 private:
  Operation::TRunState& run_;
};

}  // namespace

int ProgramMain(const std::vector<std::string>& arguments) {
  using namespace Operation;
  Platform::LinesToError(DataOnStandardOutput(arguments));
  ShowBanner();
  TRunState run;
  run.Workers = DefaultWorkers();
  // The browse window: -b [<File.pod>], or a single argument naming a file
  // (an archive dropped onto the program, "Open with") where a window can
  // be shown.
  try {
    if (!arguments.empty() && arguments[0] == "-b") {
      WindowModule::ShowWindow(arguments.size() > 1 ? arguments[1] : "", run.Workers);
    } else if (arguments.size() == 1 && !arguments[0].starts_with("-") &&
               Platform::FileExists(arguments[0]) && WindowModule::CanShowWindow()) {
      WindowModule::ShowWindow(arguments[0], run.Workers);
    } else if (!arguments.empty()) {
      SetArguments(run, arguments);
      RunCommand(run);
    } else {
      TLauncherCommands commands(run);
      WindowModule::ShowLauncher({kTitle, kCredit, kWebAddress}, commands);
    }
  } catch (const WindowModule::EModuleMissing& missing) {
    Platform::WriteErrorLine(missing.Message());
    return 1;
  }
  if (run.PauseBeforeExit) {
    Platform::WriteLine("");
    Platform::WriteLine("Press ENTER to exit.");
    Platform::ReadLine();
  }
  return run.ExitStatus;
}
