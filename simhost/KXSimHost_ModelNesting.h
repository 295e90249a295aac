// Compositions inside compositions, as the simulated host renders them: a composition used as a
// layer's source (collapsed or not), one instance of it named by its chain of layers from a root
// composition, where that instance places the effect's layer, and the rectangle the host asks an
// adjustment layer's effect to pre-render when it renders that instance.
#pragma once

#include <vector>

#include "host_aegp.h"
#include "hostsdk.h"
#include "simhost/KXSimHost_Model.h"
#include "simhost/KXSimHost_RenderSession.h"

// A layer of `parent` that shows `child`, below the others, at the parent's centre, with
// collapsed transformations when `collapse` is set. Null when either composition is unknown.
KXSimLayer* kxSimAddCompLayer(KXSimModel& model, AEGP_ItemID parent, AEGP_ItemID child, const std::string& name,
                              bool collapse = true);

// The bounds of a layer's masked content in its own pixels: set on the layer; else what it shows
// (its source's size, or its composition's for a layer without a source) cut down to the union
// of the outlines of its masks that add (an inverted one keeps all of it).
A_FloatRect kxSimLayerMaskedBounds(const KXSimModel& model, const KXSimComp& comp, const KXSimLayer& layer);

// One instance of the effect's composition: the root composition and the layers that lead from
// it to the effect's composition, root side first (each the source of the next one's
// composition, the last one's source the effect's composition).
struct KXSimInstance {
  AEGP_ItemID root = 0;
  std::vector<AEGP_LayerIDVal> chain;
};

// Where the instance shows the effect's layer at the effect's time (seconds of the effect's
// layer time): its layer-to-world matrix carried through every chain layer (each at the time its
// composition shows), then, when the effect layer or a chain layer is 3D, through the root's
// camera onto its view (*projected set). False when the chain does not lead to the effect layer.
bool kxSimInstanceLayerToView(const KXSimModel& model, const KXSimEffect& effect, const KXSimInstance& instance,
                              double effectSeconds, A_Matrix4* out, bool* projected = nullptr);

// The rectangle the host asks pre-render for when it renders the instance: the effect layer's
// masked bounds through the instance's layer-to-view, times the downsampling, rounded outward
// (render pixels of the root's view). (0, 0, 0, 0) when the instance cannot be placed.
PF_LRect kxSimInstanceRequest(KXSimEffect& effect, const KXSimInstance& instance,
                              const KXSimRenderOptions& options = {});
