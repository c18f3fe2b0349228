// Program entry: the application object, the main window, the message loop. Nothing is read
// from the command line or the environment, and nothing is written at exit.
#include "app/Main.h"
#include "platform/vcl/Application.h"

int main(int argc, char** argv) {
  vcl::TApplication application(argc, argv);
  application.Initialize();
  TMainForm mainForm;
  mainForm.show();
  return application.Run();
}
