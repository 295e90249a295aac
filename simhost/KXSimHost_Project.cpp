/*
 * Copies an instance's parameter values into a plain list and back into an instance, matching by
 * id and type so that parameter order may differ between the two. Arbitrary data passes through
 * the effect's own flatten and unflatten calls, other types are copied as value unions. Saving
 * stops at the first flatten error, while restoring carries on.
 */
#include "simhost/KXSimHost_Project.h"

PF_Err kxSimSaveProject(KXSimEffect& effect, KXSimSavedProject* project) {
  project->values.clear();
  for (PF_ParamIndex i = 1; i < effect.numParams(); ++i) {
    const KXSimParam& param = effect.param(i);
    KXSimSavedValue saved;
    saved.id = param.declared.uu.id;
    saved.type = param.current.param_type;
    if (saved.type == PF_Param_ARBITRARY_DATA) {
      const PF_ArbitraryH handle = param.current.u.arb_d.value;
      if (!handle) continue;
      // On an error the project keeps the values gathered before this parameter.
      if (PF_Err err = effect.arbFlattenToBytes(handle, &saved.flat, i)) return err;
    } else if (!kxSimCopyValue(saved.type, param.current.u, &saved.value)) {
      continue;  // holds no value
    }
    project->values.push_back(std::move(saved));
  }
  return PF_Err_NONE;
}

PF_Err kxSimRestoreProject(KXSimEffect& effect, const KXSimSavedProject& project, int* restored,
                           int* skipped) {
  int done = 0;
  int missed = 0;
  PF_Err first = PF_Err_NONE;
  for (const KXSimSavedValue& saved : project.values) {
    const PF_ParamIndex i = effect.indexOfId(saved.id);
    if (i < 0 || effect.param(i).current.param_type != saved.type) {
      ++missed;
      continue;
    }
    if (saved.type == PF_Param_ARBITRARY_DATA) {
      PF_ArbitraryH handle = nullptr;
      const PF_Err err = effect.arbUnflatten(saved.flat.data(),
                                             static_cast<A_u_long>(saved.flat.size()), &handle, i);
      if (err != PF_Err_NONE || !handle) {
        // Success without a handle counts as a failure too, reported as PF_Err_BAD_CALLBACK_PARAM.
        if (first == PF_Err_NONE) first = err != PF_Err_NONE ? err : PF_Err_BAD_CALLBACK_PARAM;
        ++missed;
        continue;
      }
      effect.adoptArbitraryValue(i, handle);
    } else {
      // Starts from the current definition, so whatever kxSimCopyValue does not write stays as the
      // instance has it.
      PF_ParamDef def = effect.param(i).current;
      kxSimCopyValue(saved.type, saved.value, &def.u);
      effect.setValue(i, def);
    }
    ++done;
  }
  if (restored) *restored = done;
  if (skipped) *skipped = missed;
  return first;
}
