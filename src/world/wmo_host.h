#pragma once
// The world-object module: the transform hook "modern-wmo", which recognises WMO roots and
// groups by name and second chunk and hands them to their translation. Resolved texture
// paths of roots join the registry's modern-texture set, so that the texture transform caps
// their mip chains.

namespace qvt::modern::assets::wmo {

// Registers transform "modern-wmo"; called once, from the registration of all hooks in
// their fixed order.
void RegisterWmoHooks();

}  // namespace qvt::modern::assets::wmo
