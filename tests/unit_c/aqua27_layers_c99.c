/* The Aqua 27 layer table builds as strict C99, the subset every kernel compiler takes. */
#include "KXPrismVeil_Aqua27Layers.h"

float kxAqua27TableCheck(int row);

float kxAqua27TableCheck(int row)
{
  const KXAqua27Layer* layer = &kKXAqua27Layers[row % kKXAqua27LayerCount];
  return (float)layer->blendMode + (float)layer->isInner + layer->colorA + layer->offsetX + layer->offsetY +
         layer->blurPx + layer->spreadPx;
}
