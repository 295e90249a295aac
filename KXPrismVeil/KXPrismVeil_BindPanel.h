// The Bind List panel: the custom control of "Bound Shapes" in the Effect Controls window. It
// shows the rows of the Bind List block, adds, selects, switches, binds and removes rows, and
// turns the cursor into a hand over every zone.
#pragma once

#include "hostsdk.h"

// EVENT: for the control area of parameter 103 only; runs the deferred bind first, then draws,
// answers a click or sets the cursor.
PF_Err KXBindPanelEvent(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                        void* extra);

// ---- Shared by the panel's pieces --------------------------------------------------------------

// Asks the host to redraw the panel's frame (PF AE App Suite 6; 516 thrown when it is missing).
void kxBindPanelInvalidate(KXSuiteHandler& suites, const PF_EventExtra* event);

// Draws the panel into the event's drawing reference (a draw event); sets the handled flag.
void kxBindPanelDraw(PF_InData* in_data, PF_ParamDef* bound, PF_EventExtra* event);
