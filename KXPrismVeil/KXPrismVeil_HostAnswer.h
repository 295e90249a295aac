// Host answers a read of the project may not pass over as a value it could not have: the user
// cancelled (517) or memory ran out (4). A frame rendered without what the read would have given
// is a wrong frame the host may keep, so such an answer ends the command with its code.
#pragma once

#include "hostsdk.h"

inline bool kxHostAnswerEndsCommand(A_Err err) { return err == 517 || err == 4; }

// Whether a host call succeeded; the first answer that ends the command is kept in *stop (when
// stop is given), which the caller then unwinds on.
inline bool kxHostCallOk(A_Err err, A_Err* stop)
{
  if (err != 0 && kxHostAnswerEndsCommand(err) && stop && *stop == 0) *stop = err;
  return err == 0;
}
