// Saving an effect instance's parameter values by parameter id and restoring them into another
// instance, as a project file does. Arbitrary data is stored in its flattened form (FLAT_SIZE
// and FLATTEN) and comes back through UNFLATTEN.
#pragma once

#include <cstdint>
#include <vector>

#include "hostsdk.h"
#include "simhost/KXSimHost_Effect.h"

struct KXSimSavedValue {
  A_long id = 0;
  PF_ParamType type = 0;
  PF_ParamDefUnion value{};    // the value fields of the type (not for arbitrary data)
  std::vector<uint8_t> flat;   // arbitrary data: the stored form
};

struct KXSimSavedProject {
  std::vector<KXSimSavedValue> values;  // in parameter order
};

// Saves every parameter that holds a value (index 0, groups and buttons hold none).
PF_Err kxSimSaveProject(KXSimEffect& effect, KXSimSavedProject* project);

// Restores by id: a saved id the instance lacks, or whose type differs, is skipped (counted).
// Returns the first error of an UNFLATTEN; the other values are still restored.
PF_Err kxSimRestoreProject(KXSimEffect& effect, const KXSimSavedProject& project,
                           int* restored = nullptr, int* skipped = nullptr);
