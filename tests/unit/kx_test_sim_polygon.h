// A closed path with straight edges for the simulated host's projects (masks, shape paths, text
// outlines), for the tests that build them.
#pragma once

#include <utility>
#include <vector>

#include "simhost/KXSimHost_Model.h"

// A closed path through the points (layer pixels), with straight edges.
inline KXSimPath kxTestPolygon(const std::vector<std::pair<double, double>>& points)
{
  KXSimPath path;
  for (const auto& p : points) {
    KXSimPathVertex v;
    v.x = p.first;
    v.y = p.second;
    path.vertices.push_back(v);
  }
  return path;
}
