#include "Windows/KXPrismVeil_SourceCompAlpha.h"

PF_Err kxPreRenderSelfSourceCompGuid(PF_InData* /*in_data*/, PF_PreRenderExtra* /*extra*/)
{
  // The source composition is not rendered yet, so nothing depends on it and nothing is mixed.
  return PF_Err_NONE;
}
