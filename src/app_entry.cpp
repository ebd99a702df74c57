// The program's entry point; everything else of the application is in norvik_gui,
// which the GUI tests start in-process.
#include "main.h"

wxIMPLEMENT_APP(MyApp);
