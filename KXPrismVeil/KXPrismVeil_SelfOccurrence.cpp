#include "KXPrismVeil_SelfOccurrence.h"

KXSelfOccurrenceResult kxResolveSelfOccurrence(PF_InData* /*in_data*/, const PF_LRect& /*request*/)
{
  // The search through the project's compositions is not built yet: nothing is resolved, and
  // the frame works without an occurrence matrix.
  KXSelfOccurrenceResult result;
  kxInitSelfOccurrenceKey(&result.key);
  return result;
}
