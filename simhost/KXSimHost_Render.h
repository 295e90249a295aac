// The classic render command (RENDER) as the host sends it: the parameter array with the
// instance's current values (points in render pixels), parameter 0 holding the input layer's
// world at render resolution, and an output world of the same size at the chosen origin;
// in_data carries the layer size, the downsample factors and the output origin. Layer
// parameters checked out with checkout_param during the render hold their layer's world until
// the check-in.
// The host renders 32 bits only through the smart protocol, so a classic render asks 8 or 16.
#pragma once

#include <string>

#include "hostsdk.h"
#include "simhost/KXSimHost_Effect.h"
#include "simhost/KXSimHost_Picture.h"
#include "simhost/KXSimHost_RenderSession.h"

struct KXSimClassicResult {
  bool ran = false;  // the command was sent (not for options the host cannot render)
  PF_Err err = PF_Err_NONE;
  KXSimCommandContext context;
  KXSimPicture output;  // the output world's pixels with its origin
  std::string returnMessage;
  PF_OutFlags outFlags = 0;
};

// Invalid options (32 bits, a depth or downsample factor the host has not) give
// PF_Err_BAD_CALLBACK_PARAM without a command.
KXSimClassicResult kxSimRenderClassic(KXSimEffect& effect, const KXSimRenderOptions& options = {});
