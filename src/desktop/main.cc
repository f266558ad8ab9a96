// Tarnwick, the desktop program.
#include "screens/tabs.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
  return tarnwick::shell::RunProgram(argc, argv, tarnwick::screens::MakeTabs);
}
