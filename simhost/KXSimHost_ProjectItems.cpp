// The project's item list beside its compositions, and the AEGP Proj Suite: the open projects.
#include "simhost/KXSimHost_ModelAegpCall.h"

KXSimItem& KXSimModel::addFolder(const std::string& name) {
  KXSimItem& item = addFootage(name, 0, 0);
  item.type = AEGP_ItemType_FOLDER;
  return item;
}

KXSimItem& KXSimModel::addSolid(const std::string& name, A_long width, A_long height) {
  return addFootage(name, width, height);  // a solid is footage of its own colour and size
}

namespace {

A_Err sGetNumProjects(A_long* numP) {
  return kxSimAegpCall("AEGP_GetNumProjects", [&](KXSimHost& host) {
    *numP = host.model().openProjects;
    return A_Err(0);
  }, numP);
}

// Project 0 is the model; the others the host reports open are not modelled.
A_Err sGetProjectByIndex(A_long index, AEGP_ProjectH* projectPH) {
  if (projectPH) *projectPH = nullptr;
  return kxSimAegpCall("AEGP_GetProjectByIndex", [&](KXSimHost& host) {
    if (index != 0 || host.model().openProjects < 1) return A_Err(kKXSimAegpErr);
    *projectPH = host.aegp().projectHandle();
    return A_Err(0);
  }, projectPH);
}

const AEGP_ProjSuite6 sProj6 = {sGetNumProjects, sGetProjectByIndex};

// The project calls this suite serves, for fault injection.
KX_SIM_DECLARE_CALLS("AEGP_GetNumProjects", "AEGP_GetProjectByIndex");

}  // namespace

KX_SIM_DECLARE_CALLS("AEGP_GetNumProjects", "AEGP_GetProjectByIndex");

void kxSimAddAegpProjSuite(KXSimSuites& suites) {
  suites.add(kAEGPProjSuite, kAEGPProjSuiteVersion6, &sProj6);
}
