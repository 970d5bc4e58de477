#pragma once
// Keeps the serve loop's caches true to the loose folders: when a loose file appears,
// disappears or is written, the byte cache and the transform cache drop what they hold under
// that name in any letter case or separator spelling, so that the next open reads it anew.

namespace qvt::host {

// Registers the listener with the loose-folder indexes; call once, before the stores mount.
void DropCachedOnLooseChanges();

}  // namespace qvt::host
