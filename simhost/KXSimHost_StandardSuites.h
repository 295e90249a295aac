// The suites every host offers the effect from the start: AEGP Utility Suite 6, PF Param Utils
// Suite 3, PF ANSI Suite 1 and PF Background Frame Suite 1. Each call is logged, can be made
// to fail by its name (fault injection), and leaves what it was given in the captures.
#pragma once

#include "simhost/KXSimHost_Suites.h"

void kxSimAddStandardSuites(KXSimSuites& suites);
