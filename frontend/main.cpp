// The program's entry point. The command line and the show command are not
// used: configuration comes only from settings.ini beside the executable.
#include <windows.h>

#include "frontend/app_shell.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    return app_main(instance);
}
