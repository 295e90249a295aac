#include "KXPrismVeil_OccurrenceKey.h"

#include <cstring>

void kxInitSelfOccurrenceKey(KXSelfOccurrenceKey* key)
{
  if (!key) {
    return;
  }
  std::memset(key, 0, sizeof(*key));
  key->kind = kKXOccurrenceKindLayerIds;
}
