// The simulated host in one include: load a plug-in (KXSimHost), make effect instances on it
// (KXSimEffect), inject faults, observe captures and counters, save and restore projects.
#pragma once

#include "simhost/KXSimHost_Callbacks.h"
#include "simhost/KXSimHost_Effect.h"
#include "simhost/KXSimHost_Faults.h"
#include "simhost/KXSimHost_Handles.h"
#include "simhost/KXSimHost_Host.h"
#include "simhost/KXSimHost_Params.h"
#include "simhost/KXSimHost_Plugin.h"
#include "simhost/KXSimHost_Project.h"
#include "simhost/KXSimHost_StandardSuites.h"
#include "simhost/KXSimHost_Suites.h"
