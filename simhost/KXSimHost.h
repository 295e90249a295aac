// The simulated host in one include: load a plug-in (KXSimHost), make effect instances on it
// (KXSimEffect), inject faults, observe captures and counters, save and restore projects, and
// render frames through the smart protocol (KXSimSmartRender, kxSimRenderSmart) or the classic
// render (kxSimRenderClassic) over layer pictures (KXSimPicture) in host-owned worlds, and
// build the project its project suites read (model(): compositions, layers, cameras, shapes).
#pragma once

#include "simhost/KXSimHost_Callbacks.h"
#include "simhost/KXSimHost_Drawing.h"
#include "simhost/KXSimHost_Effect.h"
#include "simhost/KXSimHost_Faults.h"
#include "simhost/KXSimHost_GpuDevices.h"
#include "simhost/KXSimHost_Handles.h"
#include "simhost/KXSimHost_Memory.h"
#include "simhost/KXSimHost_Host.h"
#include "simhost/KXSimHost_Model.h"
#include "simhost/KXSimHost_ModelAegp.h"
#include "simhost/KXSimHost_ModelShapes.h"
#include "simhost/KXSimHost_ModelXform.h"
#include "simhost/KXSimHost_Panel.h"
#include "simhost/KXSimHost_Params.h"
#include "simhost/KXSimHost_Picture.h"
#include "simhost/KXSimHost_Plugin.h"
#include "simhost/KXSimHost_Project.h"
#include "simhost/KXSimHost_Render.h"
#include "simhost/KXSimHost_RenderSession.h"
#include "simhost/KXSimHost_Script.h"
#include "simhost/KXSimHost_Smart.h"
#include "simhost/KXSimHost_StandardSuites.h"
#include "simhost/KXSimHost_Suites.h"
#include "simhost/KXSimHost_WorldSuite.h"
#include "simhost/KXSimHost_Worlds.h"
